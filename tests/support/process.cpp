// Everything a child needs is prepared before fork; between fork and exec only calls that are
// safe there are made.
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace support {

namespace {

// No test expects anywhere near this much; a walk that repeats itself without end writes it.
constexpr size_t kOutputCap = 16u << 20;

// ARGV0, or where PATH finds it when it holds no '/'.
std::string locate(const std::string &argv0) {
  if (argv0.find('/') != std::string::npos) return argv0;
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    // An empty element of PATH stands for the current folder.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // Nothing was found: the bare name goes back, and the failure shows up later when execve
    // reports it.
    if (end == std::string::npos) return argv0;
    start = end + 1;
  }
}

void record(int wstatus, Ending &ending) {
  if (WIFEXITED(wstatus)) {
    ending.exited = true;
    ending.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    ending.signal = WTERMSIG(wstatus);
  }
}

}  // namespace

// The monotonic clock does not jump when the system time is set, so deadlines keep their length.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The result points into the buffers of STRINGS, which must therefore outlive it unchanged. The
// null at the end is what execve stops at.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (auto &s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

[[noreturn]] void child_fail(const char *what) {
  // Only async-signal-safe calls here: the parent reads this from the error pipe.
  const char *why = strerror(errno);
  ssize_t ignored = write(2, what, strlen(what));
  ignored = write(2, ": ", 2);
  ignored = write(2, why, strlen(why));
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or be flushed a second time.
  _exit(127);
}

std::string Ending::describe() const {
  // Asked first, because wait_for also records the signal of the kill it sent itself.
  if (timed_out) return "still running at the deadline";
  if (exited) return "exit status " + std::to_string(status);
  return std::string("killed by signal ") + strsignal(signal);
}

// An empty answer means that the program ran and ended by itself, whatever its status; callers
// look at that separately.
std::string RunResult::problem() const {
  if (!failure.empty()) return "not started: " + failure;
  if (timed_out) return "still running at the deadline";
  if (flooded) return "killed for writing without end";
  return "";
}

Pipe::Pipe() {
  int fds[2];
  // With O_CLOEXEC the program does not inherit these descriptors, only the copies dup2 makes for
  // it. A stray write end left open there would keep the reader from seeing the end.
  if (pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
}
Pipe::~Pipe() {
  close_read();
  close_write();
}
void Pipe::close_read() {
  if (read >= 0) close(read);
  // The -1 turns a second call into nothing, so the destructor can follow an early close without
  // hitting a descriptor that has since been given out again.
  read = -1;
}
void Pipe::close_write() {
  if (write >= 0) close(write);
  write = -1;
}

Exec::Exec(const Command &command) : command_(command) {
  if (command.argv.empty()) {
    why_ = "no program given";
    return;
  }
  if (command.as_nobody) {
    const passwd *pw = getpwnam("nobody");
    if (pw == nullptr || geteuid() != 0) {
      why_ = "cannot run as nobody";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  CPU_ZERO(&one_core_);
  if (command.one_core) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      why_ = std::string("sched_getaffinity: ") + strerror(errno);
      return;
    }
    // Takes the first core this process may run on, since core 0 need not be among them.
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one_core_);
        break;
      }
  }
  // PATH is searched here, so that the child needs no allocation for it.
  program_ = locate(command.argv[0]);
  // These point into the object's own copy of the command, not the caller's, so they last as long
  // as the object does.
  argv_ = pointers(command_.argv);
  env_ = pointers(command_.env);
}

// Runs in the child and does not return: it ends in execve or in child_fail. The folder is entered
// before the user changes, so with the rights of the starting user.
void Exec::become() const {
  if (!command_.cwd.empty() && chdir(command_.cwd.c_str()) != 0) child_fail("chdir");
  if (command_.as_nobody) {
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    if (setgroups(0, nullptr) != 0) child_fail("setgroups");
    if (setgid(gid_) != 0) child_fail("setgid");
    if (setuid(uid_) != 0) child_fail("setuid");
  }
  if (command_.one_core && sched_setaffinity(0, sizeof one_core_, &one_core_) != 0)
    child_fail("sched_setaffinity");
  for (const auto &[resource, value] : command_.limits) {
    // Soft and hard limit are the same, so a program without privileges cannot raise them again.
    const rlimit limit = {rlim_t(value), rlim_t(value)};
    if (setrlimit(resource, &limit) != 0) child_fail("setrlimit");
  }
  // What the test process (or a shell before the program) ignores or blocks must not reach it.
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program_.c_str(), argv_.data(), env_.data());
  // execve returns only when it fails.
  child_fail(program_.c_str());
}

// Each of IN, OUT and ERR is a descriptor to pass on, kClosed to leave that number closed, or
// another negative value for /dev/null. Returns -1 with WHY set when no child was made; later
// failures show up as exit status 127 with a message on the child's descriptor 2.
pid_t start(const Command &command, int in, int out, int err, std::string &why) {
  const Exec exec(command);
  if (!exec.why().empty()) {
    why = exec.why();
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    why = std::string("fork: ") + strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // The child leads a process group of its own, so that kill(-pid) also reaches processes it
    // starts. Parent and child both set it, because either may run first.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) child_fail("/dev/null");
    const int wanted[3] = {in, out, err};
    for (int fd = 0; fd < 3; fd++) {
      if (wanted[fd] == kClosed) continue;
      if (dup2(wanted[fd] >= 0 ? wanted[fd] : null_fd, fd) < 0) child_fail("dup2");
    }
    // Closing waits until the copies are made, since a descriptor still to be copied may itself be
    // 0, 1 or 2.
    for (int fd = 0; fd < 3; fd++)
      if (wanted[fd] == kClosed) close(fd);
    exec.become();
  }
  setpgid(pid, pid);
  return pid;
}

Ending wait_for(pid_t pid, double seconds) {
  Ending ending;
  const double deadline = now_seconds() + seconds;
  int wstatus = 0;
  rusage usage{};
  for (;;) {
    // Asking before the deadline is looked at means that a child which has already ended is
    // collected normally, even when SECONDS is zero or negative.
    pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    // With no such child to wait for, the result is returned with nothing recorded.
    if (done < 0 && errno != EINTR) return ending;
    if (now_seconds() > deadline) {
      ending.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // After SIGKILL this wait may block; it collects the child so that no zombie stays behind.
      if (wait4(pid, &wstatus, 0, &usage) == pid) record(wstatus, ending);
      ending.max_rss_kib = usage.ru_maxrss;
      return ending;
    }
    usleep(1000);
  }
  record(wstatus, ending);
  ending.max_rss_kib = usage.ru_maxrss;
  return ending;
}

bool readable(int fd, double seconds) {
  const double deadline = now_seconds() + seconds;
  for (;;) {
    double left = deadline - now_seconds();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    // The added millisecond keeps a remainder such as 0.0004 s from becoming a timeout of 0, which
    // would spin until the deadline.
    int ready = poll(&p, 1, int(left * 1000) + 1);
    // A hang-up or error counts as readable too, and the read that follows then reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string read_to_end(int fd, double seconds) {
  std::string out;
  const double deadline = now_seconds() + seconds;
  char buffer[65536];
  // Each wait gets only the time left, so SECONDS bounds the whole read. What has arrived by then
  // is returned without a sign that the end was not reached.
  while (readable(fd, deadline - now_seconds())) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

// One read of at most 4096 bytes. An empty result may mean a timeout, the end or an error.
std::string read_some(int fd, double seconds) {
  char buffer[4096];
  if (!readable(fd, seconds)) return "";
  ssize_t got = read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

RunResult run_program(const Command &command) {
  RunResult result;
  if (command.argv.empty()) {
    result.failure = "no program given";
    return result;
  }
  Command run = command;
  if (run.as_nobody) {
    if (!can_run_as_nobody()) {
      result.failure = "cannot run as nobody";
      return result;
    }
    // RUN is a copy, so the caller's command keeps its own path.
    run.argv[0] = reachable_by_everyone(locate(run.argv[0]));
  }
  Pipe out, err;
  if (out.read < 0 || err.read < 0) {
    result.failure = std::string("pipe: ") + strerror(errno);
    return result;
  }
  const double deadline = now_seconds() + run.timeout_seconds;
  pid_t pid = start(run, kNull, out.write, err.write, result.failure);
  if (pid < 0) return result;
  // The parent must drop its write ends, or the pipes would never report their end.
  out.close_write();
  err.close_write();

  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buffer[65536];
  // Both pipes are watched together: reading one to its end first could leave the program stuck on
  // the other once that is full.
  while (open_fds > 0 && !result.flooded) {
    double left = deadline - now_seconds();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        // The cap of 16777216 bytes holds for each stream alone and may be passed by up to one
        // buffer, as it is checked after the append.
        if (sinks[i]->size() > kOutputCap) result.flooded = true;
      } else if (got == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so the other pipe can still be watched.
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  if (result.timed_out || result.flooded) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  // Both outputs are closed: the program has ended or is about to; give it until the deadline.
  Ending ending = wait_for(pid, deadline - now_seconds());
  // Worked out before the assignment below, which overwrites the timed_out set in the loop.
  const bool killed = result.timed_out || result.flooded || ending.timed_out;
  static_cast<Ending &>(result) = ending;
  // A flood is reported as a flood alone, and a killed program not as exited, even if it ended by
  // itself just before the signal.
  result.timed_out = killed && !result.flooded;
  if (killed) result.exited = false;
  return result;
}

// END closes a line, so one at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
// A last line without END still counts.
std::vector<std::string> split_lines(const std::string &out, char end) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < out.size();) {
    size_t stop = out.find(end, pos);
    if (stop == std::string::npos) stop = out.size();
    lines.push_back(out.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return lines;
}

std::string run_tool(const std::vector<std::string> &argv) {
  Command command;
  command.argv = argv;
  // The caller's LC_ALL and TZ are left out, as a name given twice would leave it to the tool
  // which value wins.
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "LC_ALL=", 7) != 0 && strncmp(*e, "TZ=", 3) != 0) command.env.emplace_back(*e);
  command.env.insert(command.env.end(), {"LC_ALL=C", "TZ=UTC", "MTOOLS_SKIP_CHECK=1"});
  command.timeout_seconds = 60;
  RunResult result = run_program(command);
  // Success needs all three: the run went through, the tool exited by itself, and its status is 0.
  // Anything else throws with the command line and both outputs.
  if (result.problem().empty() && result.exited && result.status == 0) return result.out;
  std::ostringstream why;
  for (const auto &arg : argv) why << arg << ' ';
  why << "failed (" << (result.problem().empty() ? result.describe() : result.problem()) << "):\n"
      << result.out << result.err;
  throw std::runtime_error(why.str());
}

// Leaves out inherited variables that begin with this prefix, so the caller's own settings do not
// reach a program given this environment.
std::vector<std::string> caller_environment() {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "DIRSCAN_DRIVE_", 14) != 0) env.emplace_back(*e);
  return env;
}

bool can_run_as_nobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

// The build folder may sit in a folder closed to others (a fresh clone in a private temporary
// folder), so a copy is kept in a folder of its own that everyone may enter, one per program for
// the life of the test process.
std::string reachable_by_everyone(const std::string &program) {
  static std::map<std::string, std::string> copies;
  auto known = copies.find(program);
  // Only finished copies are remembered. After a failure below, the original path is returned and
  // the next call tries again.
  if (known != copies.end()) return known->second;
  std::string dir = std::filesystem::temp_directory_path().string() + "/dirscan-run-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chmod(dir.c_str(), 0755) != 0) return program;
  std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(program, copy, ec);
  if (ec || chmod(copy.c_str(), 0755) != 0) return program;
  copies[program] = copy;
  return copy;
}

}  // namespace support
