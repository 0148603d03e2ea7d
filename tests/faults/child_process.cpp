// The child runner of the fault table. Everything the child needs is prepared before fork;
// between fork and exec only calls that are safe there are made.
#include "tests/faults/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/e2e/process.h"

namespace faults {

namespace {

// Deadlines use the monotonic clock, so setting the system time cannot stretch or cut a wait.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

using e2e::child_fail;
using e2e::pointers;

// Waits until FD is readable or the deadline; false at the deadline.
bool readable(int fd, double deadline) {
  for (;;) {
    double left = deadline - now();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    // The added millisecond rounds up: with 0.0004 s left the product truncates to 0, and poll
    // would spin without waiting. An interrupted poll goes round again with the time left worked
    // out afresh.
    int ready = poll(&p, 1, int(left * 1000) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

Pipe::Pipe() {
  int fds[2];
  // Close-on-exec keeps the child from inheriting both ends; a write end left open there would
  // hold off end of file for the reader. If pipe2 fails, both ends stay -1 and the destructor
  // closes nothing.
  if (pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
}
Pipe::~Pipe() {
  close_read();
  close_write();
}
void Pipe::close_read() {
  if (read >= 0) close(read);
  // Forgetting the number makes a second close harmless, as the system may have given it to
  // another file by then.
  read = -1;
}
void Pipe::close_write() {
  if (write >= 0) close(write);
  write = -1;
}

pid_t start(const Command &command, int in, int out, int err, std::string &why) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (command.as_nobody) {
    // The lookup is done before fork because getpwnam is not safe between fork and exec.
    const passwd *pw = getpwnam("nobody");
    if (pw == nullptr || geteuid() != 0) {
      why = "cannot run as nobody";
      return -1;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  std::vector<std::string> argv = command.argv, env = command.env;
  std::vector<char *> argv_p = pointers(argv), env_p = pointers(env);
  pid_t pid = fork();
  if (pid < 0) {
    why = std::string("fork: ") + strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first and wait_for can
    // signal it by the negative pid.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) child_fail("/dev/null");
    const int wanted[3] = {in, out, err};
    for (int fd = 0; fd < 3; fd++) {
      if (wanted[fd] == kClosed) continue;
      if (dup2(wanted[fd] >= 0 ? wanted[fd] : null_fd, fd) < 0) child_fail("dup2");
    }
    // Closing waits until all the dup2 calls are done, since a number to be closed may be the
    // source of a later one.
    for (int fd = 0; fd < 3; fd++)
      if (wanted[fd] == kClosed) close(fd);
    // The folder is entered before the drop to nobody, while the caller's rights still apply.
    if (!command.cwd.empty() && chdir(command.cwd.c_str()) != 0) child_fail("chdir");
    if (command.as_nobody) {
      // The user goes last: once setuid has given up root, the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0) child_fail("setgroups");
      if (setgid(gid) != 0) child_fail("setgid");
      if (setuid(uid) != 0) child_fail("setuid");
    }
    // What the test process ignores or blocks must not reach the program.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv_p[0], argv_p.data(), env_p.data());
    child_fail(argv_p[0]);
  }
  setpgid(pid, pid);
  return pid;
}

std::string Ending::describe() const {
  if (timed_out) return "still running at the deadline";
  if (exited) return "exit status " + std::to_string(status);
  return std::string("killed by signal ") + strsignal(signal);
}

Ending wait_for(pid_t pid, double seconds) {
  Ending ending;
  const double deadline = now() + seconds;
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    // When waitpid fails, the ending keeps its defaults: not exited, status -1, signal 0, not
    // timed out.
    if (done < 0 && errno != EINTR) return ending;
    if (now() > deadline) {
      ending.timed_out = true;
      // The group kill also reaches processes the child has started, and the blocking waitpid then
      // reaps the child so that no zombie stays. Its wait status is dropped; only timed_out is
      // set.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return ending;
    }
    usleep(2000);
  }
  if (WIFEXITED(wstatus)) {
    ending.exited = true;
    ending.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    ending.signal = WTERMSIG(wstatus);
  }
  return ending;
}

std::string read_to_end(int fd, double seconds) {
  std::string out;
  const double deadline = now() + seconds;
  char buffer[65536];
  // End of file comes only when every write end is closed, so a caller holding one must close it
  // first or wait out the deadline. What was read by then is still returned.
  while (readable(fd, deadline)) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

std::string read_some(int fd, double seconds) {
  char buffer[4096];
  // A deadline, an end of file and a read error all give "", so callers cannot tell them apart.
  if (!readable(fd, now() + seconds)) return "";
  ssize_t got = read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

// These are the same two conditions start checks before it agrees to run a command as nobody.
bool can_be_nobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

std::string program_copy(const std::string &dir) {
  std::string copy = dir + "/dirscan";
  std::error_code ec;
  std::filesystem::copy_file(DIRSCAN_BINARY, copy,
                             std::filesystem::copy_options::overwrite_existing, ec);
  // The mode is set explicitly so that users other than the owner can read and run the copy.
  if (ec || chmod(copy.c_str(), 0755) != 0) return "";
  return copy;
}

}  // namespace faults
