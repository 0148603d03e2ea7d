// Searches as the walk uses them: several alive at once, resumed after the current directory
// moved, each record carrying its own search; and what a host folder lists, in which order,
// with which attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/host/host_fixture.h"
#include "tests/support/fat_image.h"

namespace {

using host_test::change_directory;
using host_test::current_directory;
using host_test::find_all;
using host_test::joined;

std::string next_name(DTA &dta, bool first, const char *pattern = "*.*", uint8_t mask = 0x10) {
  dos_set_dta(&dta);
  u16 result =
      first ? dos_find_first(reinterpret_cast<const u8 *>(pattern), mask) : dos_find_next();
  if (result != DOS_OK) return "<" + std::to_string(result) + ">";
  return reinterpret_cast<const char *>(dta.FILENAME);
}

// Three levels deep, each with its own record, stepped in turn: every search goes on from where
// it stood, whatever the others and the current directory did meanwhile.
TEST(Searches, NestedThreeDeepAliveAtOnce) {
  host_test::Tree tree{"A1.TXT",     "A2.TXT",          "SUB/B1.TXT",
                       "SUB/B2.TXT", "SUB/DEEP/C1.TXT", "SUB/DEEP/C2.TXT"};
  host_test::start({{'C', tree.root()}}, "/");
  DTA outer, middle, inner;
  EXPECT_EQ(next_name(outer, true), "SUB");
  ASSERT_EQ(change_directory("\\SUB"), DOS_OK);
  EXPECT_EQ(next_name(middle, true), ".");
  ASSERT_EQ(change_directory("\\SUB\\DEEP"), DOS_OK);
  EXPECT_EQ(next_name(inner, true), ".");
  EXPECT_EQ(next_name(middle, false), "..");
  EXPECT_EQ(next_name(outer, false), "A1.TXT");
  ASSERT_EQ(change_directory("\\"), DOS_OK);
  EXPECT_EQ(next_name(inner, false), "..");
  EXPECT_EQ(next_name(middle, false), "DEEP");
  EXPECT_EQ(next_name(inner, false), "C1.TXT");
  EXPECT_EQ(next_name(inner, false), "C2.TXT");
  EXPECT_EQ(next_name(inner, false), "<18>");
  EXPECT_EQ(next_name(middle, false), "B1.TXT");
  EXPECT_EQ(next_name(outer, false), "A2.TXT");
  EXPECT_EQ(next_name(outer, false), "<18>");
  EXPECT_EQ(next_name(middle, false), "B2.TXT");
  EXPECT_EQ(next_name(middle, false), "<18>");
  // An ended search stays ended.
  EXPECT_EQ(next_name(middle, false), "<18>");
}

// A copy of a record goes on from the same place, on its own; once the search has ended and its
// slot serves another search, an old copy finds nothing rather than the other search's entries.
TEST(Searches, CopiedAndStaleRecords) {
  host_test::Tree tree{"A.TXT", "B.TXT", "C.TXT", "OTHER/X.TXT", "OTHER/Y.TXT"};
  host_test::start({{'C', tree.root()}}, "/");
  DTA original, copy, stale, fresh;
  EXPECT_EQ(next_name(original, true, "*.TXT", 0), "A.TXT");
  memcpy(&copy, &original, sizeof copy);
  memcpy(&stale, &original, sizeof stale);
  EXPECT_EQ(next_name(copy, false), "B.TXT");
  EXPECT_EQ(next_name(copy, false), "C.TXT");
  EXPECT_EQ(next_name(original, false), "B.TXT");
  EXPECT_EQ(next_name(copy, false), "<18>");
  EXPECT_EQ(next_name(fresh, true, "OTHER\\*.TXT", 0), "X.TXT");
  EXPECT_EQ(next_name(stale, false), "<18>");
  EXPECT_EQ(next_name(original, false), "<18>");
  EXPECT_EQ(next_name(fresh, false), "Y.TXT");
}

// A record of an ended search, or one whose reserved bytes no search wrote, finds nothing and
// leaves the table as it was: the next two searches go on each with its own entries. For each
// way find next takes entries: every one, by attributes, by name.
TEST(Searches, EndedAndForeignRecords) {
  host_test::Tree tree{"A.TXT", "B.TXT", "OTHER/X.TXT", "OTHER/Y.TXT"};
  struct Case {
    const char *pattern;
    uint8_t mask;
  };
  for (const Case &c : {Case{"*.*", 0xFF}, Case{"*.*", 0x10}, Case{"*.TXT", 0}}) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    host_test::start({{'C', tree.root()}}, "/");
    DTA original, stale, foreign, one, two;
    ASSERT_NE(next_name(original, true, c.pattern, c.mask), "<18>");
    memcpy(&stale, &original, sizeof stale);
    std::string last;
    for (int i = 0; i < 10 && last != "<18>"; i++) last = next_name(original, false);
    ASSERT_EQ(last, "<18>");
    EXPECT_EQ(next_name(stale, false), "<18>");
    memset(&foreign, 0, sizeof foreign);
    foreign.RESERVED[0] = 1;
    EXPECT_EQ(next_name(foreign, false), "<18>");
    EXPECT_EQ(next_name(one, true, "OTHER\\*.TXT", 0), "X.TXT");
    EXPECT_EQ(next_name(two, true, "*.TXT", 0), "A.TXT");
    EXPECT_EQ(next_name(one, false), "Y.TXT");
    EXPECT_EQ(next_name(two, false), "B.TXT");
  }
}

// Any number of searches may be left unfinished; the first still goes on correctly.
TEST(Searches, ManyUnfinishedSearches) {
  host_test::Tree tree{"A.TXT", "B.TXT", "SUB/"};
  host_test::start({{'C', tree.root()}}, "/");
  DTA first;
  EXPECT_EQ(next_name(first, true, "*.*", 0x10), "SUB");
  std::vector<DTA> others(5000);
  for (DTA &d : others) ASSERT_EQ(next_name(d, true, "*.TXT", 0), "A.TXT");
  EXPECT_EQ(next_name(first, false), "A.TXT");
  EXPECT_EQ(next_name(others[4321], false), "B.TXT");
  EXPECT_EQ(next_name(first, false), "B.TXT");
}

// A search lists the directory as it was when it started; the walk's chdir back and forth
// between find first and find next does not disturb it.
TEST(Searches, ResumedAfterChangeDirectory) {
  host_test::Tree tree{"ONE/1.TXT", "ONE/2.TXT", "TWO/3.TXT"};
  host_test::start({{'C', tree.root()}}, "/");
  ASSERT_EQ(change_directory("ONE"), DOS_OK);
  DTA dta;
  EXPECT_EQ(next_name(dta, true, "*.TXT", 0), "1.TXT");
  ASSERT_EQ(change_directory("\\TWO"), DOS_OK);
  EXPECT_EQ(joined(find_all("*.TXT", 0).names), "3.TXT");
  EXPECT_EQ(next_name(dta, false), "2.TXT");
  EXPECT_EQ(next_name(dta, false), "<18>");
}

// The order of a host folder: "." and ".." first, then directories, then files, each bytewise
// by DOS name (aliases included), whatever order the folder itself keeps.
TEST(Searches, OrderOnHostFolders) {
  host_test::Tree tree{"M.TXT",   "B.TXT",         "Y/",           "Z.TXT",   "A.TXT",
                       "C/",      "K.TXT",         "_U.TXT",       "1.TXT",   "~X.TXT",
                       "B",       "B.A",           "B!",           "B-C",     "!X/",
                       "#D/",     "long name.txt", "LONGNA~1.TXX", "Y/SUBZ/", "Y/Q.TXT",
                       "Y/SUBA/", "Y/E.TXT",       "Y/!X/"};
  host_test::start({{'C', tree.root()}}, "/");
  EXPECT_EQ(joined(find_all("*.*", 0x10).names),
            "!X #D C Y 1.TXT A.TXT B B! B-C B.A B.TXT K.TXT LONGNA~1.TXT LONGNA~1.TXX M.TXT "
            "Z.TXT _U.TXT ~X.TXT");
  ASSERT_EQ(change_directory("Y"), DOS_OK);
  EXPECT_EQ(joined(find_all("*.*", 0x10).names), ". .. !X SUBA SUBZ E.TXT Q.TXT");
}

struct AttributeCase {
  const char *pattern;
  uint8_t mask;
  const char *names;
};

// Attributes of host entries, and the mask rule over them.
TEST(Searches, AttributesAndMasks) {
  host_test::Tree tree{"NORMAL.TXT",
                       ".hid",
                       "fifo|",
                       ".hfifo|",
                       "DIR/",
                       ".hdir/",
                       "LINK -> DIR",
                       "FILELINK -> NORMAL.TXT",
                       "DANGLING -> nowhere",
                       ".hlink -> DIR"};
  host_test::start({{'C', tree.root()}}, "/");
  host_test::Found all = find_all("*.*", 0xFF);
  EXPECT_EQ(joined(all.names),
            "DIR HDIR~1 HLINK~1 LINK DANGLING FIFO FILELINK HFIFO~1 HID~1 NORMAL.TXT");
  const uint8_t attributes[] = {0x10, 0x12, 0x16, 0x14, 0x20, 0x04, 0x20, 0x06, 0x22, 0x20};
  ASSERT_EQ(all.attributes.size(), sizeof attributes);
  for (size_t i = 0; i < sizeof attributes; i++) {
    SCOPED_TRACE(all.names[i]);
    EXPECT_EQ(int(all.attributes[i]), int(attributes[i]));
  }
  const AttributeCase cases[] = {
      {"*.*", 0x00, "DANGLING FILELINK NORMAL.TXT"},
      {"*.*", 0x02, "DANGLING FILELINK HID~1 NORMAL.TXT"},
      {"*.*", 0x04, "DANGLING FIFO FILELINK NORMAL.TXT"},
      {"*.*", 0x06, "DANGLING FIFO FILELINK HFIFO~1 HID~1 NORMAL.TXT"},
      {"*.*", 0x08, ""},
      {"*.*", 0x10, "DIR DANGLING FILELINK NORMAL.TXT"},
      {"*.*", 0x12, "DIR HDIR~1 DANGLING FILELINK HID~1 NORMAL.TXT"},
      {"*.*", 0x14, "DIR LINK DANGLING FIFO FILELINK NORMAL.TXT"},
      {"*.*", 0x16, "DIR HDIR~1 HLINK~1 LINK DANGLING FIFO FILELINK HFIFO~1 HID~1 NORMAL.TXT"},
      {"H*", 0x16, "HDIR~1 HLINK~1 HFIFO~1 HID~1"},
  };
  for (const AttributeCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " mask " << std::hex << int(c.mask));
    EXPECT_EQ(joined(find_all(c.pattern, c.mask).names), c.names);
  }
}

// A hidden entry a mask refuses is passed over wherever it lies in the folder: first, right
// after the first entry taken, between others, last, or alone.
TEST(Searches, RefusedEntryAnywhereInTheFolder) {
  struct Case {
    std::vector<std::string> files;
    const char *taken;  // by "*.*" with mask 10h
  };
  const Case cases[] = {
      {{".a", "B.TXT", "C.TXT"}, "B.TXT C.TXT"},
      {{"A.TXT", ".b", "C.TXT"}, "A.TXT C.TXT"},
      {{"A.TXT", ".b"}, "A.TXT"},
      {{"A.TXT", "B.TXT", ".c", "D.TXT"}, "A.TXT B.TXT D.TXT"},
      {{"A.TXT", "B.TXT", ".z"}, "A.TXT B.TXT"},
      {{".a"}, ""},
      {{"A.TXT", "B.TXT"}, "A.TXT B.TXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.taken);
    host_test::Tree tree(c.files);
    host_test::start({{'C', tree.root()}}, "/");
    EXPECT_EQ(joined(find_all("*.*", 0x10).names), c.taken);
    EXPECT_EQ(find_all("*.*", 0x12).names.size(), c.files.size());
  }
}

// A device as find first gives it: its own name in capitals, attribute 40h, no size, date or
// time, the one entry of its search.
std::string device_answer(const std::string &pattern, uint8_t mask) {
  DTA dta;
  memset(&dta, 0xCC, sizeof dta);
  dos_set_dta(&dta);
  u16 result = dos_find_first(reinterpret_cast<const u8 *>(pattern.c_str()), mask);
  if (result != DOS_OK) return "<" + std::to_string(result) + ">";
  std::string name(reinterpret_cast<const char *>(dta.FILENAME));
  if (dta.FILEATTRIBUTE != DEVICE || dta.FILESIZE != 0 || dta.FILEDATE != 0 || dta.FILETIME != 0)
    return name + " with the fields of an entry";
  if (dos_find_next() != DOS_NO_MORE_FILES) return name + " and more";
  return name;
}

// Devices answer for their names in every directory of every volume kind, as measured under
// DOS: the extension and the mask do not matter; a wildcard in the name, or a directory that
// is not there, gives what any pattern gives; a device is never a directory.
TEST(Searches, DevicesOnEveryVolumeKind) {
  host_test::Tree tree{"SUB/B.TXT", "SUB/DEEP/", "A.TXT"};
  const std::string image = tree.at("floppy.img");
  support::FatImage floppy(image);
  floppy.format(support::kFat12);
  floppy.mkdir("SUB");
  floppy.mkdir("SUB/DEEP");
  floppy.put("SUB/B.TXT");
  floppy.put("A.TXT");
  host_test::start({{'C', tree.root()}, {'D', image}}, tree.root());
  const struct {
    const char *pattern;  // below the drive letter
    uint8_t mask;
    const char *answer;
  } cases[] = {
      {"NUL", 0xFF, "NUL"},           {"nul.txt", 0x00, "NUL"},
      {"CON.T?T", 0x10, "CON"},       {"AUX.*", 0x02, "AUX"},
      {"PRN ", 0x08, "PRN"},          {"PRN .TXT", 0xFF, "PRN"},
      {"COM1.BAT", 0x16, "COM1"},     {"COM2.TOOLONG", 0xFF, "COM2"},
      {"LPT1.", 0xFF, "LPT1"},        {"\\SUB\\DEEP\\NUL", 0xFF, "NUL"},
      {"SUB\\..\\CON", 0xFF, "CON"},  {"NU?", 0xFF, "<18>"},
      {"NUL*", 0xFF, "<18>"},         {"?UL", 0xFF, "<18>"},
      {"NULL", 0xFF, "<18>"},         {"NUL.A.B", 0xFF, "<2>"},
      {" NUL", 0xFF, "<2>"},          {"NOSUCH\\NUL", 0xFF, "<3>"},
      {"A.TXT\\NUL", 0xFF, "<3>"},    {"NUL\\*.*", 0xFF, "<3>"},
      {"\\SUB\\CON\\X", 0xFF, "<3>"},
  };
  for (char drive : {'C', 'D'}) {
    for (const auto &c : cases) {
      const std::string pattern = std::string(1, drive) + ":" + c.pattern;
      SCOPED_TRACE(testing::Message() << pattern << " mask " << std::hex << int(c.mask));
      EXPECT_EQ(device_answer(pattern, c.mask), c.answer);
    }
    SCOPED_TRACE(drive);
    for (const char *path : {"\\NUL", "NUL", "\\SUB\\CON", "LPT1.TXT"})
      EXPECT_EQ(change_directory(std::string(1, drive) + ":" + path), DOS_PATH_NOT_FOUND) << path;
    // Listings never hold a device.
    EXPECT_EQ(joined(find_all(std::string(1, drive) + ":\\SUB\\*.*", 0xFF).names),
              ". .. DEEP B.TXT");
  }
}

// A walk asks the same few patterns in folder after folder, with other masks and other
// directories in between: each answer is that folder's, that mask's and that text's own,
// whatever was asked before it, near texts, refused ones, devices and overlong ones included.
TEST(Searches, PatternsAskedAgainAndAgain) {
  host_test::Tree tree{"A.TXT", "B.TX", "ABCDEFGH.TXT", "SUB/C.TXT", "SUB/DEEP/", "SUB/E.TX"};
  host_test::start({{'C', tree.root()}}, "/");
  const struct {
    const char *directory;
    const char *pattern;
    uint8_t mask;
    const char *names;
    uint16_t end;
  } steps[] = {
      {"\\", "*.TXT", 0x00, "A.TXT ABCDEFGH.TXT", DOS_NO_MORE_FILES},
      {"\\", "*.*", 0x10, "SUB A.TXT ABCDEFGH.TXT B.TX", DOS_NO_MORE_FILES},
      {"\\SUB", "*.TXT", 0x00, "C.TXT", DOS_NO_MORE_FILES},
      {"\\SUB", "*.*", 0x10, ". .. DEEP C.TXT E.TX", DOS_NO_MORE_FILES},
      {"\\SUB", "*.*", 0x00, "C.TXT E.TX", DOS_NO_MORE_FILES},
      {"\\SUB\\DEEP", "*.TXT", 0x00, "", DOS_NO_MORE_FILES},
      {"\\SUB\\DEEP", "*.*", 0x10, ". ..", DOS_NO_MORE_FILES},
      {"\\SUB", "*.TX", 0x00, "E.TX", DOS_NO_MORE_FILES},
      {"\\", "*.TX", 0x00, "B.TX", DOS_NO_MORE_FILES},
      {"\\", "*.TXT", 0x00, "A.TXT ABCDEFGH.TXT", DOS_NO_MORE_FILES},
      {"\\", "A.B.TXT", 0x00, "", DOS_FILE_NOT_FOUND},
      {"\\", "A.TXT", 0x00, "A.TXT", DOS_NO_MORE_FILES},
      {"\\", "A.B.TXT", 0x00, "", DOS_FILE_NOT_FOUND},
      {"\\", "NUL.TXT", 0x00, "NUL", DOS_NO_MORE_FILES},
      {"\\SUB", "NUL.TXT", 0x10, "NUL", DOS_NO_MORE_FILES},
      {"\\SUB", "NULL.TXT", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGHIJKLMNOP.TXT", 0x00, "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
      {"\\SUB", "ABCDEFGHIJKLMNOP.TXT", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGHIJKLMNOP.TX", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGH.TXT", 0x00, "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
      {"\\", " A.TXT", 0x00, "", DOS_FILE_NOT_FOUND},
      // Texts of one length that differ in one byte, at the front, inside or at the end.
      {"\\", "*.*", 0x00, "A.TXT ABCDEFGH.TXT B.TX", DOS_NO_MORE_FILES},
      {"\\", "?.*", 0x00, "A.TXT B.TX", DOS_NO_MORE_FILES},
      {"\\", "A.TX", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "B.TX", 0x00, "B.TX", DOS_NO_MORE_FILES},
      {"\\", "A.TXT", 0x00, "A.TXT", DOS_NO_MORE_FILES},
      {"\\", "B.TXT", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "A.TXX", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGX.TXT", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGH.TXT", 0x00, "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
      {"\\", "ABCDEFGH.TXX", 0x00, "", DOS_NO_MORE_FILES},
      {"\\", "*.*", 0x10, "SUB A.TXT ABCDEFGH.TXT B.TX", DOS_NO_MORE_FILES},
  };
  // Twice over, so that every step also follows the last one.
  for (int round = 0; round < 2; round++) {
    for (const auto &step : steps) {
      SCOPED_TRACE(testing::Message() << "round " << round << ": " << step.directory << " "
                                      << step.pattern << " mask " << std::hex << int(step.mask));
      ASSERT_EQ(change_directory(step.directory), DOS_OK);
      host_test::Found found = find_all(step.pattern, step.mask);
      EXPECT_EQ(joined(found.names), step.names);
      EXPECT_EQ(found.end, step.end);
    }
  }
}

// On a host folder a file or folder may bear a device's name. Find first by that name gives the
// device; a listing gives the file; the folder is entered and listed like any other.
TEST(Searches, HostNamesThatAreDeviceNames) {
  host_test::Tree tree{"AUX.TXT", "NUL/X.TXT"};
  host_test::start({{'C', tree.root()}}, tree.root());
  EXPECT_EQ(device_answer("AUX.TXT", 0xFF), "AUX");
  EXPECT_EQ(joined(find_all("*.*", 0xFF).names), "NUL AUX.TXT");
  EXPECT_EQ(joined(find_all("NUL\\*.*", 0xFF).names), ". .. X.TXT");
  EXPECT_EQ(device_answer("NUL", 0xFF), "NUL");
  ASSERT_EQ(change_directory("\\NUL"), DOS_OK);
  EXPECT_EQ(current_directory(), "NUL");
}

// A folder that cannot be read is an error of its own, not an empty directory. Root reads every
// folder, so the checks run in a child that has become user nobody.
TEST(Searches, UnreadableFolder) {
  host_test::Tree tree{"LOCKED/X.TXT", "OPEN/Y.TXT"};
  chmod(tree.root().c_str(), 0755);
  chmod(tree.at("LOCKED").c_str(), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    host_test::start({{'C', tree.root()}}, "/");
    if (change_directory("LOCKED") != DOS_ACCESS_DENIED) _exit(1);
    if (find_all("LOCKED\\*.*", 0x10).end != DOS_ACCESS_DENIED) _exit(2);
    if (joined(find_all("*.*", 0x10).names) != "LOCKED OPEN") _exit(3);
    if (joined(find_all("OPEN\\*.*", 0x10).names) != ". .. Y.TXT") _exit(4);
    _exit(0);
  }
  support::Ending end = support::wait_for(child, 60);
  ASSERT_TRUE(end.exited) << end.describe();
  if (end.status == 10) GTEST_SKIP() << "cannot become user nobody here";
  EXPECT_EQ(end.status, 0) << "the check that failed, numbered in the child";
}

}  // namespace
