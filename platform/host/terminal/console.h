// Standard output and standard error as the DOS console, and the one way the process ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/terminal/result_forms.h"

namespace host {

// Called first: memory that cannot be had ends the run through out_of_memory, and an
// exception nobody catches gives the terminal back before the process ends.
void guard_process();
// Writes all of DATA to FD, going on after an interruption: 0, or the errno of the write that
// failed (ENOSPC for one that wrote nothing).
int write_all(int fd, const char *data, size_t size);
// What ends each result line.
enum class LineEnd : uint8_t { crlf, lf, nul };

// How result lines go out. With LONG_NAMES the program's text is UTF-8 (host names as their
// bytes), not code page 437. Control bytes in a line show as their DOS glyphs, so that a line
// is always one path, except with NUL ends, where every byte of a name goes out as it is.
struct OutputMode {
  LineEnd end = LineEnd::crlf;
  bool long_names = false;
  // Another form than the printed path (host path, JSON) needs LF or NUL ends.
  ResultForm form = ResultForm::printed;
};

// Notes whether standard output is a terminal (then each line is written as it ends), whether
// a reader that goes away ends the process by SIGPIPE (unless the caller ignored it), and how
// lines go out.
void start_console(bool closed_pipe_signals, const OutputMode &mode = OutputMode());
// Writes what display output has buffered. A write error ends the process: when the reader
// has gone (EPIPE), at once and quietly by SIGPIPE, as the tools beside it end, unless the
// caller ignores SIGPIPE; that and every other error with one message and status 2.
void flush_output();
// Ends the process for a write to standard output that failed with ERROR, as flush_output
// does: by SIGPIPE for a reader that has gone, else with one message and status 2.
[[noreturn]] void standard_output_failed(int error);
// Restores the terminal and ends the process with CODE; buffered output is not written.
[[noreturn]] void end_process(int code);
// Writes what was found so far, then "dirscan: out of memory", and ends the process with
// status 2; allocates nothing.
[[noreturn]] void out_of_memory();
// Writes "dirscan: SUBJECT: WHY" (UTF-8) on standard error after flushing standard output,
// and ends the process with status 2.
[[noreturn]] void refuse(std::string_view subject, std::string_view why);
// Writes "dirscan: SUBJECT: WHY" on standard error, and the run goes on.
void warn(std::string_view subject, std::string_view why);

}  // namespace host
