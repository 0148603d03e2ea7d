// The normalisation takes out exactly the emulator's documented differences: each rule fires
// on its own line and drive kind, and leaves every look-alike elsewhere alone.
#include "tests/dos/dos_differences.h"

#include <gtest/gtest.h>

namespace dos_test {
namespace {

// One folder, one image with a label and one without. Q: is left out on purpose, so that the rows
// can use it as an unknown drive.
const std::vector<Drive> kDrives = {
    {'C', Medium::kFolder, ""}, {'D', Medium::kFloppy, "MYDISK"}, {'E', Medium::kHardDisk, ""}};

struct Case {
  const char *name;
  const char *in;
  const char *dos;    // what normalise_dos_lines gives
  const char *linux;  // what normalise_linux_lines gives
};

// Each input goes through both normalisers, so a row also shows that the other side's rule does
// not fire: the "." and ".." lines of C: go from the DOS column but stay in the Linux one. In the
// row without a line end, "C:\." would be dropped from the DOS column if CR LF followed it.
const Case kCases[] = {
    {"folder_root_dot_entries_dropped_from_dos", "C:\\.\r\nC:\\..\r\nC:\\A\r\n", "C:\\A\r\n",
     "C:\\.\r\nC:\\..\r\nC:\\A\r\n"},
    {"dot_entries_below_a_root_kept", "C:\\SUB\\.\r\nC:\\SUB\\..\r\n",
     "C:\\SUB\\.\r\nC:\\SUB\\..\r\n", "C:\\SUB\\.\r\nC:\\SUB\\..\r\n"},
    {"image_root_dot_entries_kept", "D:\\.\r\nD:\\..\r\n", "D:\\.\r\nD:\\..\r\n",
     "D:\\.\r\nD:\\..\r\n"},
    {"invented_label_dropped_from_dos", "C:\\C_DRIVE\r\nC:\\B\r\n", "C:\\B\r\n",
     "C:\\C_DRIVE\r\nC:\\B\r\n"},
    {"invented_label_of_another_letter_kept", "C:\\D_DRIVE\r\n", "C:\\D_DRIVE\r\n",
     "C:\\D_DRIVE\r\n"},
    {"invented_label_name_below_root_kept", "C:\\SUB\\C_DRIVE\r\n", "C:\\SUB\\C_DRIVE\r\n",
     "C:\\SUB\\C_DRIVE\r\n"},
    {"image_label_dropped_from_linux", "D:\\MYDISK\r\nD:\\A.TXT\r\n", "D:\\MYDISK\r\nD:\\A.TXT\r\n",
     "D:\\A.TXT\r\n"},
    {"image_label_name_below_root_kept", "D:\\SUB\\MYDISK\r\n", "D:\\SUB\\MYDISK\r\n",
     "D:\\SUB\\MYDISK\r\n"},
    {"label_name_on_a_folder_kept", "C:\\MYDISK\r\n", "C:\\MYDISK\r\n", "C:\\MYDISK\r\n"},
    {"trailing_dot_of_image_file_dropped_from_dos", "D:\\README.\r\nE:\\SUB\\NOEXT.\r\n",
     "D:\\README\r\nE:\\SUB\\NOEXT\r\n", "D:\\README.\r\nE:\\SUB\\NOEXT.\r\n"},
    {"trailing_dot_on_a_folder_kept", "C:\\README.\r\n", "C:\\README.\r\n", "C:\\README.\r\n"},
    {"image_dot_entries_keep_their_dots", "D:\\SUB\\.\r\nD:\\SUB\\..\r\n",
     "D:\\SUB\\.\r\nD:\\SUB\\..\r\n", "D:\\SUB\\.\r\nD:\\SUB\\..\r\n"},
    {"unknown_drive_untouched", "Q:\\.\r\nQ:\\A.\r\n", "Q:\\.\r\nQ:\\A.\r\n",
     "Q:\\.\r\nQ:\\A.\r\n"},
    {"text_without_line_end_kept", "C:\\.", "C:\\.", "C:\\."},
    {"usage_text_untouched", "Syntax: DIRSCAN filename\r\n", "Syntax: DIRSCAN filename\r\n",
     "Syntax: DIRSCAN filename\r\n"},
};

TEST(DosDifferences, OnlyTheDocumentedLinesChange) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // No tally is passed here, so these calls also cover the null default.
    EXPECT_EQ(normalise_dos_lines(c.in, kDrives), c.dos);
    EXPECT_EQ(normalise_linux_lines(c.in, kDrives), c.linux);
  }
}

// Alias numbers are made neutral only on folder drives, and only where the lines would
// otherwise differ; the tally says when that was needed.
TEST(DosDifferences, AliasNumbersNeutralOnlyWhenTheyDiffer) {
  struct AliasCase {
    const char *name;
    const char *dos, *linux;
    bool equal;     // after comparable()
    int numbering;  // runs counted as agreeing only with neutral numbers
  };
  // In the swapped row both sides become C:\LONGFI~#.TXT and C:\A~#\B~#; three numbers differ, yet
  // the run counts once. In the LONGFX row the numbers turn neutral too, but the names still
  // differ, so nothing is counted.
  const AliasCase cases[] = {
      {"same_numbers_left_alone", "C:\\LONGFI~1.TXT\r\n", "C:\\LONGFI~1.TXT\r\n", true, 0},
      {"numbers_swapped_on_a_folder", "C:\\LONGFI~2.TXT\r\nC:\\A~1\\B~3\r\n",
       "C:\\LONGFI~1.TXT\r\nC:\\A~2\\B~1\r\n", true, 1},
      {"numbers_on_an_image_are_bytes", "D:\\LONGFI~2.TXT\r\n", "D:\\LONGFI~1.TXT\r\n", false, 0},
      {"other_text_still_differs", "C:\\LONGFI~2.TXT\r\n", "C:\\LONGFX~1.TXT\r\n", false, 0},
      {"tilde_without_digit_is_a_name", "C:\\~X.TXT\r\n", "C:\\~Y.TXT\r\n", false, 0},
  };
  for (const AliasCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tally for each row, so that numbering is the count of that one comparison.
    Tally tally;
    Comparable lines = comparable(c.dos, c.linux, kDrives, &tally);
    // Equality is compared with a flag because some rows must stay different; the message prints
    // both sides as comparable() left them.
    EXPECT_EQ(lines.dos == lines.linux, c.equal) << lines.dos << " / " << lines.linux;
    EXPECT_EQ(tally.alias_numberings, c.numbering);
  }
}

TEST(DosDifferences, TallyCountsEachRule) {
  Tally tally;
  // The DOS side loses its three C: lines and the dot of README., the Linux side its label line.
  // Both are then D:\README, so the alias step is not reached and its count stays 0.
  comparable("C:\\.\r\nC:\\..\r\nC:\\C_DRIVE\r\nD:\\README.\r\n", "D:\\MYDISK\r\nD:\\README\r\n",
             kDrives, &tally);
  EXPECT_EQ(tally.root_dot_entries, 2);
  EXPECT_EQ(tally.invented_labels, 1);
  EXPECT_EQ(tally.trailing_dots, 1);
  EXPECT_EQ(tally.image_labels, 1);
  EXPECT_EQ(tally.alias_numberings, 0);
  EXPECT_EQ(describe(Tally{}), "nothing");
}

TEST(DosDifferences, MessagesEndInLineFeeds) {
  EXPECT_EQ(lf_line_ends("a\r\nb\r\n"), "a\nb\n");
  // The CR before "b" is not part of a line end and must survive.
  EXPECT_EQ(lf_line_ends("a\rb\n"), "a\rb\n");
  EXPECT_EQ(lf_line_ends(""), "");
}

}  // namespace
}  // namespace dos_test
