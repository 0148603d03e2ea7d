// A copy that starts but reads drives wrongly, or a stale binary, fails here as well as one that
// does not start at all: the lines are compared byte for byte, CR LF included.
#include "tests/install/installed_program.h"

#include <gtest/gtest.h>

#include "tests/install/run_program.h"

namespace install_test {

namespace {

// Matches at three depths; lower-case host names must come out in capitals, and the .TXT files
// must not match.
void make_small_tree(const std::filesystem::path &root) {
  make_file(root / "COMMAND.COM", "x");
  make_file(root / "readme.txt", "x");
  make_file(root / "games" / "pac.com", "x");
  make_file(root / "TOOLS" / "EDIT.COM", "x");
  make_file(root / "TOOLS" / "notes.txt", "x");
  make_file(root / "TOOLS" / "OLD" / "X.COM", "x");
}

}  // namespace

void expect_program_works(const std::string &program) {
  Outcome version = run_program({program, "--version"});
  EXPECT_EQ(version.out, "dirscan " DIRSCAN_VERSION "\n")
      << describe({program, "--version"}, version);
  EXPECT_EQ(version.status, 0);

  support::TempDir tree;
  make_small_tree(tree.path());
  std::string drive = "DIRSCAN_DRIVE_C=" + tree.path();
  struct Case {
    const char *spec, *out;
    int status;
  };
  const Case cases[] = {
      {"C:\\*.COM",
       "C:\\COMMAND.COM\r\n"
       "C:\\GAMES\\PAC.COM\r\n"
       "C:\\TOOLS\\EDIT.COM\r\n"
       "C:\\TOOLS\\OLD\\X.COM\r\n",
       0},
      {"C:\\TOOLS\\OLD\\*.*",
       "C:\\TOOLS\\OLD\\.\r\nC:\\TOOLS\\OLD\\..\r\nC:\\TOOLS\\OLD\\X.COM\r\n", 0},
      {"C:\\*.EXE", "", 1},
      {"C:\\NOSUCH\\*.*", "", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    Outcome run = run_program({program, c.spec}, {drive});
    EXPECT_EQ(run.out, c.out) << describe({program, c.spec}, run);
    EXPECT_EQ(run.status, c.status) << describe({program, c.spec}, run);
  }
}

}  // namespace install_test
