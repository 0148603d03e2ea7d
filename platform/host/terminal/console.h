// Standard output and standard error as the DOS console, and the one way the process ends.
#pragma once
#include <string_view>

namespace host {

// Notes whether standard output is a terminal (then each line is written as it ends).
void start_console();
// Writes what display output has buffered. A write error ends the process: quietly with
// status 2 when the reader has gone (EPIPE), else with one message and status 2.
void flush_output();
// Restores the terminal and ends the process with CODE; buffered output is not written.
[[noreturn]] void end_process(int code);
// Writes what was found so far, then "dirscan: out of memory", and ends the process with
// status 2; allocates nothing.
[[noreturn]] void out_of_memory();
// Writes "dirscan: SUBJECT: WHY" (UTF-8) on standard error after flushing standard output,
// and ends the process with status 2.
[[noreturn]] void refuse(std::string_view subject, std::string_view why);

}  // namespace host
