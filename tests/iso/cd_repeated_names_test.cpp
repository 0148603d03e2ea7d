// CD-ROM images whose directories hold several records of one subdirectory name: mastered with
// xorriso, then every copy of a name in the image (the ISO 9660 records, the path tables, the
// Rock Ridge and Joliet names) given another. Every record is listed; the first directory of a
// name is gone through once and each later one named as not searched, in both name modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fat/fat_run.h"
#include "tests/iso/cd_image_builder.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using iso_test::Item;
using support::TempDir;

// Writes TO over every copy of FROM in IMAGE (of one length); says how many there were.
size_t replace_every(const std::string &image, const std::string &from, const std::string &to) {
  std::string bytes = support::read_file(image);
  size_t count = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    support::patch(image, at, to);
    count++;
  }
  return count;
}

// NAME as Joliet stores it: UCS-2, big-endian.
std::string ucs2(const std::string &name) {
  std::string out;
  for (char c : name) out += std::string(1, '\0') + c;
  return out;
}

const char kRepeat[] = ": repeated directory name, not searched\n";

TEST(CdRepeatedNames, EveryRecordIsListedAndARepeatedDirectoryIsNamedNotEntered) {
  const std::vector<Item> base = {
      {.path = "AAAA", .directory = true},     {.path = "AAAA/IN.TXT"},
      {.path = "AAAA/SUB", .directory = true}, {.path = "AAAA/SUB/X.TXT"},
      {.path = "BBBB", .directory = true},     {.path = "BBBB/OTHER.TXT"},
  };
  const std::string aaaa_tree =
      "D:\\AAAA\\.\r\nD:\\AAAA\\..\r\nD:\\AAAA\\IN.TXT\r\nD:\\AAAA\\SUB\r\n"
      "D:\\AAAA\\SUB\\.\r\nD:\\AAAA\\SUB\\..\r\nD:\\AAAA\\SUB\\X.TXT\r\n";
  struct Case {
    const char *what;
    std::vector<Item> extra;  // beside the base tree
    std::vector<std::pair<const char *, const char *>> renames;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"a repeat in the root",
       {},
       {{"BBBB", "AAAA"}},
       "D:\\MYDISC\r\nD:\\AAAA\r\nD:\\AAAA\r\n" + aaaa_tree,
       std::string("dirscan: D:\\AAAA") + kRepeat,
       2},
      {"a repeat deeper down",
       {{.path = "AAAA/SUC", .directory = true}, {.path = "AAAA/SUC/Y.TXT"}},
       {{"SUC", "SUB"}},
       "D:\\MYDISC\r\nD:\\AAAA\r\nD:\\BBBB\r\nD:\\AAAA\\.\r\nD:\\AAAA\\..\r\n"
       "D:\\AAAA\\IN.TXT\r\nD:\\AAAA\\SUB\r\nD:\\AAAA\\SUB\r\nD:\\AAAA\\SUB\\.\r\n"
       "D:\\AAAA\\SUB\\..\r\nD:\\AAAA\\SUB\\X.TXT\r\nD:\\BBBB\\.\r\nD:\\BBBB\\..\r\n"
       "D:\\BBBB\\OTHER.TXT\r\n",
       std::string("dirscan: D:\\AAAA\\SUB") + kRepeat,
       2},
      {"three of one name",
       {{.path = "CCCC", .directory = true}},
       {{"BBBB", "AAAA"}, {"CCCC", "AAAA"}},
       "D:\\MYDISC\r\nD:\\AAAA\r\nD:\\AAAA\r\nD:\\AAAA\r\n" + aaaa_tree,
       std::string("dirscan: D:\\AAAA") + kRepeat + "dirscan: D:\\AAAA" + kRepeat,
       2},
      // Records stand in the order they were mastered in, the file's last.
      {"a file that repeats a directory's name",
       {{.path = "CCCC"}},
       {{"CCCC", "AAAA"}},
       "D:\\MYDISC\r\nD:\\AAAA\r\nD:\\BBBB\r\nD:\\AAAA\r\n" + aaaa_tree +
           "D:\\BBBB\\.\r\nD:\\BBBB\\..\r\nD:\\BBBB\\OTHER.TXT\r\n",
       "",
       0},
  };
  // The tool's plain ISO 9660 names, with Rock Ridge names, with Joliet names: the names each
  // mode reads.
  const std::vector<std::vector<std::string>> masterings = {{}, {"-R"}, {"-J"}};
  int n = 0;
  for (const std::vector<std::string> &options : masterings) {
    SCOPED_TRACE(options.empty() ? "ISO 9660 names" : options[0]);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      TempDir temp;
      std::string image = temp.file("disc" + std::to_string(n++) + ".iso");
      std::vector<Item> items = base;
      items.insert(items.end(), c.extra.begin(), c.extra.end());
      std::string why = iso_test::build_cd_image(items, image, "MYDISC", options, "xorriso");
      ASSERT_EQ(why, "");
      for (const auto &[from, to] : c.renames) {
        ASSERT_GT(replace_every(image, from, to), 0u);
        replace_every(image, ucs2(from), ucs2(to));
      }
      for (const char *mode : {"", "--lfn"}) {
        SCOPED_TRACE(mode);
        support::RunResult r = fat_test::run_dirscan_in_mode({{'D', image}}, mode, "D:\\*.*");
        ASSERT_EQ(fat_test::run_problem(r), "");
        EXPECT_EQ(support::escape_lines(r.out), support::escape_lines(c.out));
        EXPECT_EQ(fat_test::listed_twice(r.out), std::vector<std::string>());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
      }
    }
  }
}

// Rock Ridge names that repeat over ISO 9660 names that do not (the tool writes Rock Ridge
// names unasked): only the long-name walk, which reads them, meets the repeat.
TEST(CdRepeatedNames, ARepeatedRockRidgeNameIsNamedInLongNameModeAlone) {
  TempDir temp;
  std::string image = temp.file("rock.iso");
  const std::vector<Item> items = {{.path = "Long Dir A", .directory = true},
                                   {.path = "Long Dir A/IN.TXT"},
                                   {.path = "Long Dir B", .directory = true},
                                   {.path = "Long Dir B/OTHER.TXT"}};
  ASSERT_EQ(iso_test::build_cd_image(items, image, "MYDISC", {}, "xorriso"), "");
  ASSERT_EQ(replace_every(image, "Long Dir B", "Long Dir A"), 1u);

  support::RunResult dos = fat_test::run_dirscan({{'D', image}}, {"D:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(dos), "");
  EXPECT_EQ(support::escape_lines(dos.out),
            support::escape_lines("D:\\MYDISC\r\nD:\\LONG_DI0\r\nD:\\LONG_DI1\r\n"
                                  "D:\\LONG_DI0\\.\r\nD:\\LONG_DI0\\..\r\nD:\\LONG_DI0\\IN.TXT\r\n"
                                  "D:\\LONG_DI1\\.\r\nD:\\LONG_DI1\\..\r\n"
                                  "D:\\LONG_DI1\\OTHER.TXT\r\n"));
  EXPECT_EQ(dos.err, "");
  EXPECT_EQ(dos.status, 0);

  support::RunResult lfn = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
  ASSERT_EQ(fat_test::run_problem(lfn), "");
  EXPECT_EQ(support::escape_lines(lfn.out),
            support::escape_lines("D:\\MYDISC\r\nD:\\Long Dir A\r\nD:\\Long Dir A\r\n"
                                  "D:\\Long Dir A\\.\r\nD:\\Long Dir A\\..\r\n"
                                  "D:\\Long Dir A\\IN.TXT\r\n"));
  EXPECT_EQ(lfn.err, std::string("dirscan: D:\\Long Dir A") + kRepeat);
  EXPECT_EQ(lfn.status, 2);
}

// The fuzzer's image whose directories repeat names at each level, which the walk once went
// through again for every repeat: 6,442 lines from 64 KiB. An input is the image from its
// volume descriptors on.
TEST(CdRepeatedNames, AnImageWithRepeatsAtEveryLevelListsEachDirectoryOnce) {
  TempDir temp;
  std::string image = temp.file("repeats.iso");
  std::string input = support::read_file(std::string(DIRSCAN_SOURCE_DIR) +
                                         "/fuzz/regressions/iso_image/"
                                         "directories_of_one_name_repeated_at_each_level");
  support::make_file(image, std::string(16 * 2048, '\0') + input);
  for (const char *mode : {"", "--lfn"}) {
    SCOPED_TRACE(mode);
    support::RunResult r = fat_test::run_dirscan_in_mode({{'D', image}}, mode, "D:\\*.*");
    ASSERT_EQ(fat_test::run_problem(r), "");
    // A record takes 34 bytes at least, and one listing of each directory gives one line for
    // each record at most, the label's besides: more lines mean a directory listed again.
    EXPECT_LE(support::split_lines(r.out, '\n').size(), input.size() / 34 + 1);
    EXPECT_NE(r.err.find(kRepeat), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
