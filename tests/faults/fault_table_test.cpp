// The fault table: the dirscan program run end to end on trees built to break it. Each row is a
// tree, a command line and what a user must get: no crash, no hang, the exit status, the exact
// messages, and every match that can be reached still listed. The tree, and a folder beside it
// that the drive must never reach, are fingerprinted before and after every run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace faults {
namespace {

// Where a row's trees are: the drive's root, and a folder beside it that it must not reach.
struct Where {
  std::string root, outside;
};

std::string crlf(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += line + "\r\n";
  return out;
}

// "\D\D...\D", LEVELS of them.
std::string chain(int levels, const char *separator) {
  std::string path;
  for (int i = 0; i < levels; i++) path += std::string(separator) + "D";
  return path;
}

// D\D\...\D, LEVELS deep, with an X.TXT at every level.
void build_chain(const std::string &root, int levels) {
  std::string dir = root;
  for (int level = 0; level <= levels; level++, dir += "/D") make_file(dir + "/X.TXT");
}

// The X.TXT of every level a DOS path can name: 39 below the root, 78 characters.
void check_chain(const std::string &out, const Where &) {
  std::vector<std::string> expected;
  for (int level = 0; level <= 39; level++)
    expected.push_back("C:" + chain(level, "\\") + "\\X.TXT");
  EXPECT_EQ(out, crlf(expected));
}

struct Row {
  const char *name;
  std::function<void(const Where &)> build;
  std::vector<std::string> args;
  int status = 0;
  std::string err = "";  // exactly, lines ending in LF; @ROOT@ stands for the drive's folder
  // Exactly, when set; else CHECK judges the output.
  const char *out = nullptr;
  std::function<void(const std::string &out, const Where &)> check = nullptr;
  std::string start_in = "";      // host folder below the root the run starts in
  bool as_nobody = false;         // so that permissions hold (root reads everything)
  bool needs_device = false;      // the tree holds a device node
  const char *drive_d = nullptr;  // what drive D: maps to, below the drive's folder
  int deadline = 30;
};

const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      // Permissions: a folder with no permission at all, one that can be entered but not read,
      // one that can be read but not entered (its names are listed, its subfolder not reached).
      {.name = "folders_without_read_or_search_permission",
       .build =
           [](const Where &w) {
             make_file(w.root + "/A.TXT");
             make_file(w.root + "/LOCKED/IN.TXT");
             make_file(w.root + "/NOREAD/IN.TXT");
             make_file(w.root + "/NOSEARCH/IN.TXT");
             make_file(w.root + "/NOSEARCH/SUB/S.TXT");
             make_file(w.root + "/ZED/Z.TXT");
             chmod((w.root + "/LOCKED").c_str(), 0);
             chmod((w.root + "/NOREAD").c_str(), 0333);
             chmod((w.root + "/NOSEARCH").c_str(), 0666);
           },
       .args = {"*.*"},
       .status = 2,
       .err = "dirscan: C:\\LOCKED: access denied\n"
              "dirscan: C:\\NOREAD: access denied\n"
              "dirscan: C:\\NOSEARCH\\SUB: access denied\n",
       .out = "C:\\LOCKED\r\nC:\\NOREAD\r\nC:\\NOSEARCH\r\nC:\\ZED\r\nC:\\A.TXT\r\n"
              "C:\\NOSEARCH\\.\r\nC:\\NOSEARCH\\..\r\nC:\\NOSEARCH\\SUB\r\nC:\\NOSEARCH\\IN.TXT\r\n"
              "C:\\ZED\\.\r\nC:\\ZED\\..\r\nC:\\ZED\\Z.TXT\r\n",
       .as_nobody = true},
      {.name = "start_directory_without_permission",
       .build =
           [](const Where &w) {
             make_file(w.root + "/LOCKED/IN.TXT");
             chmod((w.root + "/LOCKED").c_str(), 0);
           },
       .args = {"\\LOCKED\\*.*"},
       .status = 2,
       .err = "dirscan: C:\\LOCKED\\: access denied\n",
       .out = "",
       .as_nobody = true},
      // Links that loop: each is listed once, as what it is, and never entered.
      {.name = "link_loops",
       .build =
           [](const Where &w) {
             make_link(w.root + "/LOOP", ".");
             make_link(w.root + "/SELF", "SELF");
             make_file(w.root + "/SUB/DEEP/X.TXT");
             make_link(w.root + "/SUB/BACK", "..");
             make_link(w.root + "/SUB/DEEP/UP", "../..");
           },
       .args = {"*.*"},
       .out = "C:\\LOOP\r\nC:\\SUB\r\nC:\\SELF\r\n"
              "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\BACK\r\nC:\\SUB\\DEEP\r\n"
              "C:\\SUB\\DEEP\\.\r\nC:\\SUB\\DEEP\\..\r\nC:\\SUB\\DEEP\\UP\r\nC:\\SUB\\DEEP\\X."
              "TXT\r\n"},
      // Links out of the drive, absolute and relative, to a folder and to a file: listed by
      // their own names, never entered.
      {.name = "links_out_of_the_drive_root",
       .build =
           [](const Where &w) {
             make_link(w.root + "/OUT", w.outside);
             make_link(w.root + "/REL", "../outside");
             make_link(w.root + "/SUB/UP2", "../../outside");
             make_link(w.root + "/SECRET.TXT", "../outside/OUTSIDE.TXT");
             make_link(w.root + "/DANGLING", "/nonexistent/dirscan");
           },
       .args = {"*.*"},
       .out = "C:\\OUT\r\nC:\\REL\r\nC:\\SUB\r\nC:\\DANGLING\r\nC:\\SECRET.TXT\r\n"
              "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\UP2\r\n"},
      {.name = "start_through_a_link_out_of_the_drive",
       .build = [](const Where &w) { make_link(w.root + "/OUT", w.outside); },
       .args = {"\\OUT\\*.*"},
       .status = 2,
       .err = "dirscan: C:\\OUT\\: path not found\n",
       .out = ""},
      // ".." never climbs above the root, however often and from wherever it is given.
      {.name = "dot_dot_at_the_root_stays_there",
       .build = [](const Where &w) { make_file(w.root + "/SUB/IN.TXT"); },
       .args = {"..\\..\\..\\*.TXT"},
       .out = "C:\\SUB\\IN.TXT\r\n"},
      {.name = "dot_dot_from_below_stops_at_the_root",
       .build = [](const Where &w) { make_file(w.root + "/SUB/IN.TXT"); },
       .args = {"..\\..\\..\\..\\SUB\\..\\..\\*.TXT"},
       .out = "C:\\SUB\\IN.TXT\r\n",
       .start_in = "SUB"},
      // 200 levels: the walk lists every level a DOS path can name (39 below the root, 78
      // characters), says once that the next is too long, and goes on.
      {.name = "tree_200_levels_deep",
       .build = [](const Where &w) { build_chain(w.root, 200); },
       .args = {"X.TXT"},
       .status = 2,
       .err = "dirscan: C:" + chain(40, "\\") + ": path too long\n",
       .check = check_chain},
      // Started deeper than a DOS path reaches: without a path part the walk starts at the
      // root all the same.
      {.name = "started_100_levels_down",
       .build = [](const Where &w) { build_chain(w.root, 100); },
       .args = {"X.TXT"},
       .status = 2,
       .err = "dirscan: C:" + chain(40, "\\") + ": path too long\n",
       .check = check_chain,
       .start_in = chain(100, "/").substr(1)},
      // 100,000 entries in one folder, half of them needing an alias: every one listed once.
      {.name = "folder_of_100000_entries",
       .build =
           [](const Where &w) {
             make_files(w.root + "/BIG", "F%06d.TXT", 50000);
             make_files(w.root + "/BIG", "file_number_%06d.text", 50000);
           },
       .args = {"*.*"},
       .check =
           [](const std::string &out, const Where &) {
             std::vector<std::string> lines = lines_of(out);
             ASSERT_EQ(lines.size(), 100003u);
             EXPECT_EQ(lines[0], "C:\\BIG");
             EXPECT_EQ(lines[1], "C:\\BIG\\.");
             EXPECT_EQ(lines[2], "C:\\BIG\\..");
             std::set<std::string> unique(lines.begin(), lines.end());
             EXPECT_EQ(unique.size(), lines.size()) << "a DOS name was given twice";
             char name[32];
             for (int i = 0; i < 50000; i += 997) {
               snprintf(name, sizeof name, "C:\\BIG\\F%06d.TXT", i);
               EXPECT_EQ(unique.count(name), 1u) << name;
             }
             size_t aliases = size_t(std::count_if(lines.begin(), lines.end(), [](auto &l) {
               return l.find('~') != std::string::npos && l.size() > 7 && l.back() == 'X';
             }));
             EXPECT_EQ(aliases, 50000u) << "every long name has an alias ending in .TEX";
           },
       .deadline = 120},
      // Every byte from 01h to FFh but the slash, in a file name and in a folder name: each is
      // listed once, each folder is entered by its DOS name, and no control byte reaches the
      // output raw.
      {.name = "names_holding_every_byte",
       .build =
           [](const Where &w) {
             for (int b = 1; b < 256; b++) {
               if (b == '/') continue;
               std::string byte(1, char(b));
               make_file(w.root + "/X" + byte + "Y");
               make_file(w.root + "/D" + byte + "/IN.TXT");
             }
           },
       .args = {"*.*"},
       .check =
           [](const std::string &out, const Where &) {
             std::vector<std::string> lines = lines_of(out);
             EXPECT_EQ(lines.size(), 254u * 2 + 254u * 3);
             std::set<std::string> unique(lines.begin(), lines.end());
             EXPECT_EQ(unique.size(), lines.size()) << "a DOS name was given twice";
             // Each folder's own line, then its IN.TXT below it.
             size_t top = 0, entered = 0;
             for (const std::string &line : lines) {
               if (line.find('\\', 3) != std::string::npos) continue;
               top++;
               entered += unique.count(line + "\\IN.TXT");
             }
             EXPECT_EQ(top, 254u * 2);
             EXPECT_EQ(entered, 254u) << "a folder was not entered by its DOS name";
             for (unsigned char c : out)
               if (c < 0x20 && c != '\r' && c != '\n')
                 ADD_FAILURE() << "raw control byte " << int(c);
             // Every byte above 7Fh came out as a whole UTF-8 character.
             for (size_t i = 0; i < out.size();) {
               unsigned char c = static_cast<unsigned char>(out[i]);
               size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
               ASSERT_NE(n, 0u) << "byte " << int(c) << " at " << i << " is not UTF-8";
               for (size_t k = 1; k < n; k++)
                 ASSERT_EQ(static_cast<unsigned char>(out[i + k]) & 0xC0, 0x80) << "at " << i;
               i += n;
             }
           }},
      // A FIFO, a socket and a device in the tree: listed (as system entries), never opened.
      {.name = "fifo_and_socket_in_the_tree",
       .build =
           [](const Where &w) {
             make_fifo(w.root + "/PIPE");
             make_socket(w.root + "/SOCK");
             make_link(w.root + "/TOPIPE", "PIPE");
             make_fifo(w.root + "/SUB/PIPE2");
           },
       .args = {"*.*"},
       .out = "C:\\SUB\r\nC:\\PIPE\r\nC:\\SOCK\r\nC:\\TOPIPE\r\n"
              "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\PIPE2\r\n"},
      {.name = "device_in_the_tree",
       .build =
           [](const Where &w) {
             make_null_device(w.root + "/NULLDEV");
             make_link(w.root + "/TODEV", "NULLDEV");
             make_null_device(w.root + "/SUB/NULL2");
           },
       .args = {"*.*"},
       .out = "C:\\SUB\r\nC:\\NULLDEV\r\nC:\\TODEV\r\n"
              "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\NULL2\r\n",
       .needs_device = true},
      {.name = "start_directory_a_fifo",
       .build = [](const Where &w) { make_fifo(w.root + "/PIPE"); },
       .args = {"\\PIPE\\*.*"},
       .status = 2,
       .err = "dirscan: C:\\PIPE\\: path not found\n",
       .out = ""},
      {.name = "start_directory_a_device",
       .build = [](const Where &w) { make_null_device(w.root + "/NULLDEV"); },
       .args = {"\\NULLDEV\\*.*"},
       .status = 2,
       .err = "dirscan: C:\\NULLDEV\\: path not found\n",
       .out = "",
       .needs_device = true},
      // A drive mapped to a FIFO or a device is refused before anything is opened.
      {.name = "drive_mapped_to_a_fifo",
       .build = [](const Where &w) { make_fifo(w.root + "/PIPE"); },
       .args = {"D:*.*"},
       .status = 2,
       .err = "dirscan: D: @ROOT@/PIPE: not a folder or a disk image\n",
       .out = "",
       .drive_d = "PIPE"},
      {.name = "drive_mapped_to_a_device",
       .build = [](const Where &w) { make_null_device(w.root + "/NULLDEV"); },
       .args = {"D:*.*"},
       .status = 2,
       .err = "dirscan: D: @ROOT@/NULLDEV: not a folder or a disk image\n",
       .out = "",
       .needs_device = true,
       .drive_d = "NULLDEV"},
  };
  return table;
}

class FaultTable : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultTable, Row) {
  const Row &row = rows()[GetParam()];
  SCOPED_TRACE(row.name);
  if (row.as_nobody && !support::can_run_as_nobody()) {
    if (geteuid() == 0) GTEST_SKIP() << "root without a user nobody: root reads every folder";
  }
  const bool as_nobody = row.as_nobody && geteuid() == 0;
  support::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  Where w{temp.path() + "/drive", temp.path() + "/outside"};
  make_dir(w.root);
  if (row.needs_device && !can_make_devices(w.root))
    GTEST_SKIP() << "this process may not make a device node (it needs root, outside a container)";
  make_file(w.outside + "/OUTSIDE.TXT", "never listed");
  make_file(w.outside + "/INSIDE/DEEPER.TXT");
  row.build(w);

  support::Command request;
  request.argv = {DIRSCAN_BINARY};
  request.argv.insert(request.argv.end(), row.args.begin(), row.args.end());
  request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + w.root};
  if (row.drive_d != nullptr)
    request.env.push_back("DIRSCAN_DRIVE_D=" + w.root + "/" + row.drive_d);
  request.cwd = row.start_in.empty() ? w.root : w.root + "/" + row.start_in;
  request.timeout_seconds = row.deadline;
  request.as_nobody = as_nobody;

  std::vector<std::string> before = fingerprint(temp.path());
  support::RunResult r = support::run_program(request);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timed_out) << "still running at the deadline";
  ASSERT_FALSE(r.flooded) << "wrote without end";
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, row.status) << r.err;
  std::string err = row.err;
  if (size_t at = err.find("@ROOT@"); at != std::string::npos) err.replace(at, 6, w.root);
  EXPECT_EQ(r.err, err);
  if (row.out != nullptr) {
    EXPECT_EQ(r.out, row.out) << "standard output:\n" << support::escape_lines(r.out);
  }
  if (row.check) row.check(r.out, w);
  EXPECT_EQ(r.out.find("OUTSIDE"), std::string::npos) << "the walk left the drive";
  EXPECT_EQ(r.out.find("DEEPER"), std::string::npos) << "the walk left the drive";
  EXPECT_EQ(first_difference(before, fingerprint(temp.path())), "") << "the run wrote";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return std::string(rows()[info.param].name);
                         });

}  // namespace
}  // namespace faults
