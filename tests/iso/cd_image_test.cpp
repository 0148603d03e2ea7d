// CD-ROM images as drives, end to end: images mastered with genisoimage and xorriso, listed by
// the dirscan program as DOS lists a CD-ROM drive, and damaged copies of them, each of which
// must be named and skipped within a second of processor time, never crash or hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/host/volumes/volume.h"
#include "tests/fat/fat_run.h"
#include "tests/iso/cd_image_builder.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using iso_test::Item;
using support::TempDir;

// The tree of the measured fixtures: names DOS can and cannot hold, an empty directory, a
// hidden file, and three levels.
const std::vector<Item> kTree = {
    {.path = "README.TXT", .stamp = "2001-02-03 04:05:06", .content = "hello\n"},
    {.path = "readme2.txt"},
    {.path = "NOEXT", .stamp = "1985-06-07 08:09:10"},
    {.path = "averyveryverylongname.html"},
    {.path = "HIDDEN.TXT", .hidden = true},
    {.path = "two.dots.txt"},
    {.path = "MixedCase.Txt"},
    {.path = "EMPTY", .directory = true},
    {.path = "lowdir", .directory = true},
    {.path = "lowdir/q.txt"},
    {.path = "SUBDIR", .directory = true, .stamp = "2001-02-03 04:05:06"},
    {.path = "SUBDIR/INNER.TXT"},
    {.path = "SUBDIR/DEEP", .directory = true},
    {.path = "SUBDIR/DEEP/X.COM"},
};

// The whole tree as dirscan lists it from D:\*.*: the label first, then the records in the
// order they stand (the mastering tool sorts them), "." and ".." in every directory but the
// root, each directory's tree after its own entries.
const char kWholeTree[] =
    "D:\\MYDISC\r\nD:\\AVERYVER.HTM\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\nD:\\LOWDIR\r\n"
    "D:\\MIXEDCAS.TXT\r\nD:\\NOEXT\r\nD:\\README.TXT\r\nD:\\README2.TXT\r\nD:\\SUBDIR\r\n"
    "D:\\TWO_DOTS.TXT\r\nD:\\EMPTY\\.\r\nD:\\EMPTY\\..\r\nD:\\LOWDIR\\.\r\nD:\\LOWDIR\\..\r\n"
    "D:\\LOWDIR\\Q.TXT\r\nD:\\SUBDIR\\.\r\nD:\\SUBDIR\\..\r\nD:\\SUBDIR\\DEEP\r\n"
    "D:\\SUBDIR\\INNER.TXT\r\nD:\\SUBDIR\\DEEP\\.\r\nD:\\SUBDIR\\DEEP\\..\r\n"
    "D:\\SUBDIR\\DEEP\\X.COM\r\n";

std::string master(const TempDir &temp, const std::string &name,
                   const std::vector<std::string> &options = {},
                   const std::string &tool = "genisoimage", const std::string &label = "MYDISC") {
  std::string image = temp.file(name);
  std::string why = iso_test::build_cd_image(kTree, image, label, options, tool);
  if (!why.empty()) throw std::runtime_error(why);
  return image;
}

support::RunResult run_on(const std::string &drive_value, const std::string &spec) {
  return fat_test::run_dirscan({{'D', drive_value}}, {spec}, "/");
}

// The lines of OUT (CR LF ended) that name an entry of the root itself, sorted.
std::vector<std::string> root_lines_sorted(const std::string &out) {
  std::vector<std::string> lines;
  for (std::string &line : support::split_lines(out, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\\', 3) == std::string::npos) lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CdImage, ListsAsDosListsACdRomDrive) {
  TempDir temp;
  struct Case {
    const char *what;
    std::vector<std::string> options;
    const char *tool;
    const char *spec;
    std::string out;
    int status;
  };
  const char kRelaxedRoot[] =
      "D:\\mydisc\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\nD:\\MIXEDCAS.TXT\r\nD:\\NOEXT\r\n"
      "D:\\README.TXT\r\nD:\\SUBDIR\r\nD:\\AVERYVER.HTM\r\nD:\\LOWDIR\r\nD:\\README2.TXT\r\n"
      "D:\\TWO_DOTS.TXT\r\n";
  const Case cases[] = {
      {"level 1", {}, "genisoimage", "D:\\*.*", kWholeTree, 0},
      // Joliet and Rock Ridge names are not DOS names: the primary tree stands.
      {"Joliet and Rock Ridge", {"-J", "-R"}, "genisoimage", "D:\\*.*", kWholeTree, 0},
      {"xorriso", {}, "xorriso", "D:\\*.*", kWholeTree, 0},
      // Names DOS cannot hold: upper-cased and cut to 8.3 at the last dot; the records stand
      // in the tool's order, capitals first; the label keeps its case.
      {"relaxed names",
       {"-l", "-allow-lowercase", "-relaxed-filenames", "-allow-multidot"},
       "genisoimage",
       "D:\\*.?*",
       kRelaxedRoot,
       0},
      {"a pattern",
       {},
       "genisoimage",
       "D:\\*.TXT",
       "D:\\HIDDEN.TXT\r\nD:\\MIXEDCAS.TXT\r\nD:\\README.TXT\r\nD:\\README2.TXT\r\n"
       "D:\\TWO_DOTS.TXT\r\nD:\\LOWDIR\\Q.TXT\r\nD:\\SUBDIR\\INNER.TXT\r\n",
       0},
      {"a name without extension", {}, "genisoimage", "D:\\NOEXT.", "D:\\NOEXT\r\n", 0},
      {"a starting directory",
       {},
       "genisoimage",
       "D:\\SUBDIR\\*.*",
       "D:\\SUBDIR\\.\r\nD:\\SUBDIR\\..\r\nD:\\SUBDIR\\DEEP\r\nD:\\SUBDIR\\INNER.TXT\r\n"
       "D:\\SUBDIR\\DEEP\\.\r\nD:\\SUBDIR\\DEEP\\..\r\nD:\\SUBDIR\\DEEP\\X.COM\r\n",
       0},
      {"a directory in small letters",
       {},
       "genisoimage",
       "D:\\lowdir\\Q.*",
       "D:\\LOWDIR\\Q.TXT\r\n",
       0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = master(temp, "case" + std::to_string(n++) + ".iso", c.options, c.tool,
                               std::string(c.what) == "relaxed names" ? "mydisc" : "MYDISC");
    support::RunResult run = run_on(image, c.spec);
    ASSERT_EQ(fat_test::run_problem(run), "");
    // The relaxed case looks at the root only: its spec holds a dot, so subdirectories still
    // list, and the root's own lines come first.
    std::string out = run.out;
    if (std::string(c.what) == "relaxed names") out = out.substr(0, c.out.size());
    EXPECT_EQ(support::escape_lines(out), support::escape_lines(c.out))
        << support::escape_lines(run.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// With --lfn the names a CD carries beside its ISO names: Joliet where the image has it, else
// Rock Ridge, else the ISO name as mastered (without its version), when it is not the DOS name.
TEST(CdImage, LongNamesFromRockRidgeElseTheIsoNames) {
  TempDir temp;
  struct Case {
    const char *what;
    std::vector<std::string> options;
    std::string out;
  };
  const std::string subdir =
      "D:\\SUBDIR\\.\r\nD:\\SUBDIR\\..\r\nD:\\SUBDIR\\DEEP\r\nD:\\SUBDIR\\INNER.TXT\r\n"
      "D:\\SUBDIR\\DEEP\\.\r\nD:\\SUBDIR\\DEEP\\..\r\nD:\\SUBDIR\\DEEP\\X.COM\r\n";
  const std::string lowdir = "D:\\lowdir\\.\r\nD:\\lowdir\\..\r\nD:\\lowdir\\q.txt\r\n";
  const Case cases[] = {
      {"Rock Ridge",
       {"-R"},
       "D:\\MYDISC\r\nD:\\averyveryverylongname.html\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\n"
       "D:\\lowdir\r\nD:\\MixedCase.Txt\r\nD:\\NOEXT\r\nD:\\README.TXT\r\n"
       "D:\\readme2.txt\r\nD:\\SUBDIR\r\nD:\\two.dots.txt\r\nD:\\EMPTY\\.\r\n"
       "D:\\EMPTY\\..\r\n" +
           lowdir + subdir},
      // Joliet's own tree: files found there by where their data lies, directories by the
      // name their ISO name was made from.
      {"Joliet",
       {"-J"},
       "D:\\MYDISC\r\nD:\\averyveryverylongname.html\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\n"
       "D:\\lowdir\r\nD:\\MixedCase.Txt\r\nD:\\NOEXT\r\nD:\\README.TXT\r\n"
       "D:\\readme2.txt\r\nD:\\SUBDIR\r\nD:\\two.dots.txt\r\nD:\\EMPTY\\.\r\n"
       "D:\\EMPTY\\..\r\n" +
           lowdir + subdir},
      {"relaxed ISO names",
       {"-l", "-allow-lowercase", "-relaxed-filenames", "-allow-multidot"},
       "D:\\mydisc\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\nD:\\MixedCase.Txt\r\nD:\\NOEXT\r\n"
       "D:\\README.TXT\r\nD:\\SUBDIR\r\nD:\\averyveryverylongname.html\r\nD:\\lowdir\r\n"
       "D:\\readme2.txt\r\nD:\\two.dots.txt\r\nD:\\EMPTY\\.\r\nD:\\EMPTY\\..\r\n" +
           subdir + lowdir},
      // Level-1 names are DOS names already.
      {"level 1", {}, kWholeTree},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = master(temp, "long" + std::to_string(n++) + ".iso", c.options,
                               "genisoimage", c.options.size() > 1 ? "mydisc" : "MYDISC");
    support::RunResult run = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(run), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out))
        << support::escape_lines(run.err);
  }
}

// Joliet names of files that share their data (empty ones) are told apart by the names their
// ISO names were made from: a '_' standing for any character, a cut name for its beginning,
// a name with a '_' at its start, dots made '_', and directories whose names begin alike; and
// where a name begins with a dot, by a stem of nothing, made from a stem of nothing. An ISO
// name that could be made from two Joliet names shows as it is.
TEST(CdImage, JolietNamesOfFilesSharingTheirDataAreFoundByName) {
  struct Case {
    const char *what;
    std::vector<iso_test::Item> items;
    std::vector<std::string> options;
    std::vector<std::string> shown = {};  // the root's names, when not the items' own
  };
  const Case cases[] = {
      {"names of every shape",
       {
           {.path = "report one.txt"},
           {.path = "report two.txt"},
           {.path = "_lead.txt"},
           {.path = "a.b.c.txt"},
           {.path = "notes.md"},
           {.path = "Zeta.txt", .content = "z"},
           {.path = "my dir", .directory = true},
           {.path = "my other dir", .directory = true},
       },
       {"-J"}},
      {"names with a leading dot",
       {
           {.path = ".hidden"},
           {.path = ".data", .content = "d"},
           {.path = "plain.txt"},
       },
       {"-J", "-allow-leading-dots"}},
      // Names read eight characters at a time while they are ASCII: a name of one run, of two,
      // of a run and some, with other characters before, at and past the eighth.
      {"names past eight characters",
       {
           {.path = "abcdefgh.txt"},
           {.path = "Quiteabitlonger.Txt"},
           {.path = "ZYXWVUTSRQPONMLK"},
           {.path = "mixed Case 12345.tar.gz.txt"},
           {.path = "seven~\u00e9 after.txt"},
           {.path = "eightchr\u00e9.txt"},
           {.path = "punct+-=@^`{}~!.txt"},
           {.path = "\u4e2d\u6587\u540d\u5b57\u548c\u66f4\u591a\u7684 unit.html"},
           {.path = "tab.and.dots.in.name.txt"},
           {.path = "directory number one", .directory = true},
           {.path = "other dir_with_underscores", .directory = true},
       },
       {"-J", "-input-charset", "utf-8"}},
      // A file of no extension is stored as "NAME.", as is one whose extension was left out.
      {"names without an extension",
       {
           {.path = "noext"},
           {.path = "longername"},
           {.path = "dotted.name"},
       },
       {"-J"}},
      // "README." could be either "readme" or a "readme.*" whose extension was left out;
      // "README.TXT" is "readme.txt" alone.
      {"a name with and without an extension",
       {
           {.path = "readme"},
           {.path = "readme.txt"},
       },
       {"-J"},
       {"README", "readme.txt"}},
      // Stems alike in their first eight characters and more (none the beginning of another,
      // which its ISO name could be cut from), capitals listed before small letters.
      {"names alike in their first eight characters",
       {
           {.path = "sameheadZZ.txt"},
           {.path = "sameheadaa.txt"},
           {.path = "sameheadbb.txt"},
           {.path = "sameheadcc1.txt"},
           {.path = "sameheaddir one", .directory = true},
           {.path = "sameheaddir two", .directory = true},
       },
       {"-J", "-iso-level", "2"}},
  };
  TempDir temp;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = temp.file("joliet" + std::to_string(n++) + ".iso");
    ASSERT_EQ(iso_test::build_cd_image(c.items, image, "NAMES", c.options), "");
    support::RunResult run = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(run), "");
    std::vector<std::string> lines = root_lines_sorted(run.out);
    std::vector<std::string> expected = {"D:\\NAMES"};
    for (const iso_test::Item &item : c.items) expected.push_back("D:\\" + item.path);
    if (!c.shown.empty()) {
      expected = {"D:\\NAMES"};
      for (const std::string &name : c.shown) expected.push_back("D:\\" + name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << support::escape_lines(run.out);
  }
}

// Each directory's Joliet names are matched among that directory's own: files that share
// their data, in directories side by side and one in another, and a directory whose name is
// the stem of a file's beside it (a directory is made from a directory's name only).
TEST(CdImage, JolietNamesAreMatchedInEachDirectoryAmongItsOwn) {
  const std::vector<iso_test::Item> items = {
      {.path = "alpha file.txt"},
      {.path = "beta file.txt"},
      {.path = "report data", .directory = true},
      {.path = "report data.txt"},
      {.path = "first dir", .directory = true},
      {.path = "first dir/gamma file.txt"},
      {.path = "first dir/delta file.txt"},
      {.path = "first dir/inner dir", .directory = true},
      {.path = "first dir/inner dir/epsilon file.txt"},
      {.path = "first dir/inner dir/zeta file.txt"},
      {.path = "second dir", .directory = true},
      {.path = "second dir/eta file.txt"},
      {.path = "second dir/theta file.txt"},
      {.path = "second dir/other dir", .directory = true},
  };
  TempDir temp;
  std::string image = temp.file("dirs.iso");
  ASSERT_EQ(iso_test::build_cd_image(items, image, "NAMES", {"-J"}), "");
  support::RunResult run = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(run), "");
  std::vector<std::string> lines;
  for (std::string &line : support::split_lines(run.out, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {"D:\\NAMES"};
  for (const iso_test::Item &item : items) {
    std::string path = item.path;
    std::replace(path.begin(), path.end(), '/', '\\');
    expected.push_back("D:\\" + path);
    if (item.directory) {
      expected.push_back("D:\\" + path + "\\.");
      expected.push_back("D:\\" + path + "\\..");
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << support::escape_lines(run.out);
}

// The DOS name of each shape of stored name: names of capitals, digits and '_' that are 8.3
// already or are cut, a last dot at either side of where a short name's extension still fits
// in one 16-byte look, names long past it, and names that must be changed byte by byte.
TEST(CdImage, DosNamesOfStoredNamesOfEveryShape) {
  TempDir temp;
  struct Case {
    const char *stored;  // the host name, stored as it is (";1" added to a file's)
    const char *dos;
    bool directory;
  };
  const Case cases[] = {
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT", false},
      {"A.B", "A.B", false},
      {"NAME_1.C", "NAME_1.C", false},
      {"12345678", "12345678", false},
      {"123456789", "12345678", false},
      {"ABCDEFGHIJKL", "ABCDEFGH", false},     // no dot, 12 bytes before ";1"
      {"ABCDEFGHI.TX", "ABCDEFGH.TX", false},  // the dot at 9
      {"AB.CD.EF", "AB_CD.EF", false},
      {"A[B.TXT", "A_B.TXT", false},  // the bytes either side of the capitals and digits
      {"C:D.TXT", "C_D.TXT", false},
      {"@9Z.TXT", "@9Z.TXT", false},
      {"ABC.TEXT", "ABC.TEX", false},
      {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", false},
      {"ABCDEFGHIJK.TX", "ABCDEFGH.TX", false},     // the dot at 11: 16 bytes with ";1"
      {"ABCDEFGHIJKL.T", "ABCDEFGH.T", false},      // the dot at 12
      {"ABCDEFGHIJKL.TXT", "ABCDEFGH.TXT", false},  // 18 bytes with ";1"
      {"ABCDEFGHIJKLMNOPQRST.UVW", "ABCDEFGH.UVW", false},
      {"X.Y.Z", "X_Y.Z", false},
      {"lower.txt", "LOWER.TXT", false},
      {"MiXeD9.tXt", "MIXED9.TXT", false},
      {"A-B.TXT", "A-B.TXT", false},
      {"SEMI.T", "SEMI.T", false},
      {"DIRNAME12", "DIRNAME1", true},
      {"DIR.EXT", "DIR.EXT", true},
      {"ABCDEFGH", "ABCDEFGH", true},
      {"D.EXTRA", "D.EXT", true},
      {"lowdir", "LOWDIR", true},
      // A dot with nothing after it once the last is dropped leaves no dot behind.
      {"TWODOT..", "TWODOT", true},
      {"...", "_", true},
      {"FILE..", "FILE", false},
  };
  std::vector<iso_test::Item> items;
  std::vector<std::string> expected = {"D:\\SHAPES"};
  for (const Case &c : cases) {
    items.push_back({.path = c.stored, .directory = c.directory});
    expected.push_back(std::string("D:\\") + c.dos);
  }
  std::string image = temp.file("shapes.iso");
  ASSERT_EQ(
      iso_test::build_cd_image(items, image, "SHAPES",
                               {"-l", "-allow-lowercase", "-relaxed-filenames", "-allow-multidot"}),
      "");
  // The root only: a directory's own "." and ".." would come after every root entry.
  support::RunResult run = run_on(image, "D:\\*.*");
  ASSERT_EQ(fat_test::run_problem(run), "");
  std::vector<std::string> lines = root_lines_sorted(run.out);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << support::escape_lines(run.out);
}

// A Rock Ridge name longer than a record holds is split by the mastering tool: part in the
// record's NM entry, the rest in a continuation area the record leads to. Each must come back
// whole, beside short names held in one entry.
TEST(CdImage, RockRidgeNamesSplitIntoContinuationAreasComeBackWhole) {
  TempDir temp;
  const std::string a200(200, 'a'), b120(120, 'B');
  const std::vector<iso_test::Item> items = {
      {.path = a200 + ".txt"},    {.path = b120},
      {.path = "short name.txt"}, {.path = "sub", .directory = true},
      {.path = "sub/" + a200},    {.path = "sub/x.y"},
  };
  std::string image = temp.file("split.iso");
  ASSERT_EQ(iso_test::build_cd_image(items, image, "SPLIT", {"-R"}), "");
  support::RunResult run = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(run), "");
  // Records in the order of their ISO names: AAAAAAAA.TXT, BBBBBBBB, SHORT_NA.TXT, SUB.
  const std::string expected =
      "D:\\SPLIT\r\nD:\\" + a200 + ".txt\r\nD:\\" + b120 +
      "\r\nD:\\short name.txt\r\nD:\\sub\r\nD:\\sub\\.\r\nD:\\sub\\..\r\nD:\\sub\\" + a200 +
      "\r\nD:\\sub\\x.y\r\n";
  EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(expected))
      << support::escape_lines(run.err);
}

// A record's system use area ends at a stop entry: a name entry past it is not read.
// genisoimage writes RR, NM, PX, TF in this order.
TEST(CdImage, RockRidgeAreaEndsAtItsStopEntry) {
  struct Case {
    const char *what;
    size_t entry;  // where the entry made a stop entry begins, from the area's start
    const char *out;
  };
  const std::string name = "longfilename.txt";
  const Case cases[] = {
      {"a stop entry before the name", 0, "D:\\STOP\r\nD:\\LONGFILE.TXT\r\nD:\\other.txt\r\n"},
      {"a stop entry after the name", 5 + 5 + name.size(),
       "D:\\STOP\r\nD:\\longfilename.txt\r\nD:\\other.txt\r\n"},
  };
  TempDir temp;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = temp.file("stop" + std::to_string(n++) + ".iso");
    ASSERT_EQ(iso_test::build_cd_image(
                  {{.path = name, .content = "x"}, {.path = "other.txt", .content = "y"}}, image,
                  "STOP", {"-R"}),
              "");
    iso_test::Record r = iso_test::record_named(image, "", "LONGFILE.TXT;1");
    // The area begins after the name and the byte that makes its length even.
    const uint64_t area = r.offset + 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0);
    iso_test::write_byte(image, area + c.entry, 'S');
    iso_test::write_byte(image, area + c.entry + 1, 'T');
    support::RunResult run = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(run), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out));
  }
}

TEST(CdImage, RecordOrderIsTheOrderOnTheDisc) {
  TempDir temp;
  std::string image = master(temp, "swapped.iso");
  // Two root records of one length exchanged in place.
  iso_test::Record a = iso_test::record_named(image, "", "AVERYVER.HTM;1");
  iso_test::Record m = iso_test::record_named(image, "", "MIXEDCAS.TXT;1");
  ASSERT_EQ(a.length, m.length);
  std::string bytes = support::read_file(image);
  std::string ra = bytes.substr(a.offset, a.length), rm = bytes.substr(m.offset, m.length);
  for (size_t i = 0; i < ra.size(); i++) {
    iso_test::write_byte(image, a.offset + i, static_cast<uint8_t>(rm[i]));
    iso_test::write_byte(image, m.offset + i, static_cast<uint8_t>(ra[i]));
  }
  support::RunResult run = run_on(image, "D:\\*.HTM");
  ASSERT_EQ(fat_test::run_problem(run), "");
  EXPECT_EQ(run.out, "D:\\AVERYVER.HTM\r\n");
  support::RunResult root = run_on(image, "D:\\*.T?T");
  EXPECT_EQ(support::escape_lines(root.out),
            support::escape_lines("D:\\MIXEDCAS.TXT\r\nD:\\HIDDEN.TXT\r\nD:\\README.TXT\r\n"
                                  "D:\\README2.TXT\r\nD:\\TWO_DOTS.TXT\r\nD:\\LOWDIR\\Q.TXT\r\n"
                                  "D:\\SUBDIR\\INNER.TXT\r\n"));
}

// The volume's own entries: attributes, sizes, dates and the label, which the program's lines
// do not show.
TEST(CdImage, EntriesCarryCdRomAttributesSizesAndRecordedDates) {
  TempDir temp;
  std::string image = master(temp, "plain.iso");
  std::string why;
  auto volume = host::open_disk_image(image, 0, why);
  ASSERT_NE(volume, nullptr) << why;
  host::Listing listing;
  ASSERT_EQ(volume->list(*volume->root(), listing), DOS_OK);
  struct Want {
    const char *name;
    uint8_t attributes;
    uint32_t size;
    uint16_t date, time;  // 0 for "not checked": the tool stamps the others with today
  };
  const Want wants[] = {
      {"MYDISC", VOLUME, 0, 0, 0},
      {"EMPTY", DIRECTORY, 2048, 0, 0},
      {"HIDDEN.TXT", ARCHIVE | HIDDEN, 0, 0, 0},
      {"NOEXT", ARCHIVE, 0, (5 << 9) | (6 << 5) | 7, (8 << 11) | (9 << 5) | 5},
      {"README.TXT", ARCHIVE, 6, (21 << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 3},
      {"SUBDIR", DIRECTORY, 2048, (21 << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 3},
  };
  ASSERT_FALSE(listing.entries.empty());
  EXPECT_STREQ(listing.entries[0].name, "MYDISC");
  for (const Want &w : wants) {
    SCOPED_TRACE(w.name);
    const host::Entry *found = nullptr;
    for (const host::Entry &e : listing.entries)
      if (std::string(e.name) == w.name) found = &e;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->attributes, w.attributes);
    EXPECT_EQ(found->size, w.size);
    if (w.date != 0) {
      EXPECT_EQ(found->date, w.date);
      EXPECT_EQ(found->time, w.time);
    }
  }
  // No "." or ".." in the root.
  for (const host::Entry &e : listing.entries) EXPECT_NE(e.name[0], '.');
}

struct ShapeWant {
  const char *stored;  // a file's host name, stored as it is
  const char *dos;
  bool hidden;
  const char *stamp;  // UTC
  uint16_t date, time;
};

// What EntriesOfRecordsOfOneShapeComeEachFromItsOwnRecord finds in VOLUME: the root's WANTS
// in their order, MANY's 100 files and two subdirectories (after a search in MANY with HINT).
void check_entries_of_one_shape(host::Volume &volume, const ShapeWant *wants, size_t count,
                                bool hint) {
  auto root = volume.root();
  host::Listing listing;
  ASSERT_EQ(volume.list(*root, listing), DOS_OK);
  // The label, the files in their order, then MANY.
  ASSERT_EQ(listing.entries.size(), count + 2);
  for (size_t i = 0; i < count; i++) {
    const ShapeWant &w = wants[i];
    const host::Entry &e = listing.entries[i + 1];
    SCOPED_TRACE(w.stored);
    EXPECT_STREQ(e.name, w.dos);
    EXPECT_EQ(e.attributes, ARCHIVE | (w.hidden ? HIDDEN : 0));
    EXPECT_EQ(e.size, i + 1);
    EXPECT_EQ(e.date, w.date);
    EXPECT_EQ(e.time, w.time);
  }
  const host::Entry &many = listing.entries.back();
  ASSERT_STREQ(many.name, "MANY");
  host::Opened opened;
  ASSERT_EQ(volume.open(*root, listing, many, opened), DOS_OK);
  ASSERT_TRUE(opened.listed);
  std::vector<std::string> names;
  for (const host::Entry &e : opened.listing.entries) {
    names.push_back(e.name);
    if (e.name[0] == 'F') {
      int i = std::atoi(e.name + 1);
      EXPECT_EQ(e.size, static_cast<uint32_t>(i)) << e.name;
      EXPECT_EQ(e.attributes, ARCHIVE) << e.name;
    }
  }
  std::vector<std::string> expected = {".", ".."};
  for (int i = 0; i < 100; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    expected.push_back(name);
  }
  expected.push_back("SUB1");
  expected.push_back("SUB2");
  EXPECT_EQ(names, expected);
  // Each subdirectory opens as itself, with a search begun in MANY (the walk's hint that they
  // come next: they are read in one go) and without.
  const host::Listing many_listing = opened.listing;
  if (hint) volume.read_ahead(*opened.dir, many_listing);
  for (const char *sub : {"SUB1", "SUB2"}) {
    SCOPED_TRACE(sub);
    const host::Entry *entry = nullptr;
    for (const host::Entry &e : many_listing.entries)
      if (std::string(e.name) == sub) entry = &e;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->attributes, DIRECTORY);
    host::Opened inner;
    ASSERT_EQ(volume.open(*opened.dir, many_listing, *entry, inner), DOS_OK);
    std::vector<std::string> inside;
    for (const host::Entry &e : inner.listing.entries) inside.push_back(e.name);
    std::vector<std::string> wanted = {".", ".."};
    if (std::string(sub) == "SUB2") wanted.push_back("IN2.TXT");
    EXPECT_EQ(inside, wanted);
  }
}

// Records of one shape (name length, flags, where the dot and the version stand) one after
// another, as a disc's directories mostly are: each entry comes from its own record's bytes,
// flags, size and date, plain names beside names of the same shape that are not, in runs long
// enough to fill several blocks.
TEST(CdImage, EntriesOfRecordsOfOneShapeComeEachFromItsOwnRecord) {
  TempDir temp;
  // In the order the records stand: sorted by their stored bytes.
  const ShapeWant wants[] = {
      {"AB-.TXT", "AB-.TXT", false, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
      {"ABC.TXT", "ABC.TXT", false, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
      {"ABD.TXT", "ABD.TXT", true, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
      {"ABE.TXT", "ABE.TXT", false, "1999-12-31 23:59:58", (19 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},
      {"ABF.TXT", "ABF.TXT", false, "1999-12-31 23:59:58", (19 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},
      {"AB[.TXT", "AB_.TXT", false, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
      {"ABc.TXT", "ABC.TXT", false, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
      {"ABd.TXT", "ABD.TXT", true, "2001-02-03 04:05:06", (21 << 9) | (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
  };
  std::vector<iso_test::Item> items;
  for (size_t i = 0; i < std::size(wants); i++)
    items.push_back({.path = wants[i].stored,
                     .hidden = wants[i].hidden,
                     .stamp = wants[i].stamp,
                     .content = std::string(i + 1, 'x')});
  // A directory of 100 plain names of one shape, three blocks of records, and its own
  // subdirectories of one shape too.
  items.push_back({.path = "MANY", .directory = true});
  for (int i = 0; i < 100; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "MANY/F%02d.TXT", i);
    items.push_back({.path = name, .content = std::string(static_cast<size_t>(i), 'y')});
  }
  items.push_back({.path = "MANY/SUB1", .directory = true});
  items.push_back({.path = "MANY/SUB2", .directory = true});
  items.push_back({.path = "MANY/SUB2/IN2.TXT"});
  std::string image = temp.file("shapes.iso");
  ASSERT_EQ(iso_test::build_cd_image(items, image, "ALIKE",
                                     {"-l", "-allow-lowercase", "-relaxed-filenames"}),
            "");
  // As the program opens it for a walk without long names; and with them, which takes each
  // record's names whole.
  for (bool long_names : {false, true}) {
    for (bool hint : {false, true}) {
      SCOPED_TRACE(long_names ? "long names" : "DOS names only");
      SCOPED_TRACE(hint ? "searched" : "not searched");
      host::want_long_names(long_names);
      std::string why;
      auto volume = host::open_disk_image(image, 0, why);
      host::want_long_names(true);
      ASSERT_NE(volume, nullptr) << why;
      check_entries_of_one_shape(*volume, wants, std::size(wants), hint);
    }
  }
}

TEST(CdImage, LongLabelIsSplitAfterItsEighthCharacter) {
  TempDir temp;
  std::string image = master(temp, "label.iso", {}, "genisoimage", "MY LONG DISC LABEL");
  support::RunResult run = run_on(image, "D:\\MY*.*");
  ASSERT_EQ(fat_test::run_problem(run), "");
  EXPECT_EQ(run.out, "D:\\MY LONG .DIS\r\n");
}

// A CD image made bootable for USB sticks carries a partition table: the CD by default, its
// partitions on request.
TEST(CdImage, HybridImageIsACdAndItsFatPartitionIsReachable) {
  TempDir temp;
  support::FatImage fat(temp.file("part.img"));
  fat.format(12, 1440);
  fat.put("FATFILE.TXT");
  std::string image = master(temp, "hybrid.iso",
                             {"-append_partition", "2", "0x06", temp.file("part.img")}, "xorriso");
  support::RunResult cd = run_on(image, "D:\\*.*");
  ASSERT_EQ(fat_test::run_problem(cd), "");
  EXPECT_EQ(support::escape_lines(cd.out), support::escape_lines(kWholeTree));
  support::RunResult part = run_on(image + "@2", "D:\\*.*");
  ASSERT_EQ(fat_test::run_problem(part), "");
  EXPECT_EQ(part.out, "D:\\FATFILE.TXT\r\n");
  EXPECT_EQ(part.status, 0);
  // Slot 1 covers the CD itself, which is no FAT file system.
  support::RunResult one = run_on(image + "@1", "D:\\*.*");
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.err, "dirscan: D: " + image + "@1: partition 1 is not a FAT file system\n");
}

// Damage: every row patches a freshly mastered image. A damaged directory is named and
// skipped, the walk goes on and ends with status 2; a damaged volume is refused.
TEST(CdImage, DamageIsNamedAndSkippedNeverFollowed) {
  TempDir temp;
  using Patch = std::function<void(const std::string &)>;
  auto dir_field = [](const char *parent, const char *name, size_t field, uint32_t value) {
    return Patch([=](const std::string &image) {
      iso_test::Record r = iso_test::record_named(image, parent, name);
      iso_test::write_both_endian(image, r.offset + field, value);
    });
  };
  auto extent_of = [](const std::string &image, const char *parent, const char *name) {
    return iso_test::record_named(image, parent, name).extent;
  };
  const std::string kWithout_Subdir_Tree =
      "D:\\MYDISC\r\nD:\\AVERYVER.HTM\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\nD:\\LOWDIR\r\n"
      "D:\\MIXEDCAS.TXT\r\nD:\\NOEXT\r\nD:\\README.TXT\r\nD:\\README2.TXT\r\nD:\\SUBDIR\r\n"
      "D:\\TWO_DOTS.TXT\r\nD:\\EMPTY\\.\r\nD:\\EMPTY\\..\r\nD:\\LOWDIR\\.\r\nD:\\LOWDIR\\..\r\n"
      "D:\\LOWDIR\\Q.TXT\r\n";
  struct Row {
    const char *what;
    Patch patch;
    std::string out;  // "*" for: the whole tree up to the damaged directory, as above
    const char *err;
    int status;
  };
  const Row rows[] = {
      {"a directory outside the image", dir_field("", "SUBDIR", 2, 0x00FFFFFF),
       kWithout_Subdir_Tree, "dirscan: D:\\SUBDIR: read fault\n", 2},
      {"a directory at its own parent", Patch([&](const std::string &image) {
         iso_test::Record r = iso_test::record_named(image, "", "SUBDIR");
         uint32_t root = iso_test::records_of(image, "")[0].extent;
         iso_test::write_both_endian(image, r.offset + 2, root);
       }),
       kWithout_Subdir_Tree, "dirscan: D:\\SUBDIR: read fault\n", 2},
      {"a directory at an ancestor", Patch([&](const std::string &image) {
         iso_test::Record deep = iso_test::record_named(image, "SUBDIR", "DEEP");
         iso_test::write_both_endian(image, deep.offset + 2, extent_of(image, "", "SUBDIR"));
       }),
       kWithout_Subdir_Tree +
           "D:\\SUBDIR\\.\r\nD:\\SUBDIR\\..\r\nD:\\SUBDIR\\DEEP\r\nD:\\SUBDIR\\INNER.TXT\r\n",
       "dirscan: D:\\SUBDIR\\DEEP: read fault\n", 2},
      {"two records leading to one directory", Patch([&](const std::string &image) {
         iso_test::Record empty = iso_test::record_named(image, "", "EMPTY");
         iso_test::write_both_endian(image, empty.offset + 2, extent_of(image, "", "LOWDIR"));
       }),
       "D:\\MYDISC\r\nD:\\AVERYVER.HTM\r\nD:\\EMPTY\r\nD:\\HIDDEN.TXT\r\nD:\\LOWDIR\r\n"
       "D:\\MIXEDCAS.TXT\r\nD:\\NOEXT\r\nD:\\README.TXT\r\nD:\\README2.TXT\r\nD:\\SUBDIR\r\n"
       "D:\\TWO_DOTS.TXT\r\nD:\\EMPTY\\.\r\nD:\\EMPTY\\..\r\nD:\\EMPTY\\Q.TXT\r\n"
       "D:\\SUBDIR\\.\r\nD:\\SUBDIR\\..\r\nD:\\SUBDIR\\DEEP\r\nD:\\SUBDIR\\INNER.TXT\r\n"
       "D:\\SUBDIR\\DEEP\\.\r\nD:\\SUBDIR\\DEEP\\..\r\nD:\\SUBDIR\\DEEP\\X.COM\r\n",
       "dirscan: D:\\LOWDIR: read fault\n", 2},
      {"a directory length that runs past the image", dir_field("", "SUBDIR", 10, 0xFFFFF800),
       kWithout_Subdir_Tree, "dirscan: D:\\SUBDIR: read fault\n", 2},
      {"a record length shorter than a record", Patch([&](const std::string &image) {
         iso_test::Record r = iso_test::record_named(image, "SUBDIR", "INNER.TXT;1");
         iso_test::write_byte(image, r.offset, 20);
       }),
       kWithout_Subdir_Tree, "dirscan: D:\\SUBDIR: read fault\n", 2},
      {"a name length that runs past its record", Patch([&](const std::string &image) {
         iso_test::Record r = iso_test::record_named(image, "SUBDIR", "INNER.TXT;1");
         iso_test::write_byte(image, r.offset + 32, 0xF0);
       }),
       kWithout_Subdir_Tree, "dirscan: D:\\SUBDIR: read fault\n", 2},
      {"a root outside the image", Patch([&](const std::string &image) {
         iso_test::write_both_endian(image, 16 * 2048 + 156 + 2, 0x7FFFFFFF);
       }),
       "", "dirscan: D: @IMAGE@: root directory damaged\n", 2},
      {"an image cut short inside a directory", Patch([&](const std::string &image) {
         iso_test::truncate_to(image, uint64_t{extent_of(image, "SUBDIR", "DEEP")} * 2048 + 100);
       }),
       // The directories mastered after DEEP are cut off too.
       "*",
       "dirscan: D:\\EMPTY: read fault\ndirscan: D:\\LOWDIR: read fault\n"
       "dirscan: D:\\SUBDIR\\DEEP: read fault\n",
       2},
      {"an image cut short inside its descriptors",
       Patch([&](const std::string &image) { iso_test::truncate_to(image, 16 * 2048 + 100); }), "",
       "dirscan: D: @IMAGE@: image truncated\n", 2},
  };
  int n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string image = master(temp, "damaged" + std::to_string(n++) + ".iso");
    row.patch(image);
    support::RunResult run = run_on(image, "D:\\*.*");
    ASSERT_EQ(fat_test::run_problem(run), "");
    if (row.out != "*") {
      EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(row.out));
    }
    // A refusal names the image.
    std::string err = row.err;
    if (size_t at = err.find("@IMAGE@"); at != std::string::npos) err.replace(at, 7, image);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, row.status);
  }
}

}  // namespace
