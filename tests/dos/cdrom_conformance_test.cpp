// DIRSCAN.COM under DOSBox on CD-ROM images (imgmount -t iso) against the Linux program on the
// same files, one session for the table: a level-1 image with a hidden file, the same with
// Joliet and Rock Ridge names, and a hybrid image with a partition table. Names as mastered
// for DOS only: the emulator's own reading of longer ones is a departure of its own.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/dos/dos_differences.h"
#include "tests/dos/dosbox_session.h"
#include "tests/dos/linux_program.h"
#include "tests/e2e/fixtures.h"
#include "tests/iso/cd_image_builder.h"

namespace dos_test {
namespace {

using iso_test::Item;

const std::vector<Item> kTree = {
    {.path = "README.TXT", .content = "hello\n"},
    {.path = "NOEXT"},
    {.path = "HIDDEN.TXT", .hidden = true},
    {.path = "GAME.EXE"},
    {.path = "EMPTY", .directory = true},
    {.path = "lowdir", .directory = true},
    {.path = "lowdir/q.txt"},
    {.path = "SUBDIR", .directory = true},
    {.path = "SUBDIR/INNER.TXT"},
    {.path = "SUBDIR/SETUP.EXE"},
    {.path = "SUBDIR/DEEP", .directory = true},
    {.path = "SUBDIR/DEEP/X.COM"},
    {.path = "SUBDIR/DEEP/L4", .directory = true},
    {.path = "SUBDIR/DEEP/L4/GAME.EXE"},
};

struct Case {
  std::vector<std::string> args;
  int status;
};

const Case kCases[] = {
    {{"D:*.*"}, 0},
    {{"E:*.*"}, 0},
    {{"F:*.*"}, 0},
    {{"D:*"}, 0},
    {{"D:*.EXE"}, 0},
    {{"e:*.exe"}, 0},
    {{"D:NOEXT"}, 0},
    {{"D:NOEXT."}, 0},
    {{"D:H*.*"}, 0},
    {{"D:\\SUBDIR\\*.*"}, 0},
    {{"d:\\subdir\\deep\\*.*"}, 0},
    {{"D:\\LOWDIR\\*.*"}, 0},
    {{"D:\\SUBDIR\\DEEP\\L4\\GAME.EXE"}, 0},
    {{"D:\\EMPTY\\*.*"}, 0},
    {{"D:\\SUBDIR\\..\\*.TXT"}, 0},
    {{"D:MYDISC"}, 0},
    {{"D:\\NOSUCH\\*.*"}, 2},
    {{"D:NOMATCH.XYZ"}, 1},
    // Devices answer by name on a CD too.
    {{"D:NUL"}, 0},
    {{"E:\\SUBDIR\\CON.TXT"}, 0},
    {{"D:\\NUL\\*.*"}, 2},
};

TEST(DosCdRomConformance, CdImagesGiveTheLinesOfTheLinuxBuild) {
  DOS_TEST_NEED_DOSBOX();
  support::TempDir fixtures;
  std::string folder = fixtures.path() + "/c", plain = fixtures.path() + "/d.iso",
              named = fixtures.path() + "/e.iso", hybrid = fixtures.path() + "/f.iso",
              part = fixtures.path() + "/part.img";
  ASSERT_EQ(e2e::build_folder({.name = "cdrom_c", .nodes = {}}, folder), "");
  ASSERT_EQ(iso_test::build_cd_image(kTree, plain, "MYDISC"), "");
  ASSERT_EQ(iso_test::build_cd_image(kTree, named, "NAMED", {"-J", "-R"}), "");
  ASSERT_EQ(
      e2e::build_image({.name = "cdrom_part", .nodes = {{.path = "FAT.TXT"}}}, part, e2e::kImage),
      "");
  ASSERT_EQ(iso_test::build_cd_image(kTree, hybrid, "HYBRID",
                                     {"-append_partition", "2", "0x06", part}, "xorriso"),
            "");
  const std::vector<Drive> drives = {{'C', Medium::kFolder, ""},
                                     {'D', Medium::kCdRom, "MYDISC"},
                                     {'E', Medium::kCdRom, "NAMED"},
                                     {'F', Medium::kCdRom, "HYBRID"}};

  Session dos;
  dos.mount('C', Medium::kFolder, folder);
  dos.mount('D', Medium::kCdRom, plain);
  dos.mount('E', Medium::kCdRom, named);
  dos.mount('F', Medium::kCdRom, hybrid);
  std::vector<size_t> steps;
  for (const Case &c : kCases) {
    dos.start_in('C');
    steps.push_back(dos.dirscan(tail_from_args(c.args)));
  }
  ASSERT_EQ(dos.run(), "");

  Tally tally;
  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE("DIRSCAN " + tail_from_args(c.args));
    support::RunResult linux_run =
        run_linux(c.args, {{'C', folder}, {'D', plain}, {'E', named}, {'F', hybrid}}, folder);
    ASSERT_TRUE(linux_run.exited) << linux_run.failure << " signal " << linux_run.signal;
    expect_agreement(dos.outcome(steps[i]), linux_run, c.status, drives, tally);
  }
  std::cout << std::size(kCases) << " specifications compared; taken out: " << describe(tally)
            << "\n";
}

}  // namespace
}  // namespace dos_test
