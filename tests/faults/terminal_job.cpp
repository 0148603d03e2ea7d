// The shell of a terminal job. It never touches the terminal's mode, so whatever mode the
// terminal is in after a stop or an end is the program's own doing.
#include "tests/faults/terminal_job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace faults {

namespace {

// Kind is kJobPid in the first report and an Event::Kind after that. The record crosses the pipe
// as raw bytes, which works because both ends are forks of one program, and it is small enough for
// a pipe to take it whole.
struct Report {
  int kind;
  int value;
};
constexpr int kJobPid = 100;  // the first report: which pid the job has

void send(int fd, int kind, int value) {
  Report r = {kind, value};
  ssize_t ignored = write(fd, &r, sizeof r);
  (void)ignored;
}

}  // namespace

std::string TerminalJob::Event::describe() const {
  switch (kind) {
    case kStopped: return std::string("stopped by ") + strsignal(value);
    case kContinued: return "continued";
    case kExited: return "exit status " + std::to_string(value);
    case kKilled: return std::string("killed by ") + strsignal(value);
    default: return "nothing before the deadline";
  }
}

// On failure it sets WHY and returns early. The object still exists, so the destructor releases
// whatever was opened or started by then.
TerminalJob::TerminalJob(const support::Command &command, const termios &mode, std::string &why) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    why = std::string("pseudo-terminal: ") + strerror(errno);
    return;
  }
  std::string slave_name = ptsname(master_);
  // O_NOCTTY keeps the test itself from gaining this terminal. The mode is set before the fork, so
  // the job finds it in place from its first instruction.
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0 || tcsetattr(slave, TCSANOW, &mode) != 0) {
    why = slave_name + ": " + strerror(errno);
    if (slave >= 0) close(slave);
    return;
  }
  close(slave);

  // Built before the fork, while a failure can still be told through WHY.
  const support::Exec exec(command);
  if (!exec.why().empty()) {
    why = exec.why();
    return;
  }

  shell_ = fork();
  if (shell_ < 0) {
    why = std::string("fork: ") + strerror(errno);
    return;
  }
  if (shell_ == 0) {
    // The shell: a session of its own, the terminal as its controlling terminal.
    close(master_);
    close(events_.read);
    close(commands_.write);
    close(errors_.read);
    // Only a session leader without a terminal can claim one with TIOCSCTTY below.
    setsid();
    int tty = open(slave_name.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(120);
    // With SIGTTOU at its default, tcsetpgrp from a background group would stop the caller. The
    // shell calls it while the job is in front, and the job inherits the ignored signal for its
    // own call.
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) signal(sig, SIG_IGN);
    pid_t job = fork();
    if (job < 0) _exit(121);
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(tty, getpid());
      if (dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(errors_.write, 2) < 0) _exit(122);
      if (tty > 2) close(tty);
      exec.become();
    }
    // Parent and child both set the group and the foreground, so the order in which they run after
    // the fork does not matter.
    setpgid(job, job);
    tcsetpgrp(tty, job);
    send(events_.write, kJobPid, job);
    for (;;) {
      int status;
      if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
        if (errno == EINTR) continue;
        _exit(126);
      }
      if (WIFSTOPPED(status)) {
        // As a shell does: the terminal comes back to it while the job is stopped.
        tcsetpgrp(tty, getpgrp());
        send(events_.write, Event::kStopped, WSTOPSIG(status));
        char order = 0;
        // Waits here for fg or bg. If the test has gone, the read meets end of file and the shell
        // exits.
        if (read(commands_.read, &order, 1) != 1) _exit(127);
        // The terminal is handed over before SIGCONT, so the job wakes already in the foreground.
        if (order == 'f') tcsetpgrp(tty, job);
        kill(-job, SIGCONT);
      } else if (WIFCONTINUED(status)) {
        send(events_.write, Event::kContinued, 0);
      } else if (WIFEXITED(status)) {
        send(events_.write, Event::kExited, WEXITSTATUS(status));
        _exit(0);
      } else if (WIFSIGNALED(status)) {
        send(events_.write, Event::kKilled, WTERMSIG(status));
        _exit(0);
      }
    }
  }
  // With this copy closed, a shell that dies early gives end of file below rather than a full
  // ten-second wait.
  events_.close_write();
  commands_.close_read();
  errors_.close_write();
  Report first = {};
  if (!support::readable(events_.read, 10) ||
      read(events_.read, &first, sizeof first) != ssize_t(sizeof first) || first.kind != kJobPid) {
    why = "the shell did not start the job";
    return;
  }
  job_ = first.value;
}

TerminalJob::~TerminalJob() {
  if (job_ > 0) kill(-job_, SIGKILL);
  if (shell_ > 0) {
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

termios TerminalJob::mode() const {
  termios t = {};
  tcgetattr(master_, &t);
  return t;
}

// The check after the loop means the mode is tested at least once, even with zero seconds.
bool TerminalJob::wait_for_mode(bool (*predicate)(const termios &), double seconds) const {
  for (double deadline = support::now_seconds() + seconds; support::now_seconds() < deadline;
       usleep(2000))
    if (predicate(mode())) return true;
  return predicate(mode());
}

// Written to the master side, the bytes pass through the terminal's input processing, so "\x03"
// becomes SIGINT while ISIG is set.
void TerminalJob::type(const std::string &bytes) {
  ssize_t ignored = write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

TerminalJob::Event TerminalJob::next_event(double seconds) {
  Event e;
  Report r;
  if (!support::readable(events_.read, seconds) ||
      read(events_.read, &r, sizeof r) != ssize_t(sizeof r))
    return e;
  e.kind = Event::Kind(r.kind);
  e.value = r.value;
  // The shell has already reaped the job, so its pid may be reused; -1 keeps the destructor from
  // signalling a stranger.
  if (e.kind == Event::kExited || e.kind == Event::kKilled) job_ = -1;
  return e;
}

// The shell reads an order only after a stop. One sent earlier stays in the pipe and answers the
// next stop.
void TerminalJob::fg() {
  ssize_t ignored = write(commands_.write, "f", 1);
  (void)ignored;
}

void TerminalJob::bg() {
  ssize_t ignored = write(commands_.write, "b", 1);
  (void)ignored;
}

std::string TerminalJob::read_screen(double seconds) {
  return support::read_to_end(master_, seconds);
}

std::string TerminalJob::errors(double seconds) {
  return support::read_to_end(errors_.read, seconds);
}

}  // namespace faults
