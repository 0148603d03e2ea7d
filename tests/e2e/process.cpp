// The process runner behind the end-to-end cases and the fixture builders. Only calls that are
// safe after fork run in the child; everything it needs is prepared before.
#include "tests/e2e/process.h"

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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace e2e {

namespace {

// No case prints anywhere near this much; a walk that repeats itself without end does.
constexpr size_t kOutputCap = 16u << 20;

// Taken from the monotonic clock, so a change of the system time during a run cannot move the
// deadline.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// The result points into the strings' own buffers, so STRINGS must outlive it and stay unchanged
// until execve. The closing null is the end mark execve needs for both argv and the environment.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (auto &s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Once descriptor 2 is the error pipe, the message arrives in the result's err and the run looks
// like a program that exited with 127; failure stays empty.
[[noreturn]] void child_fail(const char *what) {
  // Only async-signal-safe calls here: the parent reads this from the error pipe.
  const char *why = strerror(errno);
  ssize_t ignored = write(2, what, strlen(what));
  ignored = write(2, ": ", 2);
  ignored = write(2, why, strlen(why));
  (void)ignored;
  _exit(127);
}

// The program as an unprivileged user can run it: the build folder may sit in a folder closed
// to others (a fresh clone in a private temporary folder), so a copy is kept in a folder of
// its own that everyone may enter, one per program for the life of the test process.
std::string reachable_by_everyone(const std::string &program) {
  static std::map<std::string, std::string> copies;
  auto known = copies.find(program);
  if (known != copies.end()) return known->second;
  // mkdtemp writes the final name over the X's in place, hence dir.data(). It creates the folder
  // with mode 0700, so the chmod is what lets others in.
  std::string dir = std::filesystem::temp_directory_path().string() + "/dirscan-run-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chmod(dir.c_str(), 0755) != 0) return program;
  std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(program, copy, ec);
  if (ec || chmod(copy.c_str(), 0755) != 0) return program;
  // Only a complete copy is remembered; after a failure the caller gets the original path and the
  // next call tries again.
  copies[program] = copy;
  return copy;
}

bool can_run_as_nobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

// Setup errors found before the child exists come back in failure. After that the parent collects
// both outputs, reaps the child and reports an exit status, a signal, a timeout or a flood.
RunResult run_program(const RunRequest &request) {
  RunResult result;
  if (request.argv.empty()) {
    result.failure = "no program given";
    return result;
  }
  // The ids are looked up and copied before the fork, since getpwnam is not async-signal-safe.
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
  if (request.as_nobody) {
    const passwd *pw = getpwnam("nobody");
    if (pw == nullptr || geteuid() != 0) {
      result.failure = "cannot run as nobody";
      return result;
    }
    nobody_uid = pw->pw_uid;
    nobody_gid = pw->pw_gid;
  }

  std::vector<std::string> argv = request.argv;
  std::vector<std::string> env = request.env;
  std::vector<char *> argv_ptrs = pointers(argv);
  std::vector<char *> env_ptrs = pointers(env);
  const bool search_path = request.argv[0].find('/') == std::string::npos;
  // PATH lookup happens here, so that the child needs no allocation for it.
  std::string program = request.argv[0];
  if (search_path) {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
      // With "/usr/bin:/bin" the first pass finds the colon at 8 and tries "/usr/bin", the second
      // starts at 9, finds no colon and tries "/bin". An empty entry means the current directory.
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      std::string candidate = (dir.empty() ? "." : dir) + "/" + request.argv[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  if (request.as_nobody) program = reachable_by_everyone(program);

  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  if (request.one_core) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      result.failure = std::string("sched_getaffinity: ") + strerror(errno);
      return result;
    }
    // Takes the first core this process may use: with cores 2 and 3 allowed it picks 2, where a
    // fixed core 0 could be refused.
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one_core);
        break;
      }
  }

  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the pipes' original descriptors at execve; the copies dup2 makes on 1 and
  // 2 do not inherit the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.failure = std::string("pipe: ") + strerror(errno);
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.failure = std::string("pipe: ") + strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.failure = std::string("fork: ") + strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return result;
  }
  if (pid == 0) {
    // A process group of its own lets the parent kill the program together with the children it
    // started.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0) child_fail("stdin");
    if (dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) child_fail("chdir");
    // Groups first, then the group id, the user id last: after setuid the process no longer has
    // the right to change the others.
    if (request.as_nobody) {
      if (setgroups(0, nullptr) != 0) child_fail("setgroups");
      if (setgid(nobody_gid) != 0) child_fail("setgid");
      if (setuid(nobody_uid) != 0) child_fail("setuid");
    }
    if (request.one_core && sched_setaffinity(0, sizeof one_core, &one_core) != 0)
      child_fail("sched_setaffinity");
    for (const auto &[resource, value] : request.limits) {
      const rlimit limit = {rlim_t(value), rlim_t(value)};
      if (setrlimit(resource, &limit) != 0) child_fail("setrlimit");
    }
    execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
    child_fail(program.c_str());
  }
  // The parent must give up its write ends, or read would never report end of file and each run
  // would last until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);

  const double deadline = now_seconds() + request.timeout_seconds;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    double left = deadline - now_seconds();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    // The cast rounds down, so one is added: 0.4 ms left waits 1 ms instead of spinning on a zero
    // timeout.
    int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      // Any event leads to a read, not just POLLIN: a hang-up without data then shows as a read of
      // 0. A closed entry holds -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        // Checked after appending, so an output can pass the cap by at most one buffer.
        if (sinks[i]->size() > kOutputCap) result.flooded = true;
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
    if (result.flooded) break;
  }

  // Both outputs are closed: the program has ended or is about to; give it until the deadline.
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (result.timed_out || result.flooded || now_seconds() > deadline) {
      // A flood is reported as such and not also as a timeout.
      if (!result.flooded) result.timed_out = true;
      kill(-pid, SIGKILL);
      // Also aimed at the process itself, in case it has not yet reached setpgid and the group
      // does not exist.
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    usleep(1000);
  }
  for (auto &fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  // A run cut short here never counts as exited, though signal may hold the SIGKILL sent above;
  // test timed_out and flooded first.
  if (WIFEXITED(wstatus) && !result.timed_out && !result.flooded) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

std::string escape_bytes(const std::string &bytes) {
  std::string shown;
  // Unsigned, so that byte 0xE4 prints as \xE4 and not as a sign-extended negative number.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string escape_lines(const std::string &bytes) {
  std::string text = escape_bytes(bytes);
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\\n", at);
    // The two characters of the escaped line feed stay with their line: "A", CR, LF, "B" gives one
    // line A\r\n and one line B.
    end = end == std::string::npos ? text.size() : end + 2;
    lines += "    " + text.substr(at, end - at) + "\n";
    at = end;
  }
  return lines.empty() ? "    (nothing)\n" : lines;
}

}  // namespace e2e
