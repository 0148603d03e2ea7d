// The program with --lfn, --null, --lf and --drive on every kind of drive: a host folder and
// FAT12, FAT16 and FAT32 images, bare and partitioned, all holding the same tree made the way
// users make them (mcopy writes the long names). xargs -0 reads the NUL-ended output back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::FatImage;
using support::TempDir;

// Runs the program as a child process and compares its output, error text and exit status with
// exact expected values. A Kind's make builds the shared tree inside a fresh TempDir and returns a
// folder or image path, which the parameterized tests pass on as "C=" plus that path. One table of
// cases then has to hold for each kind, so the trees built by fill_image and folder_kind must stay
// the same, name for name. The tests outside the parameterized suite build trees of their own for
// cases the shared one cannot show.
struct Kind {
  const char *name;
  // Builds the tree in DIR and returns what --drive maps to it.
  std::function<std::string(TempDir &dir)> make;
};

void fill_image(FatImage &image) {
  // Made in the order a folder lists them (directories, then files by DOS name), so that
  // every kind gives the same lines in the same order.
  image.mkdir("Program Files");
  // README and ABC.TXT fit 8.3 as they are, while LONGFILENAME.COM needs an alias (LONGFI~1.COM)
  // and readme.txt differs from its DOS name only in case. The expected lines rest on these
  // differences.
  image.put_empty("", {"ABC.TXT", "LONGFILENAME.COM", "README", "readme.txt"});
  image.mkdir("Program Files/Sub Dir");
  image.put_empty("Program Files", {"Readme.txt"});
  image.put_empty("Program Files/Sub Dir", {"deep file.dat"});
}

// Returns the bare image path even when the file system starts inside a partition, so the program
// has to find the partition by itself.
std::string image_kind(TempDir &dir, int bits, bool partitioned) {
  // The sizes suit the FAT width asked for, since the number of clusters decides the type: 1440
  // KiB for FAT12, 16384 for FAT16, 40000 for FAT32.
  uint32_t kib = bits == 32 ? 40000 : bits == 16 ? 16384 : 1440;
  std::vector<std::string> options;
  // One sector per cluster keeps the FAT32 image small. 40000 KiB is 80000 sectors, which leaves
  // more than the 65525 clusters FAT32 needs; two sectors per cluster would give fewer than 40000.
  if (bits == 32) options = {"-s", "1"};
  std::string path = dir.file("disk.img");
  if (!partitioned) {
    FatImage image(path);
    image.format(bits, kib, options);
    fill_image(image);
    return path;
  }
  // Two 512-byte sectors to the KiB: 16384 KiB is 32768 sectors.
  uint32_t sectors = kib * 2;
  // The file must hold the gap of 2048 sectors before the partition as well as the partition
  // itself.
  support::make_blank(path, 2048 + sectors);
  // The start and length here must agree with the offset given to FatImage below and with the size
  // of the blank file. Type 0x0C is FAT32 with LBA and 0x06 is FAT16; kinds asks for a partition
  // only with those two widths.
  support::write_partition_sector(path, 0, {{uint8_t(bits == 32 ? 0x0C : 0x06), 2048, sectors}});
  // The offset is in bytes, 2048 * 512 = 1048576, and not in sectors.
  // HostPathsAreWhatHostToolsTake expects the same number behind @@.
  FatImage image(path, 2048 * 512);
  image.format(bits, kib, options);
  fill_image(image);
  return path;
}

std::string folder_kind(TempDir &dir) {
  std::string root = dir.file("tree");
  // The empty string makes the root itself, and each parent stands before its child because mkdir
  // makes one level only. A failure throws because ASSERT macros cannot be used in a function that
  // returns a value.
  for (const char *d : {"", "/Program Files", "/Program Files/Sub Dir"})
    if (mkdir((root + d).c_str(), 0755) != 0) throw std::runtime_error("mkdir");
  // The order here does not matter to the expected lines, unlike the order in fill_image, where
  // the image keeps its entries as they were made.
  for (const char *f : {"/ABC.TXT", "/LONGFILENAME.COM", "/README", "/readme.txt",
                        "/Program Files/Readme.txt", "/Program Files/Sub Dir/deep file.dat"})
    support::make_file(root + f, "");
  return root;
}

// The names are more than labels. They become part of the test names, so they must be unique and
// hold only letters, digits and underscores. HostPathsAreWhatHostToolsTake also reads them:
// "folder" picks the host folder, and a last letter d means partitioned, so a new kind ending in d
// would be given an offset.
const Kind kinds[] = {
    {"folder", folder_kind},
    {"fat12", [](TempDir &d) { return image_kind(d, 12, false); }},
    {"fat16", [](TempDir &d) { return image_kind(d, 16, false); }},
    {"fat32", [](TempDir &d) { return image_kind(d, 32, false); }},
    {"fat16_partitioned", [](TempDir &d) { return image_kind(d, 16, true); }},
    {"fat32_partitioned", [](TempDir &d) { return image_kind(d, 32, true); }},
};

// Each argument becomes its own argv entry with no shell in the command, so stars, quotes and
// backslashes in the tables need no shell quoting.
support::RunResult run(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}, const std::string &cwd = "/") {
  support::Command request;
  request.argv = {DIRSCAN_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  // The caller's variables, such as DIRSCAN_DRIVE_D, follow the two fixed ones. The C locale is
  // set on purpose: the program must handle UTF-8 names without help from the locale.
  request.env.insert(request.env.end(), env.begin(), env.end());
  request.cwd = cwd;
  return support::run_program(request);
}

// Lines ended in CR LF.
std::string dos_lines(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\r\n";
  return out;
}

// Lines ended in NUL.
std::string nul_lines(const std::vector<std::string> &lines) {
  std::string out;
  // The NUL is added as a char. Adding the literal "\0" would add nothing, because a C string ends
  // at its first NUL.
  for (const std::string &l : lines) out += l + '\0';
  return out;
}

// The statuses the table expects are 0 for at least one match, 1 for none and 2 for an error. As
// err defaults to empty, a row that leaves it out also demands that nothing is written to the
// error output.
struct Case {
  const char *name;
  std::vector<std::string> args;  // after --drive C=...
  std::string out;
  int status;
  std::string err = "";
};

// Built on the first call and then shared by all kinds. A row can only expect what is the same on
// a host folder and on an image.
const std::vector<Case> &cases() {
  // Lines come folder by folder: all matches in the root, then those in Program Files, then those
  // in Sub Dir. The . and .. entries appear in the subfolders and not in the root, and they match
  // a pattern like any other name.
  static const std::vector<Case> table = {
      {"every name, long",
       {"--lfn", "*.*"},
       dos_lines({"C:\\Program Files", "C:\\ABC.TXT", "C:\\LONGFILENAME.COM", "C:\\README",
                  "C:\\readme.txt", "C:\\Program Files\\.", "C:\\Program Files\\..",
                  "C:\\Program Files\\Sub Dir", "C:\\Program Files\\Readme.txt",
                  "C:\\Program Files\\Sub Dir\\.", "C:\\Program Files\\Sub Dir\\..",
                  "C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"every name, DOS",
       {"*.*"},
       dos_lines({"C:\\PROGRA~1", "C:\\ABC.TXT", "C:\\LONGFI~1.COM", "C:\\README", "C:\\README.TXT",
                  "C:\\PROGRA~1\\.", "C:\\PROGRA~1\\..", "C:\\PROGRA~1\\SUBDIR~1",
                  "C:\\PROGRA~1\\README.TXT", "C:\\PROGRA~1\\SUBDIR~1\\.",
                  "C:\\PROGRA~1\\SUBDIR~1\\..", "C:\\PROGRA~1\\SUBDIR~1\\DEEPFI~1.DAT"}),
       0},
      {"a closing .* takes names without a dot",
       {"--lfn", "readme.*"},
       dos_lines({"C:\\README", "C:\\readme.txt", "C:\\Program Files\\Readme.txt"}),
       0},
      {"a closing dot takes the name without a dot",
       {"--lfn", "readme."},
       dos_lines({"C:\\README"}),
       0},
      {"star dot takes every name without a dot",
       {"--lfn", "*."},
       dos_lines({"C:\\Program Files", "C:\\README", "C:\\Program Files\\.",
                  "C:\\Program Files\\..", "C:\\Program Files\\Sub Dir",
                  "C:\\Program Files\\Sub Dir\\.", "C:\\Program Files\\Sub Dir\\.."}),
       0},
      {"star runs over blanks and dots",
       {"--lfn", "*file*"},
       dos_lines({"C:\\Program Files", "C:\\LONGFILENAME.COM",
                  "C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"an alias matches, the long name is printed",
       {"--lfn", "*~1*"},
       dos_lines({"C:\\Program Files", "C:\\LONGFILENAME.COM", "C:\\Program Files\\Sub Dir",
                  "C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"question mark is one character",
       {"--lfn", "??????.txt"},
       dos_lines({"C:\\readme.txt", "C:\\Program Files\\Readme.txt"}),
       0},
      {"start path in long names, case ignored",
       {"--lfn", "C:\\PROGRAM FILES\\SUB DIR\\*.DAT"},
       dos_lines({"C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"start path in aliases",
       {"--lfn", "c:\\progra~1\\subdir~1\\deep file.dat"},
       dos_lines({"C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"start path mixing both, with dot dot",
       {"--lfn", "\\Program Files\\subdir~1\\..\\*.txt"},
       dos_lines({"C:\\Program Files\\Readme.txt"}),
       0},
      // Quoted as typed on a Windows command line: the quotes group and are dropped.
      {"the whole specification quoted inside the argument",
       {"--lfn", "\"C:\\Program Files\\Sub Dir\\*.dat\""},
       dos_lines({"C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"one directory quoted",
       {"--lfn", "C:\\\"Program Files\"\\*.txt"},
       dos_lines({"C:\\Program Files\\Readme.txt"}),
       0},
      {"each directory quoted, and the name",
       {"--lfn", "\\\"Program Files\"\\\"Sub Dir\"\\\"*.dat\""},
       dos_lines({"C:\\Program Files\\Sub Dir\\deep file.dat"}),
       0},
      {"quotes behind the drive and closed behind a backslash",
       {"--lfn", "C:\"\\Program Files\\\"*.txt"},
       dos_lines({"C:\\Program Files\\Readme.txt"}),
       0},
      {"a quote left open is a character of the name",
       {"--lfn", "C:\\\"Program Files\\*.txt"},
       "",
       2,
       "dirscan: C:\\\"Program Files\\: path not found\n"},
      {"without long names the quotes are characters, as on DOS",
       {"C:\\\"PROGRA~1\"\\*.TXT"},
       "",
       2,
       "dirscan: C:\\\"PROGRA~1\"\\: path not found\n"},
      {"blanks and both kinds of quote are refused, not cut short",
       {"--lfn", "it's \"x\".txt"},
       "",
       2,
       "dirscan: the file specification holds blanks and both kinds of quote, which a command "
       "tail cannot carry: put ? in place of one of them\n"},
      {"nothing found", {"--lfn", "*.none"}, "", 1},
      {"start path not there",
       {"--lfn", "\\No Such Dir\\*.*"},
       "",
       2,
       "dirscan: C:\\No Such Dir\\: path not found\n"},
      {"LF ends", {"--lf", "--lfn", "*.com"}, "C:\\LONGFILENAME.COM\n", 0},
      {"NUL ends, DOS names",
       {"-0", "*.TXT"},
       nul_lines({"C:\\ABC.TXT", "C:\\README.TXT", "C:\\PROGRA~1\\README.TXT"}),
       0},
      {"NUL ends, long names",
       {"--null", "--lfn", "*.txt"},
       nul_lines({"C:\\ABC.TXT", "C:\\readme.txt", "C:\\Program Files\\Readme.txt"}),
       0},
      {"a slash in the name part is refused",
       {"--lfn", "C:\\Program Files/*.txt"},
       "",
       2,
       "dirscan: C:\\Program Files/*.txt: invalid file specification: a slash in the name: "
       "separate directories with backslashes\n"},
      {"a drive with no folder or image",
       {"--lfn", "Q:*.*"},
       "",
       2,
       "dirscan: Q: invalid drive specification: set DIRSCAN_DRIVE_Q to a folder or a disk "
       "image, or give --drive Q=VALUE\n"},
      {"a name of 256 characters",
       {"--lfn", std::string(256, 'n')},
       "",
       2,
       "dirscan: " + std::string(256, 'n') +
           ": invalid file specification: a name longer than 255 characters\n"},
      {"a name of 255 characters, two bytes each, is one",
       {"--lfn",
        [] {
          std::string n;
          // Each pass adds one character of two bytes, so the name is 255 characters but 510
          // bytes. Status 1 (valid, nothing found) instead of 2 shows that the limit counts
          // characters; the row before has 256 and is refused.
          for (int i = 0; i < 255; i++) n += "\xc3\xa9";
          return n;
        }()},
       "",
       1},
  };
  return table;
}

// Holds no state of its own; it carries the Kind to the TEST_P bodies, which each build their own
// tree.
class LongNameKinds : public testing::TestWithParam<Kind> {};

TEST_P(LongNameKinds, CaseTable) {
  TempDir dir;
  // The tree is built once and all the rows run against it, so a row must not change it.
  std::string drive = GetParam().make(dir);
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--drive", "C=" + drive};
    // The drive option comes first, so the row's own arguments keep their order with the
    // specification last.
    args.insert(args.end(), c.args.begin(), c.args.end());
    support::RunResult r = run(args);
    // Without a normal exit there is no status to compare, so the rest of the table is given up
    // for this kind.
    ASSERT_TRUE(r.exited) << r.failure;
    // Both sides are escaped the same way before they are compared, since the lines end in CR LF,
    // LF or NUL depending on the row.
    EXPECT_EQ(support::escape_lines(r.out), support::escape_lines(c.out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// The last argument makes the test names end in the kind, as in
// Kinds/LongNameKinds.CaseTable/fat12, instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, LongNameKinds, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<Kind> &info) { return info.param.name; });

// Long names beyond ASCII, on a folder and on an image (where mcopy writes them as long-name
// slots): a '?' takes one character, however many bytes it has in UTF-8, and a star runs over
// them, both in the long name; the 8.3 name still matches.
TEST(LongNameMatching, CharactersBeyondAscii) {
  // The counts leave out ".txt", because the rows of question marks below spell the extension out.
  const std::string resume = "r\xC3\xA9sum\xC3\xA9 file.txt";  // 11 characters, 13 bytes
  // The literal is cut in two because a hex escape takes all the hex digits that follow it:
  // unbroken, the c of "code" would be read as part of \xAF. The name after \xB1 below is cut for
  // the same reason.
  const std::string folder =
      "\xC3\x9Cn\xC3\xAF"
      "code Dir";  // a directory
  const std::string manana =
      "ma\xC3\xB1"
      "ana notes.txt";  // 12 characters
  TempDir dir;
  std::string tree = dir.file("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/" + folder).c_str(), 0755), 0);
  support::make_file(tree + "/" + resume, "");
  support::make_file(tree + "/" + folder + "/" + manana, "");
  std::string image_path = dir.file("disk.img");
  FatImage image(image_path);
  image.format(12, 1440);
  // mtools reads the names as UTF-8 only in a UTF-8 locale.
  auto mtools = [&](std::vector<std::string> argv) {
    support::Command command;
    command.argv = std::move(argv);
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};
    support::RunResult r = support::run_program(command);
    // ASSERT_TRUE returns from the lambda only. A failed tool marks the test as failed, but the
    // steps after it still run.
    ASSERT_TRUE(r.exited && r.status == 0) << command.argv[0] << ": " << r.err;
  };
  std::string empty = dir.file("empty");
  support::make_file(empty, "");
  // The folder has to exist in the image before a file is copied into it. The "::" stands for the
  // image given with -i.
  mtools({"mmd", "-i", image_path, "::/" + folder});
  mtools({"mcopy", "-i", image_path, empty, "::/" + resume});
  mtools({"mcopy", "-i", image_path, empty, "::/" + folder + "/" + manana});
  const std::string in_folder = "C:\\" + folder + "\\";
  struct Row {
    const char *pattern;
    std::vector<std::string> lines;
  };
  // The question mark rows pin down the count: 11 of them match the first name (11 characters
  // before the dot) and 12 match the second, while 10 match neither. If bytes were counted, the
  // first name would need 13. "r?sum?.txt" finds nothing because no star covers " file".
  const Row rows[] = {
      {"r?sum? file.txt", {"C:\\" + resume}},
      {"???????????.txt", {"C:\\" + resume}},
      {"????????????.txt", {in_folder + manana}},
      {"r*sum*.TXT", {"C:\\" + resume}},
      {"*\xC3\xA9 *", {"C:\\" + resume}},
      {"?n?code*", {"C:\\" + folder}},
      {"MA?ANA*.*", {in_folder + manana}},
      {"r?sum?.txt", {}},
      {"??????????.txt", {}},
  };
  // The same rows and expected lines serve the host folder and the image, so the two ways of
  // reading names must agree.
  for (const std::string &drive : {tree, image_path}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(drive + " " + row.pattern);
      support::RunResult r = run({"--drive", "C=" + drive, "--lfn", row.pattern});
      ASSERT_TRUE(r.exited) << r.failure;
      EXPECT_EQ(support::escape_lines(r.out), support::escape_lines(dos_lines(row.lines)));
      // A row with no lines expects status 1, nothing found, and still an empty error output.
      EXPECT_EQ(r.status, row.lines.empty() ? 1 : 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(DriveOption, WinsOverTheVariableAndNamesABadValue) {
  TempDir dir;
  std::string tree = folder_kind(dir);
  support::RunResult r =
      run({"--drive", "d=" + tree, "D:\\*.COM"}, {"DIRSCAN_DRIVE_D=/nonexistent"});
  EXPECT_EQ(r.out, "D:\\LONGFI~1.COM\r\n");
  EXPECT_EQ(r.status, 0);

  // The values are strings and not literals because some hold the path of the temporary tree.
  struct Bad {
    std::string value, err;
  };
  // Two sorts of error are told apart. When the argument is not LETTER=VALUE at all ("1=/" and
  // "D"), the hint to try --help follows; when the form is right but the value is empty, missing
  // on the host or not a FAT file system, it does not.
  const Bad bad[] = {
      {"D=/nonexistent", "dirscan: option '--drive': D=/nonexistent: no such file or directory\n"},
      {"D=" + tree + "/ABC.TXT",
       "dirscan: option '--drive': D=" + tree + "/ABC.TXT: not a FAT file system\n"},
      {"D=", "dirscan: option '--drive': D=: set it to a folder or a disk image\n"},
      {"1=/",
       "dirscan: option '--drive': '1=/': not LETTER=FOLDER or LETTER=IMAGE[@N]\n"
       "Try 'dirscan --help' for more information.\n"},
      {"D",
       "dirscan: option '--drive': 'D': not LETTER=FOLDER or LETTER=IMAGE[@N]\n"
       "Try 'dirscan --help' for more information.\n"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.value);
    // C: is given a good folder, so the bare *.* would find files there. The empty output and
    // status 2 can only come from the bad --drive value.
    support::RunResult r = run({"--drive", b.value, "*.*"}, {"DIRSCAN_DRIVE_C=" + tree});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.err);
    EXPECT_EQ(r.status, 2);
  }
}

// Deeper than 259 characters: named and skipped, the rest of the walk goes on.
TEST(LongNamePaths, LongerThan259IsNamedAndSkipped) {
  TempDir dir;
  std::string root = dir.file("tree"), path = root;
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  std::string dos = "C:";
  // With its separator each level adds 51 characters, the number the cuts below are made with.
  const std::string part(50, 'd');
  for (int i = 0; i < 6; i++) {
    // The host path and the DOS path grow together, so that cutting 51 characters off either one
    // goes up one level.
    path += "/" + part;
    dos += "\\" + part;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  // This file is on the first level, well inside the limit. Its line must be printed although the
  // walk meets a path that is too long further down.
  support::make_file(root + "/" + part + "/found.txt", "");
  support::RunResult r = run({"--lfn", "--drive", "C=" + root, "*.txt"});
  EXPECT_EQ(r.out, "C:\\" + part + "\\found.txt\r\n");
  // Five levels are 255 characters with their backslashes; the sixth would make 306.
  std::string five = dos.substr(0, dos.size() - 51);
  EXPECT_EQ(r.err, "dirscan: " + five + "\\" + part + ": path too long\n");
  // The status is 2 although a match was printed: a skipped folder counts as an error.
  EXPECT_EQ(r.status, 2);

  // A start path of 204 characters: a command tail DOS could not hold, taken in long-name mode.
  // (The sixth level below it is still too long.)
  support::make_file(path.substr(0, path.size() - 2 * 51) + "/deep.txt", "");
  // Skips "C:" and takes four levels, 4 * 51 = 204 characters, then adds the backslash that ends a
  // start path.
  std::string start = dos.substr(2, 4 * 51) + "\\";
  r = run({"--lfn", "--drive", "C=" + root, start + "*.txt"});
  EXPECT_EQ(r.out, "C:" + start + "deep.txt\r\n");
  EXPECT_EQ(r.err, "dirscan: " + five + "\\" + part + ": path too long\n");
  // The same start path without --lfn has to fit a DOS command tail and is refused before any
  // search.
  r = run({"--drive", "C=" + root, start + "*.txt"});
  EXPECT_EQ(r.err, "dirscan: command line too long\n");
  EXPECT_EQ(r.status, 2);
}

// A current folder removed before the run: the walk enters it and cannot read it, and both of
// its searches fail. It is named once, in either mode.
TEST(RemovedCurrentFolder, IsNamedOnce) {
  for (const char *mode : {"--lf", "--lfn"}) {
    SCOPED_TRACE(mode);
    // A new folder for each mode, since the run before has removed its own.
    TempDir dir;
    std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    support::Command request;
    // The shell gets the binary as $0, the folder as $1 and the mode as $2. It must enter the
    // folder before removing it, and exec puts the program in the shell's place, so that it
    // inherits the removed folder and its status is the one returned. The quotes keep the shell
    // from expanding *.*.
    request.argv = {"/bin/sh",      "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" \"$2\" '*.*'",
                    DIRSCAN_BINARY, gone, mode};
    request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    support::RunResult r = support::run_program(request);
    ASSERT_TRUE(r.exited) << r.failure;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dirscan: C:\\: path not found\n");
    EXPECT_EQ(r.status, 2);
  }
}

// Every byte but NUL and '/' in a host name comes back through xargs -0 as it was.
TEST(NullEnds, XargsReadsEveryNameBack) {
  TempDir dir;
  std::string root = dir.file("tree");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  std::vector<std::string> names;
  for (int b = 1; b < 256; b++) {
    // A slash cannot be part of a host name. The backslash and the dot are left out here too,
    // which leaves 252 names from the loop.
    if (b == '/' || b == '\\' || b == '.') continue;
    // The letters on both sides keep the byte off the ends of the name. From 0x80 up the byte
    // alone is not valid UTF-8, so such names test that raw bytes pass through.
    names.push_back(std::string("n") + char(b) + "x");
  }
  // Line feeds inside names would split a list ended in LF, and xargs without -0 would take the
  // quotes and blanks of the next name as its own syntax.
  names.push_back("line\nfeed and\r\nboth");
  names.push_back("\"quotes' and blanks ");
  for (const std::string &n : names) support::make_file(root + "/" + n, "");
  std::string out = dir.file("out");
  support::Command request;
  // With -n 1 printf runs once for each name and ends it in NUL again, so a name that xargs had
  // split would come back as two.
  request.argv = {"/bin/sh", "-c",
                  "\"$0\" --lfn --null --drive C=\"$1\" '*' | xargs -0 -n 1 printf '%s\\0'",
                  DIRSCAN_BINARY, root};
  request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  support::RunResult r = support::run_program(request);
  ASSERT_TRUE(r.exited);
  // This is the status of xargs, the last command of the pipe, and not that of the program.
  EXPECT_EQ(r.status, 0);
  // Multisets leave the order open but still catch a name that is lost or printed twice.
  std::multiset<std::string> back, expected;
  for (size_t pos = 0; pos < r.out.size();) {
    size_t end = r.out.find('\0', pos);
    // Each name must have its NUL; text left over at the end without one fails here.
    ASSERT_NE(end, std::string::npos);
    back.insert(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  for (const std::string &n : names) expected.insert("C:\\" + n);
  EXPECT_EQ(back, expected);
}

// Every host path printed names the entry the DOS line names: a folder's on the host, an
// image's as mtools reads it (with @@offset for a partition), in long names or in 8.3 names.
TEST_P(LongNameKinds, HostPathsAreWhatHostToolsTake) {
  TempDir dir;
  std::string drive = GetParam().make(dir);
  bool folder = std::string(GetParam().name) == "folder";
  for (bool long_names : {false, true}) {
    SCOPED_TRACE(long_names ? "--lfn" : "8.3 names");
    std::vector<std::string> args = {"--drive", "C=" + drive, "--host-paths"};
    if (long_names) args.push_back("--lfn");
    args.push_back("*.txt");
    support::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Host paths are split at LF and compared with no CR to strip, so this output does not use the
    // CR LF of the DOS lines.
    std::vector<std::string> lines = support::split_lines(r.out, '\n');
    ASSERT_EQ(lines.size(), 3u) << support::escape_lines(r.out);
    // Only the partitioned kinds end in d; they expect "@@1048576", the form in which mtools takes
    // a byte offset into an image.
    std::string offset = GetParam().name[std::string(GetParam().name).size() - 1] == 'd'
                             ? "@@" + std::to_string(2048 * 512)
                             : "";
    // For a folder both modes expect the real host names, as an alias like PROGRA~1 does not exist
    // on the host. For an image the mode decides, because mtools accepts either name.
    std::vector<std::string> expected =
        folder       ? std::vector<std::string>{drive + "/ABC.TXT", drive + "/readme.txt",
                                                drive + "/Program Files/Readme.txt"}
        : long_names ? std::vector<std::string>{drive + offset + "::/ABC.TXT",
                                                drive + offset + "::/readme.txt",
                                                drive + offset + "::/Program Files/Readme.txt"}
                     : std::vector<std::string>{drive + offset + "::/ABC.TXT",
                                                drive + offset + "::/README.TXT",
                                                drive + offset + "::/PROGRA~1/README.TXT"};
    EXPECT_EQ(lines, expected);
    for (const std::string &line : lines) {
      SCOPED_TRACE(line);
      if (folder) {
        struct stat st;
        // The printed path is used as it is, which shows that it names a real entry and not just
        // the expected text.
        EXPECT_EQ(stat(line.c_str(), &st), 0);
      } else {
        // Splits "disk.img@@1048576::/README.TXT" into the image with its offset, for -i, and the
        // path, which keeps its "::".
        size_t split_at = line.find("::");
        EXPECT_NO_THROW(support::run_tool({"env", "LC_ALL=C.UTF-8", "mdir", "-i",
                                           line.substr(0, split_at), line.substr(split_at)}));
      }
    }
  }
}

// JSON Lines read back by Python's own parser: the printed path, the names, the place on the
// host and the entry's stamp, for every match.
TEST_P(LongNameKinds, JsonLinesCarryEachMatch) {
  TempDir dir;
  std::string drive = GetParam().make(dir);
  bool folder = std::string(GetParam().name) == "folder";
  support::RunResult r = run({"--drive", "C=" + drive, "--json", "--lfn", "readme.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string script = dir.file("read.py");
  // The piece after the last line feed is empty and is dropped. get gives None for a key that is
  // absent or null, so the expected text cannot tell these two apart. A date or time of the wrong
  // length ends the script with an error, which the status check catches.
  support::make_file(script,
                     "import json, sys\n"
                     "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
                     "    o = json.loads(line)\n"
                     "    print('|'.join(str(o.get(k)) for k in ('path', 'drive', 'name', "
                     "'long_name', 'attributes', 'size', 'host_path', 'image_path')))\n"
                     "    assert len(o['date']) == 10 and len(o['time']) == 8\n");
  support::Command py;
  // The JSON text is passed as $0 and printed through '%s', so percent signs and backslashes in it
  // are not interpreted.
  py.argv = {"/bin/sh", "-c", "printf '%s' \"$0\" | python3 \"$1\"", r.out, script};
  py.env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  support::RunResult parsed = support::run_program(py);
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  // README fits 8.3 in upper case, so an image stores no long name for it. A folder entry always
  // has its host name.
  std::string readme_long = folder ? "README" : "None";
  std::string host = folder ? drive : "None";
  // Exactly one of the two places is set: a folder gives the host path and no image path, an image
  // the reverse. The image path carries no partition offset, so bare and partitioned images expect
  // the same text.
  auto place = [&](const std::string &path) {
    return folder ? drive + path + "|None" : "None|" + path;
  };
  EXPECT_EQ(parsed.out,
            "C:\\README|C|README|" + readme_long + "|['archive']|0|" + place("/README") + "\n" +
                "C:\\readme.txt|C|README.TXT|readme.txt|['archive']|0|" + place("/readme.txt") +
                "\n" + "C:\\Program Files\\Readme.txt|C|README.TXT|Readme.txt|['archive']|0|" +
                place("/Program Files/Readme.txt") + "\n");
}

// Every byte a host name can hold, and names that are not UTF-8, come back whole from JSON
// read with the escape for bytes that are not UTF-8.
TEST(JsonLines, EveryByteOfAHostNameComesBack) {
  TempDir dir;
  std::string root = dir.file("tree");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  std::vector<std::string> names;
  for (int b = 1; b < 256; b++) {
    // The backslash stays in this time, because the host path is compared and not the DOS path,
    // where it separates folders.
    if (b == '/' || b == '.') continue;
    names.push_back(std::string("n") + char(b) + "x");
  }
  names.push_back("\xc3\xa9t\xc3\xa9 \xe2\x82\xac");  // valid UTF-8 stays as it is
  // The first two bytes of a three-byte character, so the name ends in the middle of a UTF-8
  // sequence.
  names.push_back("half \xe2\x82");
  for (const std::string &n : names) support::make_file(root + "/" + n, "");
  std::string script = dir.file("read.py");
  // A byte that is not UTF-8 comes as a lone surrogate, which surrogateescape turns back: 0xE9
  // arrives as U+DCE9 and is written as the one byte 0xE9. A plain UTF-8 encode would raise an
  // error on it.
  support::make_file(script,
                     "import json, sys\n"
                     "out = sys.stdout.buffer\n"
                     "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
                     "    o = json.loads(line)\n"
                     "    out.write(o['host_path'].encode('utf-8', 'surrogateescape') + b'\\0')\n");
  support::Command command;
  command.argv = {"/bin/sh",      "-c", "\"$0\" --lfn --json --drive C=\"$1\" '*' | python3 \"$2\"",
                  DIRSCAN_BINARY, root, script};
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  support::RunResult r = support::run_program(command);
  // The status is that of Python, the last command of the pipe, so a line that does not parse
  // fails here.
  ASSERT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> back, expected;
  for (const std::string &p : support::split_lines(r.out, '\0')) back.insert(p);
  for (const std::string &n : names) expected.insert(root + "/" + n);
  EXPECT_EQ(back, expected);
}

}  // namespace

namespace {

// Host folder names Windows could not have: a trailing dot or blank, wildcards. The walk names
// them as they are and enters them; a start path may still leave the trailing dots off.
// An 8.3 name holding a code-page character and no long name stands for itself under --lfn, in
// UTF-8: printed so and matched so, case ignored across the character.
TEST(LongNamePaths, DosNameWithACodePageCharacter) {
  TempDir dir;
  FatImage image(dir.file("cp.img"));
  image.format(12, 1440);
  // Both names are upper case and fit 8.3, so they need no long name beside them. That matters for
  // the patch below: a long name carries a checksum of its 8.3 name and would no longer belong to
  // it.
  image.put_empty("", {"CAFE.TXT", "PLAIN.TXT"});
  std::string bytes = support::read_file(image.path());
  // A directory slot begins with the name padded to 8 characters and the extension to 3, without
  // the dot. The search has to come before the byte is changed, and slot + 3 is then the E of
  // CAFE.
  uint64_t slot = image.find_slot("CAFE    TXT");
  bytes[slot + 3] = char(0x82);  // code page 437: e acute
  support::make_file(image.path(), bytes);
  struct Case {
    const char *pattern;
    std::string out;
    int status;
  };
  // The stored byte is the small letter, so it is printed small among the capitals. The capital in
  // "CAF\xc3\x89.*" matches it because case is ignored, the question mark takes it as one
  // character although it is two bytes in UTF-8, and a plain e does not match it.
  const Case cases[] = {
      {"*.*", dos_lines({"C:\\CAF\xc3\xa9.TXT", "C:\\PLAIN.TXT"}), 0},
      {"CAF\xc3\x89.*", dos_lines({"C:\\CAF\xc3\xa9.TXT"}), 0},
      {"caf?.txt", dos_lines({"C:\\CAF\xc3\xa9.TXT"}), 0},
      {"*\xc3\xa9*", dos_lines({"C:\\CAF\xc3\xa9.TXT"}), 0},
      {"cafe.txt", "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    support::RunResult r = run({"--lfn", "--drive", "C=" + image.path(), c.pattern});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(LongNamePaths, HostNamesWindowsCouldNotHave) {
  TempDir dir;
  std::string root = dir.file("tree");
  // No folder is made first, so this relies on make_file to create the missing parents.
  for (const char *d : {"apache.", "trail ", "what?", "star*"})
    support::make_file(root + "/" + d + "/in.txt", "");
  support::RunResult r = run({"--lfn", "--drive", "C=" + root, "*.txt"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The order of these folders is left open. Splitting at LF leaves the CR on each line, which is
  // why the expected strings end in \r.
  std::multiset<std::string> lines;
  for (const std::string &l : support::split_lines(r.out, '\n')) lines.insert(l);
  EXPECT_EQ(lines, (std::multiset<std::string>{"C:\\apache.\\in.txt\r", "C:\\trail \\in.txt\r",
                                               "C:\\what?\\in.txt\r", "C:\\star*\\in.txt\r"}));
  // Three dots are typed where the folder has one. The trailing dots are ignored when the folder
  // is looked up, and the line shows its real name, "apache.".
  r = run({"--lfn", "--drive", "C=" + root, "\\apache...\\*.txt"});
  EXPECT_EQ(r.out, "C:\\apache.\\in.txt\r\n");
}

}  // namespace
