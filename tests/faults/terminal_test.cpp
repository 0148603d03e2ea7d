// Signals during a listing on a terminal. While it runs the program takes the keys one at a
// time and unechoed; every way it ends or stops must give the terminal back as it found it, and
// a continue in the foreground must take it again. The listing is long enough that the program
// is always still writing (the test reads nothing until it wants the end).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/faults/terminal_job.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace faults {
namespace {

using support::Command;

using Event = TerminalJob::Event;

bool keys_one_at_a_time(const termios &t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

// A terminal as a login shell leaves it: lines, echo, signal keys. NOFLSH keeps a signal key
// from throwing away output the test wants to count.
termios shell_mode(bool keep_output) {
  termios t = {};
  t.c_iflag = ICRNL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  if (keep_output) t.c_lflag |= NOFLSH;
  const cc_t keys[][2] = {{VINTR, 0x03}, {VQUIT, 0x1C}, {VERASE, 0x7F}, {VKILL, 0x15},
                          {VEOF, 0x04},  {VSUSP, 0x1A}, {VMIN, 1},      {VTIME, 0}};
  for (const auto &k : keys) t.c_cc[k[0]] = k[1];
  return t;
}

std::string mode_difference(const termios &a, const termios &b) {
  if (a.c_iflag != b.c_iflag) return "input flags differ";
  if (a.c_oflag != b.c_oflag) return "output flags differ";
  if (a.c_lflag != b.c_lflag) return "local flags differ";
  for (int i : {VINTR, VQUIT, VERASE, VKILL, VEOF, VSUSP, VMIN, VTIME})
    if (a.c_cc[i] != b.c_cc[i]) return "control character " + std::to_string(i) + " differs";
  return "";
}

Command dirscan_on(const std::string &root) {
  Command c;
  c.argv = {DIRSCAN_BINARY, "*.*"};
  c.env = {"PATH=/usr/bin:/bin", "TERM=dumb", "DIRSCAN_DRIVE_C=" + root};
  c.cwd = root;
  return c;
}

// The listing as it reaches a pipe, without its CRs, to compare with what a terminal showed
// (where the output processing makes each CR LF a CR CR LF).
std::string plain_listing(const std::string &root) {
  support::Command request;
  request.argv = {DIRSCAN_BINARY, "*.*"};
  request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + root};
  request.cwd = root;
  support::RunResult r = support::run_program(request);
  std::string out = r.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

TEST(TerminalSignals, EndingSignalsGiveTheTerminalBack) {
  struct Case {
    const char *what;
    const char *keys;  // typed at the terminal, or null
    int sig;           // sent with kill, when no keys
  };
  const Case cases[] = {
      {"Ctrl-C typed", "\x03", SIGINT},
      {"SIGINT sent", nullptr, SIGINT},
      {"SIGTERM sent", nullptr, SIGTERM},
      {"SIGHUP sent", nullptr, SIGHUP},
  };
  support::TempDir temp;
  make_long_listing(temp.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const termios before = shell_mode(false);
    std::string why;
    TerminalJob job(dirscan_on(temp.path()), before, why);
    ASSERT_EQ(why, "");
    ASSERT_TRUE(job.wait_for_mode(keys_one_at_a_time, 10)) << "the program never took the keys";
    if (c.keys != nullptr) {
      job.type(c.keys);
    } else {
      kill(job.job(), c.sig);
    }
    Event e = job.next_event(10);
    EXPECT_EQ(e.kind, Event::kKilled) << e.describe();
    EXPECT_EQ(e.value, c.sig) << e.describe();
    EXPECT_EQ(mode_difference(job.mode(), before), "") << "the terminal was not given back";
    EXPECT_EQ(job.errors(5), "");
  }
}

// Every other signal that ends a process and that it may catch, crashes among them, sent while
// the listing runs: each ends it by that very signal, with the terminal as it was.
TEST(TerminalSignals, EveryCatchableEndGivesTheTerminalBack) {
  const int signals[] = {SIGQUIT,   SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,   SIGILL,  SIGTRAP,
                         SIGSYS,    SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU,  SIGXFSZ, SIGPROF,
                         SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
  support::TempDir temp;
  make_long_listing(temp.path());
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    const termios before = shell_mode(false);
    Command command = dirscan_on(temp.path());
    command.limits = {{RLIMIT_CORE, 0}};  // no core files left behind
    std::string why;
    TerminalJob job(command, before, why);
    ASSERT_EQ(why, "");
    ASSERT_TRUE(job.wait_for_mode(keys_one_at_a_time, 10)) << "the program never took the keys";
    kill(job.job(), sig);
    Event e = job.next_event(10);
    EXPECT_EQ(e.kind, Event::kKilled) << e.describe();
    EXPECT_EQ(e.value, sig) << e.describe();
    EXPECT_EQ(mode_difference(job.mode(), before), "") << "the terminal was not given back";
  }
}

// Memory that runs out in the middle of the listing ends it with its message and status, the
// terminal as it was.
TEST(TerminalSignals, OutOfMemoryGivesTheTerminalBack) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space before the program starts";
#endif
  support::TempDir temp;
  make_file(temp.path() + "/A/IN.TXT");
  make_files(temp.path() + "/BIG",
             "%06d_a_name_long_enough_that_the_listing_needs_many_megabytes_of_memory_to_"
             "hold_it_all_at_once_in_its_storage.txt",
             50000);
  const termios before = shell_mode(false);
  Command command = dirscan_on(temp.path());
  command.limits = {{RLIMIT_AS, 16ul << 20}};
  std::string why;
  TerminalJob job(command, before, why);
  ASSERT_EQ(why, "");
  const std::string screen = job.read_screen(30);
  Event e = job.next_event(10);
  EXPECT_EQ(e.kind, Event::kExited) << e.describe();
  EXPECT_EQ(e.value, 2) << e.describe();
  EXPECT_NE(screen.find("C:\\A\\IN.TXT"), std::string::npos) << screen;
  EXPECT_EQ(job.errors(5), "dirscan: out of memory\n");
  EXPECT_EQ(mode_difference(job.mode(), before), "") << "the terminal was not given back";
}

// Ctrl-Z stops the listing with the terminal given back; fg takes it again and the listing
// runs to its end, whole; bg lets it run to its end without taking the terminal.
TEST(TerminalSignals, StopAndContinue) {
  struct Case {
    const char *what;
    bool foreground;
  };
  const Case cases[] = {{"stopped, then fg", true}, {"stopped, then bg", false}};
  support::TempDir temp;
  make_long_listing(temp.path());
  const std::string expected = plain_listing(temp.path());
  ASSERT_EQ(lines_of(expected).size(), size_t(kLongFolderFiles) + 33);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const termios before = shell_mode(true);
    std::string why;
    TerminalJob job(dirscan_on(temp.path()), before, why);
    ASSERT_EQ(why, "");
    ASSERT_TRUE(job.wait_for_mode(keys_one_at_a_time, 10)) << "the program never took the keys";
    job.type("\x1a");
    Event e = job.next_event(10);
    ASSERT_EQ(e.kind, Event::kStopped) << e.describe();
    EXPECT_EQ(e.value, SIGTSTP);
    EXPECT_EQ(mode_difference(job.mode(), before), "")
        << "stopped with the terminal not given back";

    if (c.foreground) {
      job.fg();
    } else {
      job.bg();
    }
    e = job.next_event(10);
    EXPECT_EQ(e.kind, Event::kContinued) << e.describe();
    if (c.foreground) {
      EXPECT_TRUE(job.wait_for_mode(keys_one_at_a_time, 10)) << "fg did not take the keys again";
    } else {
      usleep(100 * 1000);
      EXPECT_EQ(mode_difference(job.mode(), before), "") << "a job in the background took them";
    }

    std::string screen = job.read_screen(60);
    e = job.next_event(10);
    EXPECT_EQ(e.kind, Event::kExited) << e.describe();
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(mode_difference(job.mode(), before), "") << "the terminal was not given back";
    screen.erase(std::remove(screen.begin(), screen.end(), '\r'), screen.end());
    EXPECT_TRUE(screen == expected)
        << "the listing on the terminal is not whole: " << lines_of(screen).size() << " lines";
    EXPECT_EQ(job.errors(5), "");
  }
}

}  // namespace
}  // namespace faults
