// Runs a program as a user would, and watches it: fork and exec with exactly the environment
// given, standard input from /dev/null, both outputs captured, and a deadline after which the
// whole process group is killed, so that an endless walk fails a test instead of hanging it.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunRequest {
  std::vector<std::string> argv;  // argv[0] is the program; a name without '/' is looked up in PATH
  std::vector<std::string> env;   // the complete environment, "NAME=value" each
  std::string cwd;                // where it starts; "" leaves the caller's
  int timeout_seconds = 10;
  bool as_nobody = false;  // drop to user and group nobody first (the caller must be root)
  // Resource limits (setrlimit resource, value), set last, after any change of user.
  std::vector<std::pair<int, unsigned long>> limits;
  bool one_core = false;  // held to one of the cores the caller may run on
};

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;  // ended through exit, with STATUS
  int status = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed at the deadline
  bool flooded = false;    // killed for writing far more than any case expects
  std::string failure;     // set when it could not be started at all
};

RunResult run_program(const RunRequest &request);

// True when this process may and can run a program as user nobody.
// ARGV as the NULL-ended pointer array execve takes; the strings must outlive it.
std::vector<char *> pointers(std::vector<std::string> &strings);
// In a forked child: says WHAT failed and why on standard error, with async-signal-safe calls
// only, and ends the child with status 127.
[[noreturn]] void child_fail(const char *what);

// PROGRAM, or a copy of it in a folder everyone may enter, for a run as an unprivileged user.
std::string reachable_by_everyone(const std::string &program);
bool can_run_as_nobody();

// Bytes shown so that every control byte and every byte above 7Eh is visible: \r \n \xNN.
// Only for reading: a backslash stays as it is, since DOS paths are full of them.
std::string escape_bytes(const std::string &bytes);

// The same, one output line to a line, each indented, "(nothing)" for no bytes at all: for
// failure messages that set actual and expected output side by side.
std::string escape_lines(const std::string &bytes);

}  // namespace e2e
