// The PC keyboard over a Linux terminal: a key is a byte waiting on the terminal, looked at but
// never read, so it stays there for whoever reads the terminal next.
#pragma once

namespace host {

// Decides whether there is a keyboard: standard input is a terminal, this process is in its
// foreground, and standard output is not a pipe (a pager at its other end reads the keys
// itself). If so, keys are delivered without Enter and without echo for the run, and the
// terminal is put back on every way out, signals included.
void start_keyboard();
// Puts the terminal back as it was; safe inside a signal handler and when nothing was changed.
void restore_keyboard();

}  // namespace host
