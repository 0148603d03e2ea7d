// Children of the tests, each in a process group of its own and watched against a deadline, so
// that a hang fails its test instead of holding up the run. run_program runs a command as a user
// runs it (no standard input, both outputs captured); start, wait_for and the readers give a
// test the standard files a fault needs (a pipe closed early, /dev/full, nothing at all).
#pragma once
#include <sched.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace support {

struct Command {
  std::vector<std::string> argv;  // argv[0] is the program; a name without '/' is looked up in PATH
  std::vector<std::string> env;   // the complete environment, "NAME=value" each
  std::string cwd;                // where it starts; "" leaves the caller's
  bool as_nobody = false;         // drop to user and group nobody first (the caller must be root)
  // Resource limits (setrlimit resource, value), set last, after any change of user.
  std::vector<std::pair<int, unsigned long>> limits;
  bool one_core = false;        // held to one of the cores the caller may run on
  double timeout_seconds = 10;  // run_program's deadline
};

// Why a run did not end by itself: what describe() says, "" when it did.
struct Ending {
  bool exited = false;  // ended through exit, with STATUS
  int status = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed at the deadline
  long max_rss_kib = 0;    // the most memory it held resident at once
  std::string describe() const;
};

struct RunResult : Ending {
  std::string out;
  std::string err;
  bool flooded = false;  // killed for writing far more than any test expects
  std::string failure;   // set when it could not be started at all
  // "" when the program ended by itself, through exit or a signal; else what went wrong.
  std::string problem() const;
};

// COMMAND with standard input from /dev/null and both outputs captured, killed with its whole
// process group at command.timeout_seconds. A run as nobody runs a copy of the program that
// everyone may reach.
RunResult run_program(const Command &command);

// A pipe whose ends close when it goes.
struct Pipe {
  int read = -1, write = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  void close_read();
  void close_write();
};

// COMMAND made ready before a fork, so that the child can become it with calls that are safe
// there: the program found on PATH, its strings as execve takes them, the user it runs as.
class Exec {
 public:
  explicit Exec(const Command &command);
  Exec(const Exec &) = delete;
  Exec &operator=(const Exec &) = delete;
  // Why COMMAND cannot be run; "" when it can.
  const std::string &why() const { return why_; }
  // In the forked child, its standard files in place: the folder, the user, the limits, every
  // signal at its default and none blocked, then the program. Failing, it says why on standard
  // error and ends the child with status 127.
  [[noreturn]] void become() const;

 private:
  Command command_;
  std::string why_, program_;
  std::vector<char *> argv_, env_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  cpu_set_t one_core_;
};

// Starts COMMAND with IN, OUT and ERR as its standard files (kNull: /dev/null, kClosed: none)
// in a process group of its own, with every signal at its default and none blocked. Returns its
// pid, or -1 with WHY set.
constexpr int kNull = -1, kClosed = -2;
pid_t start(const Command &command, int in, int out, int err, std::string &why);
// Waits up to SECONDS for PID to end; at the deadline its whole group is killed.
Ending wait_for(pid_t pid, double seconds);

// Waits up to SECONDS until FD can be read; false at the deadline.
bool readable(int fd, double seconds);
// Reads FD until end of file (or EIO, which a terminal gives once its last user has gone) or
// the deadline.
std::string read_to_end(int fd, double seconds);
// Reads FD until at least one byte has come or the deadline; returns what came.
std::string read_some(int fd, double seconds);

// Runs a tool (argv[0] looked up in PATH) with this process's environment in the C locale and
// UTC, and MTOOLS_SKIP_CHECK set, for at most a minute. Returns its standard output; throws with
// the command and everything it said when it does not exit 0, which fails the test with the
// tool's own words.
std::string run_tool(const std::vector<std::string> &argv);

// The lines of a program's output OUT, each cut at END ('\n', or '\0' for NUL-ended paths); a
// last line without its END counts too.
std::vector<std::string> split_lines(const std::string &out, char end);

// This process's environment without any DIRSCAN_DRIVE_ variable, so that none leaks into a run.
std::vector<std::string> caller_environment();

// True when this process may and can run a program as user nobody.
bool can_run_as_nobody();
// PROGRAM, or a copy of it in a folder everyone may enter, for a run as an unprivileged user.
std::string reachable_by_everyone(const std::string &program);

// ARGV as the NULL-ended pointer array execve takes; the strings must outlive it.
std::vector<char *> pointers(std::vector<std::string> &strings);
// In a forked child: says WHAT failed and why on standard error, with async-signal-safe calls
// only, and ends the child with status 127.
[[noreturn]] void child_fail(const char *what);
// The monotonic clock, in seconds.
double now_seconds();

}  // namespace support
