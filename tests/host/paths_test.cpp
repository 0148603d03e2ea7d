// DOS paths over a host folder: the forms change directory accepts, the current-directory text,
// the length limits, and the walls around the drive (links, wildcards, the root).
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_fixture.h"

namespace {

using host_test::change_directory;
using host_test::current_directory;

std::string chain(int levels) {
  std::string path;
  for (int i = 0; i < levels; i++) path += (i ? "\\" : "") + std::string("A");
  return path;
}

std::vector<std::string> path_tree() {
  std::string deep = "A";
  for (int i = 1; i < 41; i++) deep += "/A";
  return {"LOWER/DEEPER/",
          "LOWER/EIGHTCHR/",
          "EXT.ABC/",
          "READONLY.TXT",
          "SUB/",
          "ABCDEFGH/",
          "longdirectoryname/inner.txt",
          "dir with space/x.txt",
          ".hdir/",
          "LINK -> SUB",
          "OUTSIDE -> /",
          "caf\xC3\xA9/",
          deep + "/"};
}

// ".\.\...\SUB" of LENGTH characters (odd), or with a closing backslash when LENGTH is even.
std::string dotted(size_t length) {
  std::string path;
  while (path.size() + 3 < length - (length % 2 == 0)) path += ".\\";
  path += "SUB";
  if (length % 2 == 0) path += "\\";
  return path;
}

struct Case {
  std::string from;  // current directory first (absolute)
  std::string path;  // argument of change directory
  uint16_t result;
  std::string after;  // current directory text afterwards
};

TEST(Paths, ChangeDirectoryForms) {
  host_test::Tree tree(path_tree());
  host_test::start({{'C', tree.root()}}, "/");
  const Case cases[] = {
      {"\\", "\\LOWER\\DEEPER\\", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "\\LOWER\\", DOS_OK, "LOWER"},
      {"\\", "C:\\LOWER", DOS_OK, "LOWER"},
      {"\\", "c:\\lower\\deeper", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "..\\LOWER\\.\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "..\\..", DOS_OK, ""},
      {"\\LOWER\\DEEPER", "..", DOS_OK, "LOWER"},
      {"\\", "..", DOS_OK, ""},
      {"\\", "..\\..\\SUB", DOS_OK, "SUB"},
      {"\\", "\\.", DOS_OK, ""},
      {"\\", "\\\\SUB", DOS_OK, "SUB"},
      {"\\", "SUB\\\\", DOS_OK, "SUB"},
      {"\\", "LOWER/DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "/LOWER/", DOS_OK, "LOWER"},
      {"\\LOWER", "C:", DOS_OK, "LOWER"},
      {"\\LOWER", "C:DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "NOSUCH", DOS_PATH_NOT_FOUND, ""},
      {"\\", "\\NOSUCH\\X", DOS_PATH_NOT_FOUND, ""},
      {"\\LOWER", "\\LOWER\\NOSUCH", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\", "READONLY.TXT", DOS_PATH_NOT_FOUND, ""},
      {"\\", "Q:\\X", DOS_PATH_NOT_FOUND, ""},
      {"\\", "1:\\X", DOS_PATH_NOT_FOUND, ""},
      {"\\SUB", "", DOS_FILE_NOT_FOUND, "SUB"},
      {"\\", "SUB.", DOS_OK, "SUB"},
      {"\\", "\\SUB.\\", DOS_OK, "SUB"},
      {"\\", "SUB..", DOS_FILE_NOT_FOUND, ""},
      {"\\", "S?B", DOS_PATH_NOT_FOUND, ""},
      {"\\", "?UB", DOS_PATH_NOT_FOUND, ""},
      {"\\", "SU*", DOS_PATH_NOT_FOUND, ""},
      // Components are cut to 8.3 before the lookup, as DOS cuts them.
      {"\\", "\\ABCDEFGHIJ\\", DOS_OK, "ABCDEFGH"},
      // Spelled already as DOS spells it, or nearly: the same answers.
      {"\\", "\\ABCDEFGHIJ", DOS_OK, "ABCDEFGH"},
      {"\\LOWER", "\\LOWER\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "\\LOWER", DOS_OK, "LOWER"},
      {"\\LOWER", "\\LOWER\\..\\SUB", DOS_OK, "SUB"},
      {"\\", "\\LOWER\\DEEPER\\.", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "\\LOWER\\deeper", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "\\LOWER/DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "\\LOWER\\\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\", "\\SUB.", DOS_OK, "SUB"},
      {"\\", "\\SU?", DOS_PATH_NOT_FOUND, ""},
      // The same from a current directory the path starts with, which is not read again.
      {"\\LOWER", "\\LOWER\\", DOS_OK, "LOWER"},
      {"\\LOWER", "\\LOWER\\\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER\\deeper", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER\\DEEPER.", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER\\.", DOS_OK, "LOWER"},
      {"\\LOWER", "\\LOWERX", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER\\DEEPER", "\\LOWER\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "\\LOWER\\DEEPER\\..", DOS_OK, "LOWER"},
      {"\\LOWER\\DEEPER", "\\LOWER\\DEEPER\\", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "\\", DOS_OK, ""},
      {"\\LOWER\\DEEPER", "\\SUB", DOS_OK, "SUB"},
      // A walk's own steps, a child of the current directory and a parent of it, by absolute
      // path, beside spellings that come close to them.
      {"\\LOWER\\DEEPER", "\\LOWER\\DEEPE", DOS_PATH_NOT_FOUND, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "\\LOWE", DOS_PATH_NOT_FOUND, "LOWER\\DEEPER"},
      {"\\LOWER\\DEEPER", "\\lower", DOS_OK, "LOWER"},
      {"\\LOWER\\DEEPER", "\\LOWER.", DOS_OK, "LOWER"},
      {"\\LOWER\\DEEPER", "\\LOWER\\", DOS_OK, "LOWER"},
      {"\\LOWER\\DEEPER", "\\\\LOWER", DOS_OK, "LOWER"},
      {"\\LOWER\\DEEPER", "\\ABCDEFGHIJ", DOS_OK, "ABCDEFGH"},
      {"\\LOWER\\DEEPER", "\\LOWER\\DEEPER\\EIGHTCHR", DOS_PATH_NOT_FOUND, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWEX\\DEEPER", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER", "\\LOWERXDEEPER", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER", "\\LOWER\\DEEPER\\", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER/DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER\\DEEPERX", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER", "\\LOWER\\EIGHTCHRS", DOS_OK, "LOWER\\EIGHTCHR"},
      {"\\LOWER", "\\LOWER\\eightchr", DOS_OK, "LOWER\\EIGHTCHR"},
      {"\\LOWER", "\\LOWER\\EIGHTCHR.", DOS_OK, "LOWER\\EIGHTCHR"},
      {"\\LOWER", "\\LOWER\\DEEPER.X", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER", "\\LOWER\\DEE?ER", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\LOWER", "\\LOWER\\..", DOS_OK, ""},
      {"\\LOWER", "\\LOWER\\.\\DEEPER", DOS_OK, "LOWER\\DEEPER"},
      {"\\LOWER", "\\LOWER\\SUB", DOS_PATH_NOT_FOUND, "LOWER"},
      {"\\", "\\A/A", DOS_OK, "A\\A"},
      {"\\A", "\\A\\A/", DOS_OK, "A\\A"},
      {"\\", "\\EXT.ABCD", DOS_OK, "EXT.ABC"},
      {"\\", "\\EXT.ABC", DOS_OK, "EXT.ABC"},
      {"\\", "\\EXT.ABC.", DOS_OK, "EXT.ABC"},
      {"\\", "\\EXT..ABC", DOS_PATH_NOT_FOUND, ""},
      {"\\LOWER\\DEEPER", "\\EXT.abc", DOS_OK, "EXT.ABC"},
      {"\\", "\\READONLY.TXT", DOS_PATH_NOT_FOUND, ""},
      {"\\", "\\LINK", DOS_PATH_NOT_FOUND, ""},
      {"\\", "\\OUTSIDE", DOS_PATH_NOT_FOUND, ""},
      {"\\", "\\lower", DOS_OK, "LOWER"},
      {"\\", "\\LOWER.", DOS_OK, "LOWER"},
      {"\\", "\\", DOS_OK, ""},
      {"\\SUB", "\\", DOS_OK, ""},
      {"\\SUB", "\\SUB", DOS_OK, "SUB"},
      {"\\" + chain(39), "\\" + chain(40), DOS_PATH_NOT_FOUND, chain(39)},
      {"\\" + chain(39), "\\" + chain(38), DOS_OK, chain(38)},
      {"\\" + chain(39), "\\" + chain(39) + "\\", DOS_OK, chain(39)},
      {"\\", "ABCDEFGH.XYZW", DOS_PATH_NOT_FOUND, ""},
      // Long names are reached through their aliases only, in either case.
      {"\\", "LONGDI~1", DOS_OK, "LONGDI~1"},
      {"\\", "longdi~1", DOS_OK, "LONGDI~1"},
      {"\\", "longdirectoryname", DOS_PATH_NOT_FOUND, ""},
      {"\\", "DIRWIT~1", DOS_OK, "DIRWIT~1"},
      {"\\", "dir with space", DOS_PATH_NOT_FOUND, ""},
      {"\\", "CAF\x82", DOS_OK, "CAF\x82"},
      // Hidden directories can be entered; links to directories never.
      {"\\", "HDIR~1", DOS_OK, "HDIR~1"},
      {"\\", "LINK", DOS_PATH_NOT_FOUND, ""},
      {"\\", "OUTSIDE", DOS_PATH_NOT_FOUND, ""},
      {"\\", "\\OUTSIDE\\TMP", DOS_PATH_NOT_FOUND, ""},
      // Input: at most 79 characters after a drive prefix. Result: at most 79 characters.
      {"\\", "\\" + chain(39), DOS_OK, chain(39)},
      {"\\", "\\" + chain(39) + "\\", DOS_OK, chain(39)},
      {"\\", "C:\\" + chain(39) + "\\", DOS_OK, chain(39)},
      {"\\", "\\" + chain(40), DOS_PATH_NOT_FOUND, ""},
      {"\\" + chain(39), "A", DOS_OK, chain(40)},
      {"\\" + chain(39), "A\\A", DOS_PATH_NOT_FOUND, chain(39)},
      {"\\" + chain(39), "A\\A\\..", DOS_OK, chain(40)},
      {"\\", dotted(79), DOS_OK, "SUB"},
      {"\\", dotted(80), DOS_PATH_NOT_FOUND, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("from " + c.from + " to [" + c.path + "] (" + std::to_string(c.path.size()) +
                 " characters)");
    ASSERT_EQ(change_directory(c.from), DOS_OK);
    EXPECT_EQ(change_directory(c.path), c.result);
    EXPECT_EQ(current_directory(), c.after);
  }
}

// Each drive keeps its own current directory; a path naming another drive changes that one.
TEST(Paths, EachDriveKeepsItsDirectory) {
  host_test::Tree c_tree{"TOOLS/OLD/"};
  host_test::Tree d_tree{"SUB1/", "SUB2/"};
  host_test::start({{'C', c_tree.root()}, {'D', d_tree.root()}}, "/");
  EXPECT_EQ(dos_get_current_disk(), 2);
  EXPECT_EQ(change_directory("TOOLS"), DOS_OK);
  EXPECT_EQ(change_directory("D:\\SUB1"), DOS_OK);
  EXPECT_EQ(dos_get_current_disk(), 2);
  EXPECT_EQ(current_directory(0), "TOOLS");
  EXPECT_EQ(current_directory(4), "SUB1");
  dos_select_disk(3);
  EXPECT_EQ(dos_get_current_disk(), 3);
  EXPECT_EQ(current_directory(0), "SUB1");
  EXPECT_EQ(current_directory(3), "TOOLS");
  EXPECT_EQ(change_directory("..\\SUB2"), DOS_OK);
  EXPECT_EQ(current_directory(4), "SUB2");
  EXPECT_EQ(current_directory(3), "TOOLS");
}

// A subdirectory is found by its DOS name whatever the size of its folder: a few entries are
// looked through, many are put in a table. A file or a link of the name is never entered, and
// going into a child, out and back in again finds the same one.
TEST(Paths, SubdirectoriesInFoldersOfEverySize) {
  const size_t sizes[] = {1, 3, 61, 62, 63, 64, 65, 300};
  for (size_t files : sizes) {
    SCOPED_TRACE(files);
    std::vector<std::string> entries = {"FIRST/",        "MIDDLE/INNER/",   "LAST/",
                                        "AFILE.TXT",     "LINKED -> FIRST", "long directory name/",
                                        "ABCDEFGH.IJK/", "ABCDEFGH.IJ/",    "X/"};
    for (size_t i = 0; i < files; i++) entries.push_back("F" + std::to_string(i) + ".DAT");
    host_test::Tree tree(entries);
    host_test::start({{'C', tree.root()}}, "/");
    struct Row {
      std::string path;
      uint16_t result;
      std::string after;
    };
    const Row rows[] = {
        {"\\FIRST", DOS_OK, "FIRST"},
        {"\\MIDDLE\\INNER", DOS_OK, "MIDDLE\\INNER"},
        {"..\\..\\LAST", DOS_OK, "LAST"},
        {"\\middle", DOS_OK, "MIDDLE"},
        {"\\LONGDI~1", DOS_OK, "LONGDI~1"},
        {"\\AFILE.TXT", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\LINKED", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\F0.DAT", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\NOSUCH", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\FIRS", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\FIRSTX", DOS_PATH_NOT_FOUND, "LONGDI~1"},
        {"\\ABCDEFGH.IJK", DOS_OK, "ABCDEFGH.IJK"},
        {"\\ABCDEFGH.IJ", DOS_OK, "ABCDEFGH.IJ"},
        {"\\ABCDEFGH.I", DOS_PATH_NOT_FOUND, "ABCDEFGH.IJ"},
        {"\\X", DOS_OK, "X"},
        {"\\Y", DOS_PATH_NOT_FOUND, "X"},
        {"\\LONGDI~1", DOS_OK, "LONGDI~1"},
        {"\\MIDDLE\\INNER", DOS_OK, "MIDDLE\\INNER"},
        {"\\", DOS_OK, ""},
        {"MIDDLE\\INNER", DOS_OK, "MIDDLE\\INNER"},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(r.path);
      EXPECT_EQ(change_directory(r.path), r.result);
      EXPECT_EQ(current_directory(), r.after);
    }
  }
}

// A walk lets each folder go as it leaves it, and the next folder it opens may be made in the
// same place: nothing of the one before may show through, neither its entries nor its
// children, whether it was a small folder, an empty one or one too big to be kept.
TEST(Paths, FoldersEnteredOneAfterAnother) {
  std::vector<std::string> entries = {"ONE/X.TXT", "ONE/INNER/", "TWO/Y.TXT",
                                      "TWO/Z.TXT", "EMPTY/",     "BIG/INNER/DEEP.TXT"};
  for (int i = 0; i < 600; i++) entries.push_back("BIG/F" + std::to_string(i) + ".DAT");
  host_test::Tree tree(entries);
  host_test::start({{'C', tree.root()}}, "/");
  struct Row {
    std::string path;
    uint16_t result;
    std::string after;
    std::string files;  // what a search for *.TXT gives there, joined
  };
  const Row rows[] = {
      {"\\ONE", DOS_OK, "ONE", "X.TXT"},
      {"\\", DOS_OK, "", ""},
      {"\\TWO", DOS_OK, "TWO", "Y.TXT Z.TXT"},
      {"\\TWO\\INNER", DOS_PATH_NOT_FOUND, "TWO", "Y.TXT Z.TXT"},
      {"\\", DOS_OK, "", ""},
      {"\\EMPTY", DOS_OK, "EMPTY", ""},
      {"\\EMPTY\\INNER", DOS_PATH_NOT_FOUND, "EMPTY", ""},
      {"\\", DOS_OK, "", ""},
      {"\\BIG", DOS_OK, "BIG", ""},
      {"\\BIG\\INNER", DOS_OK, "BIG\\INNER", "DEEP.TXT"},
      {"\\BIG", DOS_OK, "BIG", ""},
      {"\\", DOS_OK, "", ""},
      {"\\ONE", DOS_OK, "ONE", "X.TXT"},
      {"\\ONE\\INNER", DOS_OK, "ONE\\INNER", ""},
      {"\\ONE", DOS_OK, "ONE", "X.TXT"},
      {"\\", DOS_OK, "", ""},
      {"\\TWO", DOS_OK, "TWO", "Y.TXT Z.TXT"},
      {"\\", DOS_OK, "", ""},
      {"\\BIG\\INNER", DOS_OK, "BIG\\INNER", "DEEP.TXT"},
      {"\\", DOS_OK, "", ""},
      {"\\ONE\\INNER", DOS_OK, "ONE\\INNER", ""},
  };
  for (int round = 0; round < 3; round++) {
    for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << r.path);
      EXPECT_EQ(change_directory(r.path), r.result);
      EXPECT_EQ(current_directory(), r.after);
      EXPECT_EQ(host_test::joined(host_test::find_all("*.TXT", 0).names), r.files);
    }
  }
}

// Letters with no mapping do not exist: selecting one leaves the current drive.
TEST(Paths, UnmappedDrives) {
  host_test::Tree tree{"X/"};
  host_test::start({{'C', tree.root()}}, "/");
  for (uint8_t drive : {0, 1, 3, 25, 26, 255}) {
    SCOPED_TRACE(testing::Message() << "select " << int(drive));
    dos_select_disk(drive);
    EXPECT_EQ(dos_get_current_disk(), 2);
  }
  // Get current directory counts from 1, 0 being the current drive.
  for (uint8_t drive : {1, 2, 4, 26, 27, 255}) {
    SCOPED_TRACE(testing::Message() << "directory of " << int(drive));
    u8 area[80];
    EXPECT_EQ(dos_get_current_directory(drive, area), DOS_INVALID_DRIVE);
  }
  u8 area[80];
  EXPECT_EQ(dos_get_current_directory(3, area), DOS_OK);
}

struct StartCase {
  const char *what;
  std::vector<std::pair<char, std::string>> drives;  // relative to the tree's root
  std::string cwd;                                   // relative to the tree's root
  uint8_t drive;
  std::string directory;
};

// The start drive is the folder drive whose root holds the current folder most deeply.
TEST(Paths, StartState) {
  host_test::Tree tree{"top/long folder name/inner/", "top/other/", "elsewhere/"};
  const StartCase cases[] = {
      {"C: maps an ancestor", {{'C', "top"}}, "top/long folder name/inner", 2, "LONGFO~1\\INNER"},
      {"the deeper root wins",
       {{'C', "top"}, {'E', "top/long folder name"}},
       "top/long folder name/inner",
       4,
       "INNER"},
      {"a tie goes to the lowest letter",
       {{'C', "elsewhere"}, {'F', "top"}, {'D', "top"}},
       "top/other",
       3,
       "OTHER"},
      {"no drive holds it: C: at its root", {{'C', "top"}}, "elsewhere", 2, ""},
      {"the current folder is a root", {{'C', "top"}, {'G', "elsewhere"}}, "elsewhere", 6, ""},
  };
  for (const StartCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<char, std::string>> drives;
    for (auto &[letter, path] : c.drives) drives.push_back({letter, tree.at(path)});
    host_test::start(drives, tree.at(c.cwd));
    EXPECT_EQ(dos_get_current_disk(), c.drive);
    EXPECT_EQ(current_directory(), c.directory);
  }
}

// Without a mapping for C:, C: is the folder current at start, and it is its own root.
TEST(Paths, DriveCIsTheCurrentFolder) {
  host_test::Tree tree{"here/SUB/", "here/FILE.TXT"};
  host_test::start({}, tree.at("here"));
  EXPECT_EQ(dos_get_current_disk(), 2);
  EXPECT_EQ(current_directory(), "");
  EXPECT_EQ(host_test::joined(host_test::find_all("*.*", 0x10).names), "SUB FILE.TXT");
}

}  // namespace
