// Children started with exactly the standard files a fault needs (a pipe read a line at a time
// and then closed, /dev/full, a terminal), each in a process group of its own and watched
// against a deadline, so that a hang fails its test instead of holding it up.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace faults {

struct Command {
  std::vector<std::string> argv;  // argv[0] is a path
  std::vector<std::string> env;   // the complete environment
  std::string cwd;
  bool as_nobody = false;  // drop to user and group nobody first (the caller must be root)
};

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

// Starts COMMAND with IN, OUT and ERR as its standard files (kNull: /dev/null, kClosed: none)
// in a process group of its own. Returns its pid, or -1 with WHY set.
constexpr int kNull = -1, kClosed = -2;
pid_t start(const Command &command, int in, int out, int err, std::string &why);

struct Ending {
  bool exited = false;  // ended through exit, with STATUS
  int status = -1;
  int signal = 0;  // the signal that ended it
  bool timed_out = false;
  std::string describe() const;
};
// Waits up to SECONDS for PID to end; at the deadline its whole group is killed.
Ending wait_for(pid_t pid, double seconds);

// Reads FD until end of file (or EIO, which a terminal gives once its last user has gone) or
// the deadline.
std::string read_to_end(int fd, double seconds);
// Reads FD until at least one byte has come or the deadline; returns what came.
std::string read_some(int fd, double seconds);

// Whether this process may and can run a program as user nobody.
bool can_be_nobody();
// A copy of the dirscan program inside DIR, which user nobody can run (the build tree may be
// closed to it). Returns its path, or "" on failure.
std::string program_copy(const std::string &dir);

}  // namespace faults
