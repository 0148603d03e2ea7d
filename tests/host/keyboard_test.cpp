// The keyboard through a real pseudo-terminal: a key typed during a listing stops it before the
// next line and stays queued for the next reader, the terminal mode comes back on every way
// out, and there is no keyboard when output goes into a pipe or the run is in the background.
#include "platform/host/terminal/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host/terminal/console.h"
#include "tests/host/host_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far more lines than a terminal holds unread (64 KiB), so that the program is still listing,
// held up by the full terminal, whenever the test acts. Made once for all the tests here.
constexpr int long_listing_files = 10000;
const host_test::Tree &long_listing() {
  static const host_test::Tree tree([] {
    std::vector<std::string> entries;
    for (int i = 0; i < long_listing_files; i++)
      entries.push_back("D" + std::to_string(i / 1000) + "/F" + std::to_string(i) + ".TXT");
    return entries;
  }());
  return tree;
}

std::vector<std::string> listing_tree(int files) {
  std::vector<std::string> entries;
  for (int i = 0; i < files; i++) entries.push_back("F" + std::to_string(i) + ".TXT");
  return entries;
}

// A pseudo-terminal whose slave side the test keeps open, to look at its mode and read what is
// left in it after the program has gone.
struct Terminal {
  int master = -1, slave = -1;
  termios original{};
  Terminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("pty");
    tcgetattr(slave, &original);
  }
  ~Terminal() {
    close(master);
    close(slave);
  }
  tcflag_t local_modes() const {
    termios now;
    tcgetattr(slave, &now);
    return now.c_lflag;
  }
  bool in_run_mode() const { return (local_modes() & (ICANON | ECHO)) == 0; }
  bool restored() const { return local_modes() == original.c_lflag; }
  // Reads what the program wrote until DONE says so or SECONDS pass.
  bool pump(std::string &out, const std::function<bool()> &done, double seconds = 10) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (Clock::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, size_t(n));
      }
    }
    return true;
  }
  void type(const char *keys) {
    ASSERT_EQ(write(master, keys, strlen(keys)), ssize_t(strlen(keys)));
  }
  // Keys typed before the program starts: the kernel hands what the master side is given to
  // the slave's input queue a moment later, and on a busy machine the program could look before
  // that. So wait until they are there (a line held back for its end is not, hence the mode
  // without it for the wait), then put the mode back; the keys stay queued.
  void type_ahead(const char *keys) {
    termios waiting = original;
    waiting.c_lflag &= ~tcflag_t(ICANON);
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &waiting), 0);
    type(keys);
    int queued = 0;
    auto end = Clock::now() + std::chrono::seconds(10);
    while ((ioctl(slave, FIONREAD, &queued) != 0 || size_t(queued) < strlen(keys)) &&
           Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &original), 0);
    ASSERT_GE(size_t(queued), strlen(keys));
  }
  // What a later reader of the terminal gets: the bytes waiting on the slave side.
  std::string waiting_input() {
    termios raw = original;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::string got;
    pollfd p{slave, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
      char buffer[64];
      ssize_t n = read(slave, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    tcsetattr(slave, TCSANOW, &original);
    return got;
  }
};

// dirscan '*.*' on TREE, with its drive and nothing else in the environment.
support::Command listing_command(const host_test::Tree &tree) {
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "*.*"};
  command.env = {"DIRSCAN_DRIVE_C=" + tree.root()};
  return command;
}

// Runs dirscan '*.*' on TREE in a new session whose controlling terminal is TERMINAL's slave.
// OUTPUT_FD is its standard output (-1: the terminal).
pid_t start_on_terminal(Terminal &terminal, const host_test::Tree &tree, int output_fd = -1) {
  const support::Exec listing(listing_command(tree));
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(terminal.slave, TIOCSCTTY, 0);
    dup2(terminal.slave, 0);
    dup2(output_fd >= 0 ? output_fd : terminal.slave, 1);
    int none = open("/dev/null", O_WRONLY);
    dup2(none, 2);
    close(terminal.master);
    listing.become();
  }
  return pid;
}

tcflag_t tcgetattr_lflag(int fd) {
  termios now;
  return tcgetattr(fd, &now) == 0 ? now.c_lflag : 0;
}

bool ended(pid_t pid, int &status) { return waitpid(pid, &status, WNOHANG) == pid; }

size_t lines(const std::string &s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(Keyboard, KeyStopsTheListingAndStaysQueued) {
  const host_test::Tree &tree = long_listing();
  Terminal terminal;
  pid_t pid = start_on_terminal(terminal, tree);
  std::string out;
  ASSERT_TRUE(terminal.pump(out, [&] { return lines(out) >= 3; }));
  EXPECT_TRUE(terminal.in_run_mode());
  terminal.type("x");
  int status = 0;
  ASSERT_TRUE(terminal.pump(out, [&] { return ended(pid, status); }));
  terminal.pump(
      out, [] { return false; }, 0.2);  // what is still on its way
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_LT(lines(out), size_t(long_listing_files));
  // Stopped before a line, never inside one.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(terminal.restored());
  EXPECT_EQ(terminal.waiting_input(), "x");
}

TEST(Keyboard, KeyTypedAheadStopsBeforeTheFirstLine) {
  // Typed before the run, with the listing going into a file: the first check sees it.
  const host_test::Tree &tree = long_listing();
  Terminal terminal;
  terminal.type_ahead("x");
  FILE *listing = tmpfile();
  ASSERT_NE(listing, nullptr);
  pid_t pid = start_on_terminal(terminal, tree, fileno(listing));
  int status = 0;
  std::string echoed;
  ASSERT_TRUE(terminal.pump(echoed, [&] { return ended(pid, status); }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  struct stat written {};
  ASSERT_EQ(fstat(fileno(listing), &written), 0);
  EXPECT_EQ(written.st_size, 0);
  fclose(listing);
  EXPECT_TRUE(terminal.restored());
  EXPECT_EQ(terminal.waiting_input(), "x");
}

TEST(Keyboard, InterruptRestoresTheTerminal) {
  const host_test::Tree &tree = long_listing();
  Terminal terminal;
  pid_t pid = start_on_terminal(terminal, tree);
  std::string out;
  ASSERT_TRUE(terminal.pump(out, [&] { return lines(out) >= 3; }));
  ASSERT_TRUE(terminal.in_run_mode());
  terminal.type("\x03");  // Ctrl-C: the terminal sends SIGINT
  int status = 0;
  ASSERT_TRUE(terminal.pump(out, [&] { return ended(pid, status); }));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(terminal.restored());
}

TEST(Keyboard, TerminateAndHangupRestoreTheTerminal) {
  const host_test::Tree &tree = long_listing();
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Terminal terminal;
    pid_t pid = start_on_terminal(terminal, tree);
    std::string out;
    ASSERT_TRUE(terminal.pump(out, [&] { return lines(out) >= 3; }));
    ASSERT_TRUE(terminal.in_run_mode());
    kill(pid, sig);
    int status = 0;
    ASSERT_TRUE(terminal.pump(out, [&] { return ended(pid, status); }));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(terminal.restored());
  }
}

// Output into a pipe or a socket: a pager (or whatever serves the socket) at the other end reads
// the keys itself, so none stops the run and the terminal is left alone.
TEST(Keyboard, NoKeyboardWhenOutputIsAPipeOrASocket) {
  host_test::Tree tree(listing_tree(200));
  struct Case {
    const char *name;
    std::function<int(int ends[2])> connect;
  };
  const Case cases[] = {
      {"a pipe", [](int ends[2]) { return pipe(ends); }},
      {"a socket", [](int ends[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, ends); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    terminal.type("x");
    int ends[2];
    ASSERT_EQ(c.connect(ends), 0);
    pid_t pid = start_on_terminal(terminal, tree, ends[1]);
    close(ends[1]);
    std::string out = support::read_to_end(ends[0], 30);
    close(ends[0]);
    support::Ending end = support::wait_for(pid, 30);
    ASSERT_TRUE(end.exited) << end.describe();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(lines(out), 200u);
    EXPECT_TRUE(terminal.restored());
    EXPECT_EQ(terminal.waiting_input(), "x");
  }
}

// A run in the background of its terminal has no keyboard either: the keys belong to the job
// in front.
TEST(Keyboard, NoKeyboardInTheBackground) {
  host_test::Tree tree(listing_tree(200));
  host_test::Tree outputs{};
  Terminal terminal;
  terminal.type("x");
  const support::Exec listing(listing_command(tree));
  std::string listing_file = outputs.at("out.txt");
  pid_t shell = fork();
  if (shell == 0) {
    setsid();
    ioctl(terminal.slave, TIOCSCTTY, 0);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);  // a group of its own, not the terminal's foreground
      dup2(terminal.slave, 0);
      int out = open(listing_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      listing.become();
    }
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  support::Ending end = support::wait_for(shell, 30);
  ASSERT_TRUE(end.exited) << end.describe();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(terminal.restored());
  EXPECT_EQ(terminal.waiting_input(), "x");
}

// Ctrl-Z gives the terminal back while the run is stopped; when it goes on in front again the
// keyboard works as before. A small job-control shell runs it, as an interactive shell would.
TEST(Keyboard, StopAndContinue) {
  const host_test::Tree &tree = long_listing();
  Terminal terminal;
  int report[2], control[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(control), 0);
  const support::Exec listing(listing_command(tree));
  pid_t shell = fork();
  if (shell == 0) {
    setsid();
    ioctl(terminal.slave, TIOCSCTTY, 0);
    close(terminal.master);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      sigset_t block, old;
      sigemptyset(&block);
      sigaddset(&block, SIGTTOU);
      sigprocmask(SIG_BLOCK, &block, &old);
      tcsetpgrp(terminal.slave, getpgrp());
      sigprocmask(SIG_SETMASK, &old, nullptr);
      dup2(terminal.slave, 0);
      dup2(terminal.slave, 1);
      int none = open("/dev/null", O_WRONLY);
      dup2(none, 2);
      listing.become();
    }
    setpgid(job, job);
    for (;;) {
      int status = 0;
      if (waitpid(job, &status, WUNTRACED) != job) _exit(101);
      if (WIFSTOPPED(status)) {
        char c = 'S';
        if (write(report[1], &c, 1) != 1 || read(control[0], &c, 1) != 1) _exit(102);
        kill(-job, SIGCONT);
        continue;
      }
      char result[2] = {'E', char(WIFEXITED(status) ? WEXITSTATUS(status) : 100)};
      if (write(report[1], result, 2) != 2) _exit(103);
      _exit(0);
    }
  }
  close(report[1]);
  close(control[0]);
  auto reported = [&](char &c) {
    pollfd p{report[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 && read(report[0], &c, 1) == 1;
  };
  std::string out;
  ASSERT_TRUE(terminal.pump(out, [&] { return lines(out) >= 3; }));
  ASSERT_TRUE(terminal.in_run_mode());
  terminal.type("\x1a");  // Ctrl-Z: the terminal sends SIGTSTP
  char c = 0;
  ASSERT_TRUE(terminal.pump(out, [&] { return reported(c); }));
  ASSERT_EQ(c, 'S');
  EXPECT_TRUE(terminal.restored());
  ASSERT_EQ(write(control[1], "C", 1), 1);
  ASSERT_TRUE(terminal.pump(out, [&] { return terminal.in_run_mode(); }));
  terminal.type("x");
  ASSERT_TRUE(terminal.pump(out, [&] { return reported(c); }));
  ASSERT_EQ(c, 'E');
  ASSERT_EQ(read(report[0], &c, 1), 1);
  EXPECT_EQ(int(c), 3);
  EXPECT_TRUE(terminal.restored());
  EXPECT_EQ(terminal.waiting_input(), "x");
  support::wait_for(shell, 30);
  close(report[0]);
  close(control[1]);
}

// Where an allocation that cannot be had would be kept.
char *volatile kept = nullptr;

// Nothing that CALL throws is caught: the test's own handlers stay out of it.
void end_uncaught(void (*call)()) noexcept { call(); }

// The ends that no signal from outside shows: a real fault on the program's own stack or past
// its end, abort, and an exception nobody catches. Each runs in a child that has taken the
// terminal as the program does, with the guards the program installs first.
TEST(Keyboard, CrashesAndUncaughtExceptionsRestoreTheTerminal) {
  struct Case {
    const char *what;
    void (*end)();
    int signal;       // that ends it, or 0 for an exit
    int status;       // of the exit
    const char *err;  // on standard error, exactly
  };
  static int *volatile nowhere = nullptr;
  static volatile size_t huge = size_t(1) << 62;  // known only when it runs
  static void (*volatile deeper)(int) = nullptr;
  deeper = [](int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    deeper(depth + 1);
    frame[1] = frame[0];  // after the call: no tail call turns the recursion into a loop
  };
  const Case cases[] = {
#ifndef __SANITIZE_ADDRESS__  // which reports a fault itself and exits
      {"write through a null pointer", [] { *nowhere = 1; }, SIGSEGV, 0, ""},
      {"stack overflow", [] { deeper(0); }, SIGSEGV, 0, ""},
#endif
      {"abort", [] { abort(); }, SIGABRT, 0, ""},
      {"uncaught exception", [] { throw std::runtime_error("lost"); }, SIGABRT, 0,
       "dirscan: internal error\n"},
      {"uncaught out of memory", [] { throw std::bad_alloc(); }, 0, 2, "dirscan: out of memory\n"},
#ifndef __SANITIZE_ADDRESS__  // whose allocator ends the process itself too
      {"allocation that cannot be had", [] { kept = static_cast<char *>(::operator new(huge)); }, 0,
       2, "dirscan: out of memory\n"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal;
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(terminal.slave, TIOCSCTTY, 0);
      dup2(terminal.slave, 0);
      dup2(terminal.slave, 1);
      dup2(errors[1], 2);
      close(terminal.master);
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      host::guard_process();
      host::start_console(false);
      host::start_keyboard();
      if ((tcgetattr_lflag(0) & (ICANON | ECHO)) != 0) _exit(120);
      end_uncaught(c.end);
      _exit(121);
    }
    close(errors[1]);
    const std::string err = support::read_to_end(errors[0], 30);
    close(errors[0]);
    const support::Ending end = support::wait_for(pid, 30);
    ASSERT_FALSE(end.timed_out);
    if (c.signal != 0) {
      ASSERT_FALSE(end.exited) << end.describe();
      EXPECT_EQ(end.signal, c.signal) << end.describe();
    } else {
      ASSERT_TRUE(end.exited) << end.describe();
      EXPECT_EQ(end.status, c.status);
    }
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(terminal.restored());
  }
}

}  // namespace
