// Faults around the run rather than in the tree: standard output into a pipe whose reader goes
// away, standard output on a full device, and folders removed or replaced while the walk is in
// the middle of them. A reader that stops reading holds the program inside its second flush
// (the first fills the pipe, grown to take a whole write), which the long listing puts in the
// middle of one folder, so each fault lands at a known point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace faults {
namespace {

using support::Command;
using support::Ending;
using support::kClosed;
using support::kNull;
using support::Pipe;
using support::read_some;
using support::read_to_end;
using support::start;
using support::wait_for;

std::string lower(std::string text) {
  for (char &c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

Command dirscan_on(const std::string &root, const std::vector<std::string> &args) {
  Command c;
  c.argv = {DIRSCAN_BINARY};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + root};
  c.cwd = root;
  return c;
}

// The reader reads a little and goes away: the program ends at once, quietly, by SIGPIPE.
TEST(ClosedPipe, ReaderGoneEndsTheRunQuietly) {
  support::TempDir temp;
  make_long_listing(temp.path());
  Pipe out, err;
  std::string why;
  pid_t pid = start(dirscan_on(temp.path(), {"*.*"}), -1, out.write, err.write, why);
  ASSERT_GT(pid, 0) << why;
  out.close_write();
  err.close_write();
  EXPECT_EQ(read_some(out.read, 20).substr(0, 6), "C:\\A\r\n");
  out.close_read();
  Ending end = wait_for(pid, 20);
  EXPECT_TRUE(!end.exited && end.signal == SIGPIPE) << end.describe();
  EXPECT_EQ(read_to_end(err.read, 5), "");
}

// Through a shell, as a user types it, beside find on the same tree: the status the shell
// reports is find's. A caller that ignores SIGPIPE gets a message and status 2 instead, as
// find then gives a message and its own failure status.
TEST(ClosedPipe, HeadOfAPipeline) {
  support::TempDir temp;
  make_long_listing(temp.path());
  struct Case {
    const char *what;
    std::string pipeline;  // $0 is dirscan, $1 the tree
    std::string out, err;
  };
  const std::string report = "; echo \"status ${PIPESTATUS[0]}\" >&2";
  const Case cases[] = {
      {"dirscan", "\"$0\" '*.*' | head -1" + report, "C:\\A\r\n", "status 141\n"},
      {"find, the witness", "find \"$1\" | head -1 >/dev/null" + report, "", "status 141\n"},
      {"SIGPIPE ignored by the caller", "trap '' PIPE; \"$0\" '*.*' | head -1" + report,
       "C:\\A\r\n", "dirscan: standard output: broken pipe\nstatus 2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::Command request;
    request.argv = {"/bin/bash", "-c", c.pipeline, DIRSCAN_BINARY, temp.path()};
    request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + temp.path()};
    request.cwd = temp.path();
    request.timeout_seconds = 20;
    support::RunResult r = support::run_program(request);
    ASSERT_TRUE(r.exited) << r.failure;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A full device, or no standard output at all: one message, whether the output fills the buffer
// in the middle of the walk or is written at the end; nothing to write is no error.
TEST(FullDevice, OneMessageAndStatus2) {
  struct Case {
    const char *what;
    bool long_listing;
    std::vector<std::string> args;
    int status;
    const char *err;      // compared in lower case: the system's words may begin with a capital
    bool closed = false;  // standard output closed instead of /dev/full
  };
  const char *const full = "dirscan: standard output: no space left on device\n";
  const Case cases[] = {
      {"output flushed in the middle of the walk", true, {"*.*"}, 2, full},
      {"output written at the end", false, {"*.*"}, 2, full},
      {"the usage text", false, {}, 2, full},
      {"the help", false, {"--help"}, 2, full},
      {"the version", false, {"--version"}, 2, full},
      {"nothing to write", false, {"NOTHERE.TXT"}, 1, ""},
      {"standard output closed",
       true,
       {"*.*"},
       2,
       "dirscan: standard output: bad file descriptor\n",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir temp;
    if (c.long_listing) {
      make_long_listing(temp.path());
    } else {
      make_file(temp.path() + "/A.TXT");
    }
    int device = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0) << "no /dev/full";
    Pipe err;
    std::string why;
    pid_t pid =
        start(dirscan_on(temp.path(), c.args), kNull, c.closed ? kClosed : device, err.write, why);
    close(device);
    ASSERT_GT(pid, 0) << why;
    err.close_write();
    std::string message = read_to_end(err.read, 20);
    Ending end = wait_for(pid, 20);
    EXPECT_TRUE(end.exited && end.status == c.status) << end.describe();
    EXPECT_EQ(lower(message), c.err);
  }
}

// A file that may grow no further (a size limit stops it as a full disk would), written past
// the buffer's first fill: with SIGXFSZ ignored, one message and status 2; at its default the
// signal ends the run, as it ends any program. Either way the file holds what it held before,
// then the listing's first bytes up to the limit, in order, and nothing else.
TEST(FileSizeLimit, TheListingUpToTheLimitThenTheEnd) {
  support::TempDir temp;
  make_long_listing(temp.path());
  support::RunResult whole = support::run_program(dirscan_on(temp.path(), {"*.*"}));
  ASSERT_TRUE(whole.exited && whole.status == 0) << whole.problem();
  constexpr size_t kLimit = 100 * 1024;  // ulimit -f 100
  ASSERT_GT(whole.out.size(), 2 * kLimit);
  struct Case {
    const char *what;
    std::string shell;  // $0 is dirscan, $1 the file
    size_t held;        // bytes in the file before
    std::string err;    // in lower case
  };
  const std::string limit = "ulimit -c 0; ulimit -f 100; ";
  const std::string report = "; echo \"status $?\" >&2";
  const std::string too_large = "dirscan: standard output: file too large\nstatus 2\n";
  const Case cases[] = {
      {"SIGXFSZ ignored, a new file", "trap '' XFSZ; " + limit + "\"$0\" '*.*' >\"$1\"" + report, 0,
       too_large},
      {"SIGXFSZ ignored, appended to", "trap '' XFSZ; " + limit + "\"$0\" '*.*' >>\"$1\"" + report,
       1000, too_large},
      {"SIGXFSZ at its default", limit + "\"$0\" '*.*' >\"$1\" 2>/dev/null" + report, 0,
       "status 153\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = temp.path() + "/../limited.txt";
    make_file(file, std::string(c.held, 'h'));
    support::Command request;
    request.argv = {"/bin/bash", "-c", c.shell, DIRSCAN_BINARY, file};
    request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + temp.path()};
    request.cwd = temp.path();
    request.timeout_seconds = 20;
    support::RunResult r = support::run_program(request);
    ASSERT_TRUE(r.exited) << r.problem();
    EXPECT_EQ(r.status, 0);
    // bash may name the signal before the status line.
    const std::string err = lower(r.err);
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), c.err.size())), c.err) << r.err;
    const std::string written = support::read_file(file);
    EXPECT_TRUE(written == std::string(c.held, 'h') + whole.out.substr(0, kLimit - c.held))
        << written.size() << " bytes written, " << kLimit << " expected";
  }
}

// Folders removed or replaced while the walk is inside the long folder, after it has listed it:
// what is gone is named once, everything else is still listed, nothing outside is reached.
TEST(ChangedUnderTheWalk, RemovedAndReplacedFolders) {
  struct Case {
    const char *what;
    std::function<void(const std::string &root, const std::string &outside)> change;
    std::string err;
    const char *absent;  // a line that can no longer be there
    bool zed_kept;       // ZED is untouched, and so still listed
  };
  const std::string gone = std::string(kLongFolderDos);
  const Case cases[] = {
      {"the folder being listed, removed with all in it",
       [](const std::string &root, const std::string &) {
         std::filesystem::remove_all(root + "/" + kLongFolderHost);
       },
       "dirscan: " + gone + "\\SUB: path not found\n", "\\SUB\\IN.TXT", true},
      {"a folder not reached yet, removed",
       [](const std::string &root, const std::string &) {
         std::filesystem::remove_all(root + "/ZED");
       },
       "dirscan: C:\\ZED: path not found\n", "C:\\ZED\\Z.TXT", false},
      {"a folder not reached yet, replaced by a file",
       [](const std::string &root, const std::string &) {
         std::filesystem::remove_all(root + "/ZED");
         make_file(root + "/ZED");
       },
       "dirscan: C:\\ZED: path not found\n", "C:\\ZED\\Z.TXT", false},
      {"a folder not reached yet, replaced by a link out of the drive",
       [](const std::string &root, const std::string &outside) {
         std::filesystem::remove_all(root + "/ZED");
         make_link(root + "/ZED", outside);
       },
       "dirscan: C:\\ZED: path not found\n", "C:\\ZED\\OUTSIDE.TXT", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::TempDir temp;
    std::string root = temp.path() + "/drive", outside = temp.path() + "/outside";
    make_long_listing(root);
    make_file(outside + "/OUTSIDE.TXT");
    Pipe out, err;
    std::string why;
    pid_t pid = start(dirscan_on(root, {"*.*"}), -1, out.write, err.write, why);
    ASSERT_GT(pid, 0) << why;
    out.close_write();
    err.close_write();
    // The first bytes come with the first flush, in the middle of the long folder's matches;
    // the program waits in the next one until the pipe is read.
    std::string listing = read_some(out.read, 20);
    ASSERT_FALSE(listing.empty()) << "no output";
    c.change(root, outside);
    listing += read_to_end(out.read, 30);
    Ending end = wait_for(pid, 20);
    EXPECT_TRUE(end.exited && end.status == 2) << end.describe();
    EXPECT_EQ(read_to_end(err.read, 5), c.err);

    std::vector<std::string> lines = lines_of(listing);
    size_t in_long_folder = 0;
    for (const std::string &line : lines)
      in_long_folder += line.compare(0, gone.size() + 2, gone + "\\F") == 0;
    EXPECT_EQ(in_long_folder, size_t(kLongFolderFiles)) << "every file listed before the change";
    EXPECT_EQ(listing.find(c.absent), std::string::npos);
    EXPECT_EQ(listing.find("OUTSIDE"), std::string::npos) << "the walk left the drive";
    EXPECT_NE(listing.find("C:\\A\\A.TXT\r\n"), std::string::npos);
    if (c.zed_kept) {
      EXPECT_NE(listing.find("C:\\ZED\\Z.TXT\r\n"), std::string::npos) << "the walk went on";
    }
  }
}

}  // namespace
}  // namespace faults
