// dirscan as a job in the foreground of a terminal of its own, started the way an interactive
// shell starts one: a new session on a pseudo-terminal whose leader plays the shell, puts the
// job in a process group of its own, gives it the terminal, reports every stop, continue and
// end, and takes the terminal back on a stop. The test holds the terminal's other side: it
// types, reads, looks at the terminal's mode and tells the shell "fg" or "bg".
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>

#include "tests/support/process.h"

namespace faults {

class TerminalJob {
 public:
  struct Event {
    enum Kind { kNone, kStopped, kContinued, kExited, kKilled } kind = kNone;
    int value = 0;  // the stop signal, exit status or killing signal
    std::string describe() const;
  };

  // Starts COMMAND with the terminal as its standard input and output and a pipe as its
  // standard error; MODE is the terminal's mode before the job starts. WHY is set on failure.
  TerminalJob(const support::Command &command, const termios &mode, std::string &why);
  ~TerminalJob();
  TerminalJob(const TerminalJob &) = delete;
  TerminalJob &operator=(const TerminalJob &) = delete;

  pid_t job() const { return job_; }
  // The terminal's mode now, as the job sees it.
  termios mode() const;
  // Waits up to SECONDS until PREDICATE holds for the terminal's mode.
  bool wait_for_mode(bool (*predicate)(const termios &), double seconds) const;
  // Bytes typed at the terminal (Ctrl-C is "\x03").
  void type(const std::string &bytes);
  // The next stop, continue or end of the job, or kNone at the deadline.
  Event next_event(double seconds);
  // As the shell's commands: the job continued in the foreground, or in the background.
  void fg();
  void bg();
  // What the job wrote on the terminal until it and its shell are gone, or the deadline.
  std::string read_screen(double seconds);
  // What it wrote on standard error.
  std::string errors(double seconds);

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  support::Pipe events_, commands_, errors_;
};

}  // namespace faults
