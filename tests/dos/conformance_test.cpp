// DIRSCAN.COM under DOSBox against the Linux program on the same drives, one session for the
// table: a folder of 8.3 names, and a tree with mattrib attributes as a floppy and a partitioned
// disk. Lines, messages and errorlevels agree once the emulator's documented differences go.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/dos/dos_differences.h"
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

Node dir(const char *path, unsigned flags = 0) {
  return {.path = path, .type = NodeType::kDirectory, .flags = flags};
}
Node file(const char *path, unsigned flags = 0) {
  return {.path = path, .type = NodeType::kFile, .flags = flags};
}

// Valid 8.3 names only, so that DOSBox makes no alias; two in small letters, which both sides
// show in capitals. Names that sort before "." are left out: DOSBox sorts "." and ".." among
// them. Five levels under GAMES.
const e2e::Tree kFolderTree = {
    .name = "conformance_folder",
    .nodes = {dir("DOS"),
              file("DOS/EDIT.COM"),
              file("DOS/README"),
              dir("DOS/OLD"),
              file("DOS/OLD/EDIT.COM"),
              file("DOS/OLD/A.TXT"),
              dir("GAMES"),
              dir("GAMES/L1"),
              dir("GAMES/L1/L2"),
              dir("GAMES/L1/L2/L3"),
              dir("GAMES/L1/L2/L3/L4"),
              file("GAMES/L1/L2/L3/L4/DEEP.TXT"),
              file("GAMES/L1/L2/A.TXT"),
              dir("AB"),
              file("AB/A"),
              dir("tools"),
              file("tools/t.exe"),
              file("A"),
              file("AB.C"),
              file("A.TXT"),
              file("ABC.TXT"),
              file("B.TXT"),
              file("COMMAND.COM"),
              file("README"),
              file("X.Y"),
              file("1.BAT"),
              file("_U.TXT"),
              file("lower.txt")},
};

// Attributes as mattrib sets them; NOEXT and README have no extension.
const e2e::Tree kImageTree = {
    .name = "conformance_image",
    .nodes = {dir("HIDDIR", e2e::kHidden), file("HIDDIR/IN.TXT"), dir("SYSDIR", e2e::kSystem),
              file("SYSDIR/IN.TXT"), dir("RODIR", e2e::kReadOnly), file("RODIR/R.TXT"), dir("SUB"),
              dir("SUB/DEEP"), file("SUB/DEEP/D.TXT"), file("SUB/NOEXT"), file("SUB/A.TXT"),
              file("A.TXT"), file("HID.TXT", e2e::kHidden), file("SYS.TXT", e2e::kSystem),
              file("HIDSYS.TXT", e2e::kHidden | e2e::kSystem), file("RO.TXT", e2e::kReadOnly),
              file("README"), file("NOEXT")},
    .label = "MYDISK",
};

struct Case {
  std::vector<std::string> args;
  const char *start_dir;  // on C:, "" for its root
  int status;             // what both must end with: a check that the table tests something
};

// C: the folder; D: and E: the images, searched from C:.
const Case kCases[] = {
    // Wildcards over the whole of C:.
    {{"*.*"}, "", 0},
    {{"*"}, "", 0},
    {{"?"}, "", 0},
    {{"A?"}, "", 0},
    {{"*."}, "", 0},
    {{"*.TXT"}, "", 0},
    {{"A*.T?T"}, "", 0},
    {{"????????.???"}, "", 0},
    {{"*.C"}, "", 0},
    {{"README."}, "", 0},
    {{"EDIT.COM"}, "", 0},
    {{"NOMATCH.XYZ"}, "", 1},
    // Drive letters and paths.
    {{"C:*.COM"}, "", 0},
    {{"c:\\dos\\*.com"}, "", 0},
    {{"\\DOS\\*.*"}, "", 0},
    {{"C:\\GAMES\\L1\\L2\\L3\\*.*"}, "", 0},
    {{"C:\\GAMES\\L1\\L2\\L3\\L4\\DEEP.TXT"}, "", 0},
    {{"\\TOOLS\\*.*"}, "", 0},
    {{"C:\\DOS\\..\\GAMES\\*.TXT"}, "", 0},
    {{"DOS\\OLD\\"}, "", 1},
    {{"*.TXT"}, "DOS", 0},
    {{"OLD\\*.*"}, "DOS", 0},
    {{"..\\..\\GAMES\\L1\\*.TXT"}, "DOS\\OLD", 0},
    {{"..\\GAMES\\*.*"}, "DOS\\OLD", 2},
    {{"\\NOSUCH\\*.*"}, "", 2},
    {{"Q:*.*"}, "", 2},
    {{"A:*.*"}, "", 2},
    {{"1:*.*"}, "", 2},
    // The command line.
    {{}, "", 2},
    {{"  *.COM"}, "", 0},
    {{"*.COM", "*.TXT"}, "", 0},
    // The images, from the folder drive and from below its root.
    {{"D:*.*"}, "", 0},
    {{"E:*.*"}, "", 0},
    {{"d:*"}, "", 0},
    {{"E:*"}, "", 0},
    {{"D:*.TXT"}, "", 0},
    {{"E:*.TXT"}, "DOS", 0},
    {{"D:H*.*"}, "", 0},
    {{"E:S*"}, "", 0},
    {{"D:?"}, "", 0},
    {{"E:*."}, "", 0},
    {{"D:NOEXT"}, "", 0},
    {{"E:README."}, "", 0},
    {{"D:\\SUB\\*.*"}, "", 0},
    {{"e:\\sub\\deep\\*.*"}, "", 0},
    {{"D:\\RODIR\\*.*"}, "", 0},
    {{"E:SUB\\*.TXT"}, "", 0},
    {{"D:\\NOSUCH\\*.*"}, "", 2},
    {{"E:NOMATCH.XYZ"}, "", 1},
    // Devices, answered by name in every directory of every drive.
    {{"NUL"}, "", 0},
    {{"CON.TXT"}, "", 0},
    {{"lpt1.*"}, "DOS", 0},
    {{"\\GAMES\\COM1"}, "", 0},
    {{"\\NUL\\*.*"}, "", 2},
    {{"NU?"}, "", 1},
    {{"D:AUX"}, "", 0},
    {{"E:\\SUB\\PRN.TXT"}, "", 0},
    {{"D:\\NUL\\*.*"}, "", 2},
};

std::string describe(const Case &c) {
  std::string text = "DIRSCAN " + tail_from_args(c.args);
  if (*c.start_dir != 0) text += std::string(" from C:\\") + c.start_dir;
  return text;
}

TEST(DosConformance, FolderAndImagesGiveTheLinesOfTheLinuxBuild) {
  DOS_TEST_NEED_DOSBOX();
  support::TempDir fixtures;
  std::string folder = fixtures.path() + "/c", floppy = fixtures.path() + "/d.img",
              disk = fixtures.path() + "/e.img";
  ASSERT_EQ(e2e::build_folder(kFolderTree, folder), "");
  ASSERT_EQ(e2e::build_image(kImageTree, floppy, e2e::kImage), "");
  ASSERT_EQ(build_hard_disk(kImageTree, disk), "");
  const std::vector<Drive> drives = {{'C', Medium::kFolder, ""},
                                     {'D', Medium::kFloppy, kImageTree.label},
                                     {'E', Medium::kHardDisk, kImageTree.label}};

  Session dos;
  dos.mount('C', Medium::kFolder, folder);
  dos.mount('D', Medium::kFloppy, floppy);
  dos.mount('E', Medium::kHardDisk, disk);
  std::vector<size_t> steps;
  for (const Case &c : kCases) {
    dos.start_in('C', c.start_dir);
    steps.push_back(dos.dirscan(tail_from_args(c.args)));
  }
  ASSERT_EQ(dos.run(), "");

  Tally tally;
  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case &c = kCases[i];
    SCOPED_TRACE(describe(c));
    std::string cwd = folder;
    if (*c.start_dir != 0) cwd += "/";
    for (char ch : std::string(c.start_dir)) cwd += ch == '\\' ? '/' : ch;
    support::RunResult linux_run =
        run_linux(c.args, {{'C', folder}, {'D', floppy}, {'E', disk}}, cwd);
    ASSERT_TRUE(linux_run.exited) << linux_run.failure << " signal " << linux_run.signal;
    expect_agreement(dos.outcome(steps[i]), linux_run, c.status, drives, tally);
  }
  std::cout << std::size(kCases) << " specifications compared; taken out: " << describe(tally)
            << "\n";
  RecordProperty("normalised", describe(tally));
}

}  // namespace
}  // namespace dos_test
