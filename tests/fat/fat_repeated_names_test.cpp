// Damaged images whose directories list one subdirectory name more than once. A change of
// directory by that name reaches the first; the walk lists every entry as it stands, goes
// through the first one's tree once, and names each later one as not searched. Were the later
// ones entered, the first's tree would be gone through again for each, and repeats on every
// level would make the work grow level by level.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fat/fat_run.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::FatImage;
using support::TempDir;

// Gives every slot named FROM (blank-padded 8+3 bytes) the name TO.
void rename_every(const FatImage &image, const std::string &from, const std::string &to) {
  for (;;) {
    uint64_t slot;
    try {
      slot = image.find_slot(support::slot_name(from));
    } catch (const std::exception &) {
      return;
    }
    support::patch(image.path(), slot, support::slot_name(to));
  }
}

// The tree every case starts from: AAAA with a file and a subdirectory, BBBB beside it.
void base_tree(FatImage &image) {
  image.mkdir("AAAA");
  image.put("AAAA/IN.TXT");
  image.mkdir("AAAA/SUB");
  image.put("AAAA/SUB/X.TXT");
  image.mkdir("BBBB");
  image.put("BBBB/OTHER.TXT");
}

const char kAaaaTree[] =
    "C:\\AAAA\\.\r\nC:\\AAAA\\..\r\nC:\\AAAA\\IN.TXT\r\nC:\\AAAA\\SUB\r\n"
    "C:\\AAAA\\SUB\\.\r\nC:\\AAAA\\SUB\\..\r\nC:\\AAAA\\SUB\\X.TXT\r\n";
const char kRepeat[] = ": repeated directory name, not searched\n";

// A chain LEVELS deep in which every directory holds a subdirectory A and after it an empty B,
// which the patch names A too.
void chain_tree(FatImage &image, int levels) {
  std::string at;
  for (int i = 0; i < levels; i++) {
    image.mkdir(at + "A");
    image.mkdir(at + "B");
    at += "A/";
  }
}

// What the walk gives for that chain: each level's two names, the first entered, the second
// named once its parent's first has been gone through (so the deepest comes first).
void chain_expected(int levels, std::string &out, std::string &err) {
  std::string path = "C:";
  for (int i = 0; i < levels; i++) {
    if (i > 0) out += path + "\\.\r\n" + path + "\\..\r\n";
    out += path + "\\A\r\n" + path + "\\A\r\n";
    path += "\\A";
  }
  out += path + "\\.\r\n" + path + "\\..\r\n";
  for (int i = levels; i > 0; i--) {
    std::string parent = "C:";
    for (int k = 1; k < i; k++) parent += "\\A";
    err += "dirscan: " + parent + "\\A" + kRepeat;
  }
}

TEST(FatRepeatedNames, EveryEntryIsListedAndARepeatedDirectoryIsNamedNotEntered) {
  struct Case {
    const char *what;
    std::function<void(FatImage &)> build;
    std::vector<std::pair<const char *, const char *>> renames;  // slot names, from -> to
    const char *spec;
    std::string out;
    std::string err;
    int status;
  };
  std::string chain_out, chain_err;
  chain_expected(8, chain_out, chain_err);
  const Case cases[] = {
      {"a repeat in the root",
       base_tree,
       {{"BBBB", "AAAA"}},
       "C:\\*.*",
       std::string("C:\\AAAA\r\nC:\\AAAA\r\n") + kAaaaTree,
       std::string("dirscan: C:\\AAAA") + kRepeat,
       2},
      {"a repeat deeper down",
       [](FatImage &image) {
         base_tree(image);
         image.mkdir("AAAA/SUC");
         image.put("AAAA/SUC/Y.TXT");
       },
       {{"SUC", "SUB"}},
       "C:\\*.*",
       "C:\\AAAA\r\nC:\\BBBB\r\nC:\\AAAA\\.\r\nC:\\AAAA\\..\r\nC:\\AAAA\\IN.TXT\r\n"
       "C:\\AAAA\\SUB\r\nC:\\AAAA\\SUB\r\nC:\\AAAA\\SUB\\.\r\nC:\\AAAA\\SUB\\..\r\n"
       "C:\\AAAA\\SUB\\X.TXT\r\nC:\\BBBB\\.\r\nC:\\BBBB\\..\r\nC:\\BBBB\\OTHER.TXT\r\n",
       std::string("dirscan: C:\\AAAA\\SUB") + kRepeat,
       2},
      {"three of one name",
       [](FatImage &image) {
         base_tree(image);
         image.mkdir("CCCC");
       },
       {{"BBBB", "AAAA"}, {"CCCC", "AAAA"}},
       "C:\\*.*",
       std::string("C:\\AAAA\r\nC:\\AAAA\r\nC:\\AAAA\r\n") + kAaaaTree,
       std::string("dirscan: C:\\AAAA") + kRepeat + "dirscan: C:\\AAAA" + kRepeat,
       2},
      {"a file that repeats a directory's name",
       [](FatImage &image) {
         image.mkdir("AAAA");
         image.put("AAAA/IN.TXT");
         image.mkdir("AAAA/SUB");
         image.put("AAAA/SUB/X.TXT");
         image.put("BBBB");
       },
       {{"BBBB", "AAAA"}},
       "C:\\*.*",
       std::string("C:\\AAAA\r\nC:\\AAAA\r\n") + kAaaaTree,
       "",
       0},
      {"a directory that repeats a file's name",
       [](FatImage &image) {
         image.put("AAAA");
         image.mkdir("BBBB");
         image.put("BBBB/IN.TXT");
         image.mkdir("BBBB/SUB");
         image.put("BBBB/SUB/X.TXT");
       },
       {{"BBBB", "AAAA"}},
       "C:\\*.*",
       std::string("C:\\AAAA\r\nC:\\AAAA\r\n") + kAaaaTree,
       "",
       0},
      // The walk's search for subdirectories passes over the hidden first; its name still
      // leads there, where the walk never goes.
      {"a repeat of a hidden directory's name",
       [](FatImage &image) {
         base_tree(image);
         image.attrib("+h", "AAAA");
       },
       {{"BBBB", "AAAA"}},
       "C:\\*.*",
       "C:\\AAAA\r\nC:\\AAAA\r\n",
       std::string("dirscan: C:\\AAAA") + kRepeat,
       2},
      {"repeats on every level of a chain",
       [](FatImage &image) { chain_tree(image, 8); },
       {{"B", "A"}},
       "C:\\*.*",
       chain_out,
       chain_err,
       2},
      // A search that starts in a repeated name goes where DOS goes: to the first of them.
      {"a starting path of a repeated name",
       base_tree,
       {{"BBBB", "AAAA"}},
       "C:\\AAAA\\*.TXT",
       "C:\\AAAA\\IN.TXT\r\nC:\\AAAA\\SUB\\X.TXT\r\n",
       "",
       0},
  };
  for (const support::ImageKind &kind : support::kImageKinds) {
    SCOPED_TRACE(kind.name);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      TempDir temp;
      FatImage image(temp.file("disk.img"));
      image.format(kind);
      c.build(image);
      for (const auto &[from, to] : c.renames) rename_every(image, from, to);
      // With long names the same: none of these names has one.
      for (const char *mode : {"", "--lfn"}) {
        SCOPED_TRACE(mode);
        support::RunResult r = fat_test::run_dirscan_in_mode({{'C', image.path()}}, mode, c.spec);
        ASSERT_EQ(fat_test::run_problem(r), "");
        EXPECT_EQ(support::escape_lines(r.out), support::escape_lines(c.out));
        EXPECT_EQ(fat_test::listed_twice(r.out), std::vector<std::string>());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
      }
    }
  }
}

// Two directories of one long name and two 8.3 names: only the long-name walk meets a repeat.
TEST(FatRepeatedNames, ARepeatedLongNameIsNamedInLongNameModeAlone) {
  TempDir temp;
  FatImage image(temp.file("disk.img"));
  image.format(support::kFat16);
  image.mkdir("Long Dir A");
  image.put("Long Dir A/IN.TXT");
  image.mkdir("Long Dir B");
  image.put("Long Dir B/OTHER.TXT");
  // The long name's characters are UTF-16 in its slots; its checksum covers the 8.3 name
  // alone, so the run stays whole.
  std::string bytes = support::read_file(image.path());
  const std::string from("r\0 \0B\0", 6);
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos);
  support::patch(image.path(), at + 4, "A");

  support::RunResult dos = fat_test::run_dirscan({{'C', image.path()}}, {"C:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(dos), "");
  EXPECT_EQ(support::escape_lines(dos.out),
            support::escape_lines("C:\\LONGDI~1\r\nC:\\LONGDI~2\r\nC:\\LONGDI~1\\.\r\n"
                                  "C:\\LONGDI~1\\..\r\nC:\\LONGDI~1\\IN.TXT\r\n"
                                  "C:\\LONGDI~2\\.\r\nC:\\LONGDI~2\\..\r\n"
                                  "C:\\LONGDI~2\\OTHER.TXT\r\n"));
  EXPECT_EQ(dos.err, "");
  EXPECT_EQ(dos.status, 0);

  support::RunResult lfn = fat_test::run_dirscan({{'C', image.path()}}, {"--lfn", "C:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(lfn), "");
  EXPECT_EQ(support::escape_lines(lfn.out),
            support::escape_lines("C:\\Long Dir A\r\nC:\\Long Dir A\r\nC:\\Long Dir A\\.\r\n"
                                  "C:\\Long Dir A\\..\r\nC:\\Long Dir A\\IN.TXT\r\n"));
  EXPECT_EQ(lfn.err, std::string("dirscan: C:\\Long Dir A") + kRepeat);
  EXPECT_EQ(lfn.status, 2);
}

// A host folder cannot list one name twice: its host names differ, and its 8.3 aliases are
// made to differ. Folders whose names alias alike, one of them holding a literal alias, are
// each searched once in both name modes, none named as repeated.
TEST(FatRepeatedNames, FolderNamesThatAliasAlikeAreEachSearchedOnce) {
  TempDir temp;
  const std::vector<std::string> folders = {"Long Folder A", "Long Folder B", "LONGFO~1",
                                            "long folder a.", "LONG FOLDER A"};
  for (const std::string &folder : folders)
    support::make_file(temp.file("tree/" + folder + "/IN.TXT"));
  for (const char *mode : {"", "--lfn"}) {
    SCOPED_TRACE(mode);
    support::RunResult r =
        fat_test::run_dirscan_in_mode({{'C', temp.file("tree")}}, mode, "C:\\*.*");
    ASSERT_EQ(fat_test::run_problem(r), "");
    EXPECT_EQ(fat_test::listed_twice(r.out), std::vector<std::string>());
    size_t listed = 0;
    for (const std::string &line : support::split_lines(r.out, '\n'))
      listed += line.size() >= 8 && line.compare(line.size() - 8, 8, "\\IN.TXT\r") == 0;
    EXPECT_EQ(listed, folders.size()) << support::escape_lines(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
