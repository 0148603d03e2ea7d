// What DOS's own cd says after DIRSCAN.COM ends: the start drive current again in its start
// directory, another drive searched left where the search last was; a key waiting in the BIOS
// buffer stops the search before its first line and stays there.
#include <gtest/gtest.h>

#include "tests/dos/dosbox_session.h"
#include "tests/dos/hard_disk_image.h"
#include "tests/dos/linux_program.h"
#include "tests/e2e/fixtures.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"

namespace dos_test {
namespace {

using e2e::Node;
using e2e::NodeType;

Node dir(const char *path) { return {.path = path, .type = NodeType::kDirectory}; }
Node file(const char *path) { return {.path = path, .type = NodeType::kFile}; }

const e2e::Tree kC = {
    .name = "start_c",
    .nodes = {dir("DOS"), dir("DOS/OLD"), file("DOS/OLD/A.TXT"), file("DOS/B.TXT"), file("C.TXT")},
};
const e2e::Tree kD = {
    .name = "start_d",
    .nodes = {dir("OTHER"), dir("SUB"), dir("SUB/DEEP"), file("SUB/DEEP/D.TXT"), file("SUB/A.TXT")},
};

struct Case {
  const char *name;
  char start_drive;       // where the run starts: this drive, in start_dir
  const char *start_dir;  // "" for the root
  const char *d_dir;      // D:'s own directory before the run
  bool key;               // a key is waiting when the run starts
  const char *tail;
  int errorlevel;
  const char *out;
  const char *cd_after;    // `cd` on the start drive afterwards
  const char *d_cd_after;  // `cd` on D: afterwards
};

const Case kCases[] = {
    {"other_drive_keeps_the_start_path_it_searched", 'C', "DOS\\OLD", "OTHER", false,
     "D:\\SUB\\*.TXT", 0, "D:\\SUB\\A.TXT\r\nD:\\SUB\\DEEP\\D.TXT\r\n", "C:\\DOS\\OLD", "D:\\SUB"},
    {"other_drive_searched_from_its_root", 'C', "DOS", "OTHER", false, "D:*.TXT", 0,
     "D:\\SUB\\A.TXT\r\nD:\\SUB\\DEEP\\D.TXT\r\n", "C:\\DOS", "D:\\"},
    {"same_drive_back_in_start_directory", 'C', "DOS\\OLD", "", false, "*.TXT", 0,
     "C:\\C.TXT\r\nC:\\DOS\\B.TXT\r\nC:\\DOS\\OLD\\A.TXT\r\n", "C:\\DOS\\OLD", "D:\\"},
    {"start_on_the_searched_drive_below_its_root", 'D', "SUB\\DEEP", "", false, "\\*.TXT", 0,
     "D:\\SUB\\A.TXT\r\nD:\\SUB\\DEEP\\D.TXT\r\n", "D:\\SUB\\DEEP", "D:\\SUB\\DEEP"},
    {"no_match_back_in_start_directory", 'C', "DOS", "", false, "*.XYZ", 1, "", "C:\\DOS", "D:\\"},
    {"usage_back_in_start_directory", 'C', "DOS", "", false, "", 2, "Syntax: DIRSCAN filename\r\n",
     "C:\\DOS", "D:\\"},
    {"missing_path_back_in_start_directory", 'C', "DOS", "OTHER", false, "D:\\NOSUCH\\*.*", 2, "",
     "C:\\DOS", "D:\\OTHER"},
    // DOS takes A: as current even with nothing there: the program must go back to C:.
    {"drive_a_without_disk_back_on_start_drive", 'C', "DOS", "", false, "A:*.*", 2, "", "C:\\DOS",
     "D:\\"},
    {"unmounted_drive_back_on_start_drive", 'C', "DOS", "", false, "Q:*.*", 2, "", "C:\\DOS",
     "D:\\"},
    {"key_stops_before_the_first_line", 'C', "DOS", "", true, "*.TXT", 3, "", "C:\\DOS", "D:\\"},
    {"key_leaves_other_drive_where_it_stopped", 'C', "DOS\\OLD", "OTHER", true, "D:\\SUB\\D.TXT", 3,
     "", "C:\\DOS\\OLD", "D:\\SUB\\DEEP"},
};

TEST(DosStartState, DriveAndDirectoriesAfterTheRunAreWhatDosReports) {
  DOS_TEST_NEED_DOSBOX();
  support::TempDir fixtures;
  std::string c_dir = fixtures.path() + "/c", d_image = fixtures.path() + "/d.img";
  ASSERT_EQ(e2e::build_folder(kC, c_dir), "");
  ASSERT_EQ(build_hard_disk(kD, d_image), "");

  Session dos;
  dos.mount('C', Medium::kFolder, c_dir);
  dos.mount('D', Medium::kHardDisk, d_image);
  struct Steps {
    size_t run, cd, d_cd, key;
  };
  std::vector<Steps> steps;
  for (const Case &c : kCases) {
    dos.start_in(c.start_drive, c.start_dir);
    // D:'s own directory, set from the start drive, which stays current.
    if (*c.d_dir != 0) dos.command(std::string("cd D:\\") + c.d_dir);
    if (c.key) dos.capture("Y:\\DOSTOOL.COM PUSHKEY");
    Steps s;
    s.run = dos.dirscan_plain(c.tail);
    s.cd = dos.capture("cd");
    // Taken at once, so that no later step sees the key; errorlevel 1: it was still there.
    s.key = dos.capture("Y:\\DOSTOOL.COM TAKEKEY");
    dos.command("D:");
    s.d_cd = dos.capture("cd");
    steps.push_back(s);
  }
  ASSERT_EQ(dos.run(), "");

  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    const Outcome &run = dos.outcome(steps[i].run);
    EXPECT_EQ(run.errorlevel, c.errorlevel);
    EXPECT_EQ(run.out, c.out) << support::escape_lines(run.out);
    EXPECT_EQ(dos.outcome(steps[i].cd).out, std::string(c.cd_after) + "\r\n");
    EXPECT_EQ(dos.outcome(steps[i].d_cd).out, std::string(c.d_cd_after) + "\r\n");
    EXPECT_EQ(dos.outcome(steps[i].key).errorlevel, c.key ? 1 : 0)
        << (c.key ? "the key was taken from the buffer" : "a key appeared");
  }
}

}  // namespace
}  // namespace dos_test
