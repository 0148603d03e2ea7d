// Runs every case of the table on every volume kind it names, as a user runs the program: its
// own drives, a clean environment, no standard input, a deadline. A case on a tree with a locked
// folder runs as user nobody, since root reads every folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/e2e/cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace e2e {
namespace {

struct Param {
  size_t index;
  Kind kind;
};

std::vector<Param> every_run() {
  std::vector<Param> runs;
  for (size_t i = 0; i < cases().size(); i++)
    for (Kind kind : kEveryKind)
      if ((cases()[i].kinds & kind) != 0) runs.push_back({i, kind});
  return runs;
}

bool has_locked_folder(const Tree &tree) {
  return std::any_of(tree.nodes.begin(), tree.nodes.end(),
                     [](const Node &node) { return (node.flags & kNoAccess) != 0; });
}

std::string host_path(const char *dos_dir) {
  std::string path = dos_dir;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string describe(const Case &c, Kind kind) {
  std::ostringstream text;
  text << c.name << " on " << kind_name(kind) << ": dirscan";
  for (const auto &arg : c.args) text << " [" << support::escape_bytes(arg) << "]";
  text << "; C: " << c.tree->name;
  for (const auto &drive : c.more_drives) text << ", " << drive.letter << ": " << drive.tree->name;
  if (c.start_dir != nullptr) text << "; starts in C:\\" << c.start_dir;
  return text.str();
}

// Size, change time and modification time: any write moves the change time, and nothing a
// program can call sets it back.
std::string file_stamp(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  std::ostringstream stamp;
  stamp << st.st_size << " c" << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec << " m"
        << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  return stamp.str();
}

// Whether every folder from the root down to PATH lets others pass.
bool everyone_may_enter(const std::string &path) {
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

class EndToEnd : public ::testing::TestWithParam<Param> {};

TEST_P(EndToEnd, Case) {
  const Case &c = cases()[GetParam().index];
  const Kind kind = GetParam().kind;
  SCOPED_TRACE(describe(c, kind));

  bool unprivileged = has_locked_folder(*c.tree);
  if (unprivileged && geteuid() == 0 && !support::can_run_as_nobody())
    GTEST_SKIP() << "running as root without a user nobody to drop to: root reads every folder";
  const bool as_nobody = unprivileged && geteuid() == 0;

  support::TempDir temp;
  ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
  std::vector<DriveMapping> drives = {{'C', c.tree}};
  drives.insert(drives.end(), c.more_drives.begin(), c.more_drives.end());

  support::Command request;
  request.env = {"PATH=/usr/bin:/bin"};
  std::vector<std::string> images;
  std::string c_root;
  for (const DriveMapping &drive : drives) {
    std::string where = temp.path() + "/drive_" + static_cast<char>(tolower(drive.letter));
    std::string why;
    if (kind == kFolder) {
      why = build_folder(*drive.tree, where);
    } else {
      where += ".img";
      why = build_image(*drive.tree, where, kind);
      images.push_back(where);
    }
    ASSERT_EQ(why, "") << "building tree " << drive.tree->name << " as " << kind_name(kind);
    if (drive.letter == 'C') c_root = where;
    // A folder C: is the current folder unless the case maps it; an image always needs a mapping.
    if (drive.letter != 'C' || kind != kFolder || c.start_dir != nullptr)
      request.env.push_back(std::string("DIRSCAN_DRIVE_") + drive.letter + "=" + where);
  }

  if (kind == kFolder) {
    request.cwd = c_root;
    if (c.start_dir != nullptr && *c.start_dir != 0) request.cwd += "/" + host_path(c.start_dir);
  } else {
    ASSERT_TRUE(c.start_dir == nullptr || *c.start_dir == 0)
        << "the table is wrong: only a folder can start below its root";
    request.cwd = temp.path() + "/outside";
    ASSERT_EQ(mkdir(request.cwd.c_str(), 0755), 0);
  }

  std::string program = DIRSCAN_BINARY;
  if (as_nobody && !everyone_may_enter(temp.path()))
    GTEST_SKIP() << temp.path() << " lies below a folder user nobody cannot enter (TMPDIR?)";
  request.argv = {program};
  request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
  request.as_nobody = as_nobody;

  std::vector<std::string> images_before;
  for (const auto &image : images) images_before.push_back(file_stamp(image));

  support::RunResult result = support::run_program(request);
  ASSERT_EQ(result.failure, "") << "could not run " << program;
  ASSERT_FALSE(result.timed_out) << "still running at the deadline (an endless walk?); output so "
                                    "far:\n"
                                 << support::escape_lines(result.out.substr(0, 2000));
  ASSERT_FALSE(result.flooded) << "wrote far more than any case expects (an endless walk?)";
  ASSERT_TRUE(result.exited) << "died of signal " << result.signal << "; standard error:\n"
                             << support::escape_lines(result.err);

  EXPECT_TRUE(result.out == c.out) << "standard output\n  actual:\n"
                                   << support::escape_lines(result.out) << "  expected:\n"
                                   << support::escape_lines(c.out);
  EXPECT_EQ(result.status, c.status) << "exit status; standard error:\n"
                                     << support::escape_lines(result.err);
  std::string err = result.err;
  for (size_t at = err.find("\r\n"); at != std::string::npos; at = err.find("\r\n", at))
    err.erase(at, 1);
  if (c.err_match == ErrMatch::kExact) {
    EXPECT_TRUE(err == c.err) << "standard error\n  actual:\n"
                              << support::escape_lines(result.err) << "  expected:\n"
                              << support::escape_lines(c.err);
  } else {
    EXPECT_NE(err.find(c.err), std::string::npos)
        << "standard error\n  actual:\n"
        << support::escape_lines(result.err) << "  expected to hold:\n"
        << support::escape_lines(c.err);
  }
  // The program only reads: an image it searched was never written to.
  for (size_t i = 0; i < images.size(); i++)
    EXPECT_EQ(file_stamp(images[i]), images_before[i]) << images[i] << " was written to";
}

// The table's own promises to other runners: every kind a case names can hold its trees, and
// only a folder starts below its root on Linux.
TEST(CaseTable, EveryKindNamedCanHoldTheTrees) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.tree, nullptr);
    if (c.tree == nullptr) continue;
    for (Kind kind : kEveryKind) {
      if (((c.kinds | c.dos_kinds) & kind) == 0) continue;
      SCOPED_TRACE(kind_name(kind));
      EXPECT_EQ(check_tree(*c.tree, kind), "");
      for (const DriveMapping &drive : c.more_drives) EXPECT_EQ(check_tree(*drive.tree, kind), "");
    }
    if (c.start_dir != nullptr && *c.start_dir != 0) {
      EXPECT_EQ(c.kinds & kImages, 0u) << "only a folder can start below its root";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, ::testing::ValuesIn(every_run()),
                         [](const ::testing::TestParamInfo<Param> &info) {
                           return std::string(cases()[info.param.index].name) + "_" +
                                  kind_name(info.param.kind);
                         });

}  // namespace
}  // namespace e2e
