// The dirscan program with FAT images as its drives: every kind of image (FAT12, FAT16, FAT32;
// bare, in a primary partition, in a logical one, a block device), the walk compared line for
// line with what mtools lists, the cases only an image can show, and the image left untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "tests/fat/fat_run.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/process.h"

namespace {

using fat_test::Drive;
using support::FatImage;
using support::TempDir;

// Runs dirscan and checks the whole outcome against the expected bytes.
void expect_run(const std::vector<Drive> &drives, const std::vector<std::string> &args,
                const std::string &cwd, const std::string &out, int status,
                const std::string &err = "") {
  // An ASSERT in a void helper leaves only the helper: the test that called it goes on with its
  // next row, and this run's output is not compared.
  support::RunResult r = fat_test::run_dirscan(drives, args, cwd);
  ASSERT_EQ(fat_test::run_problem(r), "");
  // Both sides are escaped so that a mismatch in CR LF, control bytes or bytes above 7Eh can be
  // read in the failure message.
  EXPECT_EQ(support::escape_bytes(r.out), support::escape_bytes(out));
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// A small tree that says which image or partition it is in: TAG.SYS in the root.
void fill_tagged(FatImage &image, const std::string &tag) {
  // The tag goes in before DOS, so a walk for *.SYS lists it first and DOS\HIMEM.SYS second.
  // README.TXT is there to be left out by that pattern.
  image.put(tag + ".SYS", "tag");
  image.mkdir("DOS");
  image.put("DOS/HIMEM.SYS", "himem");
  image.put("DOS/README.TXT", "readme");
}

// Each file system carries its own tag, so the listing proves which image or partition was opened,
// not merely that one was.
TEST(FatDrives, EveryKindOfImageIsADrive) {
  TempDir tmp;
  FatImage fat12(tmp.file("fat12.img")), fat16(tmp.file("fat16.img")), fat32(tmp.file("fat32.img"));
  fat12.format(support::kFat12);
  fat16.format(support::kFat16);
  fat32.format(support::kFat32);
  fill_tagged(fat12, "F12");
  fill_tagged(fat16, "F16");
  fill_tagged(fat32, "F32");

  // 1: not FAT; 2: FAT16; 3: extended, holding 5 (FAT12) and 6 (FAT32); 4: FAT16.
  std::string disk = tmp.file("disk.img");
  // Positions are in sectors of 512 bytes. They come to p2 2048, p3 34816, p5 36864, e6 43008, p6
  // 45056, p4 135056 and end 167824. Partition 5 takes 4096 sectors and so ends at 40960, before
  // the sector at e6 that describes partition 6.
  const uint32_t p2 = 2048, p3 = 34816, p5 = p3 + 2048, e6 = p3 + 8192, p6 = e6 + 2048,
                 p4 = p6 + 90000, end = p4 + 32768;
  support::make_blank(disk, end);
  support::write_partition_sector(
      disk, 0, {{0x83, 1024, 1024}, {0x06, p2, 32768}, {0x0F, p3, p4 - p3}, {0x0E, p4, end - p4}});
  // Two bases are at work in an extended partition. A logical partition starts relative to the
  // sector that describes it, while the link to the next such sector counts from the start of the
  // extended partition. So 5 is at p5 - p3 = 2048, the link says e6 - p3 = 8192, and its length
  // 92048 is the 2048 sectors before partition 6 plus its 90000.
  support::write_partition_sector(disk, p3, {{0x01, p5 - p3, 4096}, {0x05, e6 - p3, 92048}});
  // Relative to e6, its own describing sector: 2048, not the 10240 it would be from p3.
  support::write_partition_sector(disk, e6, {{0x0C, p6 - e6, 90000}});
  struct Part {
    uint32_t first, sectors;
    int fat_bits;
    const char *tag;
  };
  for (const Part &p : {Part{p2, 32768, 16, "P2"}, Part{p5, 4096, 12, "P5"},
                        Part{p6, 90000, 32, "P6"}, Part{p4, 32768, 16, "P4"}}) {
    // Byte offset of the partition in the disk image, 2048 * 512 = 1048576 for P2. The widening
    // comes before the multiplication, which in 32 bits would wrap from sector 8388608 on.
    FatImage part(disk, uint64_t{p.first} * 512);
    // Half the number of 512-byte sectors is the size in KiB: 16384 for P2. The cluster count
    // decides the FAT type, and FAT32 needs at least 65525 clusters: 90000 sectors give enough at
    // one sector a cluster, but not at two.
    part.format(
        p.fat_bits, p.sectors / 2,
        p.fat_bits == 12 ? std::vector<std::string>{} : std::vector<std::string>{"-s", "1"});
    fill_tagged(part, p.tag);
  }

  struct Case {
    const char *name;
    char letter;
    std::string value;
    const char *tag;
  };
  const Case cases[] = {
      {"a FAT12 floppy", 'A', fat12.path(), "F12"},
      {"a FAT16 file system", 'C', fat16.path(), "F16"},
      {"a FAT32 file system", 'D', fat32.path(), "F32"},
      {"a disk: its first FAT partition", 'C', disk, "P2"},
      {"a disk: a primary partition", 'E', disk + "@2", "P2"},
      {"a disk: the last primary slot", 'E', disk + "@4", "P4"},
      {"a disk: the first logical partition", 'F', disk + "@5", "P5"},
      {"a disk: the second logical partition", 'G', disk + "@6", "P6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string d(1, c.letter);
    // For the row with letter G and "@6" the pattern is G:\*.SYS, and the lines expected are
    // G:\P6.SYS and G:\DOS\HIMEM.SYS.
    expect_run({{c.letter, c.value}}, {d + ":\\*.SYS"}, tmp.path(),
               d + ":\\" + c.tag + ".SYS\r\n" + d + ":\\DOS\\HIMEM.SYS\r\n", 0);
  }
  // Each partition that cannot be a drive is named with its image and why.
  const struct {
    const char *value, *why;
  } refused[] = {
      {"@1", "partition 1 is not a FAT file system"},
      {"@3", "partition 3 is an extended partition: its logical partitions are 5 and 6"},
      {"@7", "no partition 7 (the image has partitions 1, 2, 3, 4, 5 and 6)"},
      {"@0",
       "partitions are numbered from 1 (@1 is the first; without @N the first FAT partition is "
       "used)"},
  };
  // A refusal leaves standard output empty, ends with status 2, and repeats the drive's value just
  // as it was given, "@N" included.
  for (const auto &r : refused) {
    SCOPED_TRACE(r.value);
    expect_run({{'E', disk + r.value}}, {"E:*.*"}, tmp.path(), "", 2,
               "dirscan: E: " + disk + r.value + ": " + r.why + "\n");
  }
}

TEST(FatDrives, ABlockDeviceIsADrive) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16);
  fill_tagged(image, "DEV");
  // Attached once the image is complete, and declared last, so that it is destroyed before the
  // image object and the temporary folder.
  support::LoopDevice device(image.path());
  if (device.path().empty()) GTEST_SKIP() << device.why();
  expect_run({{'B', device.path()}}, {"B:\\*.SYS"}, tmp.path(),
             "B:\\DEV.SYS\r\nB:\\DOS\\HIMEM.SYS\r\n", 0);
}

// The whole walk, line for line, against the lines mtools' recursive listing makes: the same
// entries in the same order, directory by directory.
TEST(FatDrives, TheWalkListsWhatMtoolsLists) {
  for (const support::ImageKind &k : support::kImageKinds) {
    SCOPED_TRACE(k.name);
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(k);
    // B is made before A, and Z before Y, so a walk that sorted its names would not match the
    // order of the slots.
    image.mkdir("B");
    image.mkdir("B/Z");
    image.mkdir("A");
    image.put("ROOT.TXT");
    image.put("B/Z/DEEP.TXT", std::string(5000, 'd'));
    image.put("B/Long Name.doc");
    image.put("B/lower.txt");
    image.put("B/GONE.TXT");
    image.mkdir("B/Y");
    // The deletion leaves a free slot in the middle of B that BACK.TXT may take over. Either way
    // the expected order is read from the finished image, not written down here.
    image.del("B/GONE.TXT");
    image.put("B/BACK.TXT");
    image.put("A/RO.TXT");
    image.attrib("+r", "A/RO.TXT");
    image.put("A/HIDDEN.TXT");
    image.attrib("+h +s", "A/HIDDEN.TXT");
    // Enough for a directory of several clusters.
    std::vector<std::string> many;
    // With ".", "..", RO.TXT and HIDDEN.TXT that makes 154 slots of 32 bytes, 4928 bytes.
    for (int i = 0; i < 150; i++) many.push_back("N" + std::to_string(i) + ".DAT");
    image.put_empty("A", many);

    std::string expected;
    for (const auto &[dir, entries] : image.witness_tree()) {
      std::string prefix = "A:\\";
      for (char c : dir) prefix += c == '/' ? '\\' : c;
      // The root comes as an empty name and "A:\" already ends in a backslash; "B/Z" becomes
      // "A:\B\Z\".
      if (!dir.empty()) prefix += "\\";
      for (const support::WitnessEntry &e : entries) expected += prefix + e.name + "\r\n";
    }
    expect_run({{'A', image.path()}}, {"A:*.*"}, tmp.path(), expected, 0);
  }
}

// What only an image shows. Each row builds a floppy image from scratch; some patch its slots.
TEST(FatDrives, ImageOnlyCases) {
  struct Case {
    const char *name;
    std::function<void(FatImage &)> build;
    std::string spec;
    std::string out;
    int status;
  };
  // Writes TO over the name part (8 bytes) of the slot of FROM.
  auto rename_slot = [](FatImage &image, const std::string &from, const std::string &to) {
    // The name is filled up with blanks and cut to 8 bytes, so "MY FILE" gets one blank; the
    // extension and the rest of the slot stay. Rows call this after their last put, because the
    // paths they put to use the old names.
    support::patch(image.path(), image.find_slot(support::slot_name(from)),
                   (to + "        ").substr(0, 8));
  };
  auto three = [](FatImage &image) {
    // TARGET.TXT stands between two others, so that a row shows whether the walk goes on behind
    // the slot it patches.
    for (const char *n : {"FIRST.TXT", "TARGET.TXT", "LAST.TXT"}) image.put(n);
  };
  const Case cases[] = {
      {"hidden and system directories are listed, never entered",
       [](FatImage &i) {
         for (const char *d : {"HID", "SYS", "RO", "HS"}) {
           i.mkdir(d);
           i.put(std::string(d) + "/IN.TXT");
         }
         i.put("TOP.TXT");
         // Attributes are set once each directory has its file. Only RO is entered: its IN.TXT is
         // listed, those of the other three are not. TOP.TXT shows that the same attributes do not
         // hide a file.
         i.attrib("+h", "HID");
         i.attrib("+s", "SYS");
         i.attrib("+r", "RO");
         i.attrib("+h +s", "HS");
         i.attrib("+h +s", "TOP.TXT");
       },
       "A:\\*.*",
       "A:\\HID\r\nA:\\SYS\r\nA:\\RO\r\nA:\\HS\r\nA:\\TOP.TXT\r\n"
       "A:\\RO\\.\r\nA:\\RO\\..\r\nA:\\RO\\IN.TXT\r\n",
       0},
      {"a hidden directory can be where the walk starts",
       [](FatImage &i) {
         i.mkdir("HID");
         i.mkdir("HID/SUB");
         i.put("HID/SUB/IN.TXT");
         i.attrib("+h", "HID");
       },
       "A:\\HID\\*.TXT", "A:\\HID\\SUB\\IN.TXT\r\n", 0},
      {"the label is listed where it stands",
       [](FatImage &i) {
         i.put("FIRST.TXT");
         i.label("MYDISK");
         i.put("LAST.TXT");
       },
       "A:*.*", "A:\\FIRST.TXT\r\nA:\\MYDISK\r\nA:\\LAST.TXT\r\n", 0},
      {"the label matches by its name",
       [](FatImage &i) {
         // The pattern has no extension, so MYFILE.TXT does not match it and only the label is
         // listed.
         i.put("MYFILE.TXT");
         i.label("MYDISK");
       },
       "A:MY*", "A:\\MYDISK\r\n", 0},
      {"a label of eleven characters reads as 8.3", [](FatImage &i) { i.label("HELLOWORLD1"); },
       "A:HELLOWOR.*", "A:\\HELLOWOR.LD1\r\n", 0},
      {"a label slot in a subdirectory is no entry",
       [&](FatImage &i) {
         i.mkdir("SUB");
         i.put("SUB/LBL.TXT");
         // Byte 11 of a slot holds the attributes, and 08h marks a volume label. This turns the
         // file LBL.TXT into a label, which counts only in the root.
         support::patch(i.path(), i.find_slot("LBL     TXT") + 11, "\x08");
       },
       "A:*.*", "A:\\SUB\r\nA:\\SUB\\.\r\nA:\\SUB\\..\r\n", 0},
      {"deleted slots are skipped until an entry takes one over",
       [](FatImage &i) {
         for (const char *n : {"ZEBRA.TXT", "APPLE.TXT", "MANGO.TXT", "BANANA.TXT"}) i.put(n);
         i.del("MANGO.TXT");
         // CHERRY.TXT takes the slot MANGO.TXT left, and so is listed before BANANA.TXT. PEAR.TXT
         // then goes behind them all, and its deletion leaves a deleted slot at the end too.
         i.put("CHERRY.TXT");
         i.put("PEAR.TXT");
         i.del("PEAR.TXT");
       },
       "A:*.*", "A:\\ZEBRA.TXT\r\nA:\\APPLE.TXT\r\nA:\\CHERRY.TXT\r\nA:\\BANANA.TXT\r\n", 0},
      {"a 00h slot ends the directory",
       [&](FatImage &i) {
         three(i);
         // Built with a count because the literal "\0" would convert to an empty string, and the
         // slot would get eight blanks instead of a 00h.
         rename_slot(i, "TARGET.TXT", std::string(1, '\0'));
       },
       "A:*.*", "A:\\FIRST.TXT\r\n", 0},
      {"what lies behind a 00h slot cannot be found by name either",
       [&](FatImage &i) {
         three(i);
         rename_slot(i, "TARGET.TXT", std::string(1, '\0'));
       },
       "A:LAST.TXT", "", 1},
      {"long names are ignored",
       [](FatImage &i) {
         i.put("Long File Name.txt");
         // A lower-case name with a four-letter extension does not fit 8.3, so its short name is
         // PAGE~1.HTM.
         i.put("page.html");
         i.put("SHORT.TXT");
       },
       "A:*.*", "A:\\LONGFI~1.TXT\r\nA:\\PAGE~1.HTM\r\nA:\\SHORT.TXT\r\n", 0},
      {"a long name is no name to match", [](FatImage &i) { i.put("page.html"); }, "A:PAGE.*", "",
       1},
      {"code page 437 names come out as UTF-8",
       [&](FatImage &i) {
         three(i);
         i.mkdir("DIR");
         i.put("DIR/IN.TXT");
         // In code page 437, 82h is é (C3 A9 in UTF-8) and 8Eh is Ä (C3 84). The renamed directory
         // also shows the conversion in the paths of what it holds.
         rename_slot(i, "TARGET.TXT", "CAF\x82");
         rename_slot(i, "DIR", "\x8ERGER");
       },
       "A:*.*",
       "A:\\FIRST.TXT\r\nA:\\CAF\xC3\xA9.TXT\r\nA:\\LAST.TXT\r\nA:\\\xC3\x84RGER\r\n"
       "A:\\\xC3\x84RGER\\.\r\nA:\\\xC3\x84RGER\\..\r\nA:\\\xC3\x84RGER\\IN.TXT\r\n",
       0},
      {"control bytes and 7Fh come out as the glyphs a DOS screen shows",
       [&](FatImage &i) {
         three(i);
         rename_slot(i, "TARGET.TXT", "A\x01\x1B\x7F");
       },
       "A:*.*", "A:\\FIRST.TXT\r\nA:\\A\u263A\u2190\u2302.TXT\r\nA:\\LAST.TXT\r\n", 0},
      {"a 05h first byte stands for E5h",
       [&](FatImage &i) {
         three(i);
         // E5h as first byte marks a deleted slot, so a name that really begins with it is stored
         // with 05h. In code page 437 E5h is σ, CF 83 in UTF-8. The expected text is split after
         // \x83, since the A that follows would be read as another hex digit.
         support::patch(i.path(), i.find_slot("TARGET  TXT"), "\x05");
       },
       "A:?ARGET.TXT",
       "A:\\\xCF\x83"
       "ARGET.TXT\r\n",
       0},
      {"blanks inside names are kept",
       [&](FatImage &i) {
         i.put("MYFILE.TXT");
         i.mkdir("MYDIR");
         i.put("MYDIR/IN.TXT");
         rename_slot(i, "MYFILE.TXT", "MY FILE");
         rename_slot(i, "MYDIR", "MY DIR");
       },
       "A:*.TXT", "A:\\MY FILE.TXT\r\nA:\\MY DIR\\IN.TXT\r\n", 0},
      {"a name holding a separator cannot lead the walk back up",
       [&](FatImage &i) {
         i.put("FIRST.TXT");
         i.mkdir("X");
         i.put("X/IN.TXT");
         // The backslash and both dots come out as underscores, giving X___, and the walk still
         // enters the directory by its cluster and finds IN.TXT.
         rename_slot(i, "X", "X\\..");
       },
       "A:*.*", "A:\\FIRST.TXT\r\nA:\\X___\r\nA:\\X___\\.\r\nA:\\X___\\..\r\nA:\\X___\\IN.TXT\r\n",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(support::kFat12);
    c.build(image);
    expect_run({{'A', image.path()}}, {c.spec}, tmp.path(), c.out, c.status);
  }
}

// The image is opened for reading only: an unprivileged user can walk an image nobody may
// write, and after every kind of run its bytes and its time of change are what they were.
TEST(FatDrives, TheImageIsNeverWritten) {
  TempDir tmp;
  // User nobody must be able to enter the folder to reach the images in it.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  FatImage fat12(tmp.file("fat12.img")), fat32(tmp.file("fat32.img"));
  fat12.format(support::kFat12);
  fat32.format(support::kFat32);
  for (FatImage *image : {&fat12, &fat32}) {
    fill_tagged(*image, "TAG");
    image->label("LABEL");
    image->mkdir("DOS/OLD");
    image->put("DOS/OLD/X.SYS");
  }
  bool as_nobody = support::can_run_as_nobody();
  // Matches, a pattern nothing fits, a directory that does not exist, the label, and no arguments
  // at all. Apart from the first, these runs matter only for what they leave of the image, so
  // their status is not checked.
  const std::vector<std::vector<std::string>> runs = {
      {"A:*.*"}, {"A:\\DOS\\*.SYS"}, {"A:NOTHING.X"}, {"A:\\NOWHERE\\*.*"}, {"A:LABEL"}, {}};
  for (FatImage *image : {&fat12, &fat32}) {
    SCOPED_TRACE(image->path());
    // Write permission is taken away after the last change to the image and before its state is
    // recorded.
    ASSERT_EQ(chmod(image->path().c_str(), 0444), 0);
    struct stat before_stat, after_stat;
    ASSERT_EQ(stat(image->path().c_str(), &before_stat), 0);
    std::string before = support::read_file(image->path());
    for (const auto &args : runs) {
      support::RunResult r =
          fat_test::run_dirscan({{'A', image->path()}}, args, tmp.path(), as_nobody);
      ASSERT_EQ(fat_test::run_problem(r), "");
      if (!args.empty() && args[0] == "A:*.*") {
        EXPECT_EQ(r.status, 0) << r.err;
      }
    }
    ASSERT_EQ(stat(image->path().c_str(), &after_stat), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole images.
    EXPECT_TRUE(support::read_file(image->path()) == before);
    EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
    // The nanoseconds catch a write within the same second, even one that put back the same bytes.
    EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
  }
}

}  // namespace
