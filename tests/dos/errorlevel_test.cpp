// The exit status as a batch file sees it (`if errorlevel` after a plain run), against the same
// table as the Linux program's exit status on the same folder; and the one refusal only DOS
// has, too little memory for the search's stack.
#include <gtest/gtest.h>

#include "tests/dos/dosbox_session.h"
#include "tests/dos/linux_program.h"
#include "tests/e2e/fixtures.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"

namespace dos_test {
namespace {

const e2e::Tree kTree = {
    .name = "errorlevels",
    .nodes = {{.path = "SUB", .type = e2e::NodeType::kDirectory},
              {.path = "SUB/A.TXT"},
              {.path = "B.TXT"}},
};

struct Case {
  const char *name;
  std::vector<std::string> args;
  bool key;  // a key waits in the BIOS buffer when the program starts
  int errorlevel;
};

const Case kCases[] = {
    {"matches", {"*.TXT"}, false, 0},
    {"no_match", {"*.XYZ"}, false, 1},
    {"usage", {}, false, 2},
    {"missing_path", {"\\NOSUCH\\*.*"}, false, 2},
    {"invalid_drive", {"Q:*.*"}, false, 2},
    {"invalid_file_specification", {"C:/SUB/*.TXT"}, false, 2},
    {"key_stop", {"*.TXT"}, true, 3},
};

// Under 64 KiB the stack the search needs would lie partly outside the program's memory:
// DOSBox still starts a .COM with SP at FFFEh, a real DOS lower down.
TEST(DosErrorlevel, TooLittleMemoryRefusedBeforeAnything) {
  DOS_TEST_NEED_DOSBOX();
  support::TempDir fixtures;
  std::string folder = fixtures.path() + "/c";
  ASSERT_EQ(e2e::build_folder(kTree, folder), "");
  struct MemoryCase {
    int kib;  // memory left free for the program; 0: all there is
    bool refused;
  };
  const MemoryCase cases[] = {{0, false}, {100, false}, {60, true}, {36, true}};
  Session dos;
  dos.mount('C', Medium::kFolder, folder);
  std::vector<size_t> steps, cds;
  for (const MemoryCase &c : cases) {
    dos.start_in('C', "SUB");
    steps.push_back(dos.dirscan_in_memory(c.kib, "*.TXT"));
    cds.push_back(dos.capture("cd"));
  }
  ASSERT_EQ(dos.run(), "");
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(std::to_string(cases[i].kib) + " KiB");
    const Outcome &run = dos.outcome(steps[i]);
    if (cases[i].refused) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "dirscan: not enough memory\r\n");
      EXPECT_EQ(run.errorlevel, 2);
    } else {
      EXPECT_EQ(run.out, "C:\\B.TXT\r\nC:\\SUB\\A.TXT\r\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.errorlevel, 0);
    }
    EXPECT_EQ(dos.outcome(cds[i]).out, "C:\\SUB\r\n");
  }
}

TEST(DosErrorlevel, BatchFileSeesTheExitStatusTable) {
  DOS_TEST_NEED_DOSBOX();
  support::TempDir fixtures;
  std::string folder = fixtures.path() + "/c";
  ASSERT_EQ(e2e::build_folder(kTree, folder), "");

  Session dos;
  dos.mount('C', Medium::kFolder, folder);
  std::vector<size_t> steps;
  for (const Case &c : kCases) {
    dos.start_in('C');
    if (c.key) dos.capture("Y:\\DOSTOOL.COM PUSHKEY");
    steps.push_back(dos.dirscan_plain(tail_from_args(c.args)));
    if (c.key) dos.capture("Y:\\DOSTOOL.COM TAKEKEY");
  }
  ASSERT_EQ(dos.run(), "");

  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos.outcome(steps[i]).errorlevel, c.errorlevel)
        << support::escape_lines(dos.outcome(steps[i]).out);
    // The Linux program has no keyboard here (no terminal), so it cannot be stopped by a key.
    if (c.key) continue;
    support::RunResult linux_run = run_linux(c.args, {{'C', folder}}, folder);
    ASSERT_TRUE(linux_run.exited) << linux_run.failure;
    EXPECT_EQ(linux_run.status, c.errorlevel);
  }
}

}  // namespace
}  // namespace dos_test
