// The whole run of the core, from command tail to exit status, over a small in-memory disk:
// the walk's order, the start state put back, and every refusal before the walk.
#include "program/program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "search/search.h"
#include "tests/core/fake_platform.h"

namespace {

struct FakeEntry {
  std::string name;
  u8 attributes;
};

// Drives of directories, each directory an absolute path ("" for the root) with its entries
// in listing order. Paths are upper case and absolute; relative ones resolve against the
// drive's current directory, one level of ".." at most, which is all these cases need.
struct FakeDisk {
  std::map<u8, std::map<std::string, std::vector<FakeEntry>>> drives;
  std::map<u8, std::string> current;    // per drive
  std::vector<std::string> refused;     // directories that cannot be entered
  std::vector<std::string> unreadable;  // directories entered, whose every search faults
  // Changes of directory that succeed but land on another directory (target -> where).
  std::map<std::string, std::string> lands_on;
  // Directories whose searches fault after handing out this many entries (a bad sector further
  // on in the directory).
  std::map<std::string, size_t> fault_after;
  std::map<DTA *, std::pair<std::vector<FakeEntry>, size_t>> searches;
  std::map<DTA *, size_t> faults;    // the limit each search runs into, if any
  std::vector<std::string> changes;  // every change of directory, as "C:\PATH"
  u32 key_after = ~0u;               // a key is waiting after this many checks

  std::string resolve(u8 drive, std::string path) const {
    if (path.empty()) return "?";
    std::string base = path[0] == '\\' ? "" : current.at(drive);
    if (path[0] == '\\') path.erase(0, 1);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty()) return base;
    if (path == "..")
      return base.substr(0, base.rfind('\\') == std::string::npos ? 0 : base.rfind('\\'));
    return base.empty() ? path : base + "\\" + path;
  }

  // "*.*", "*.EXT" or a whole name: the cases need no more of DOS matching.
  static bool matches(const std::string &pattern, const std::string &name) {
    if (pattern == "*.*" || pattern == name) return true;
    if (pattern.rfind("*.", 0) != 0) return false;
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == pattern.substr(2);
  }

  void install() {
    auto &m = fake::machine;
    m = {};
    m.drive_exists = [this](u8 drive) { return drives.count(drive) != 0; };
    m.change_directory = [this](const u8 *path) {
      u8 drive = fake::machine.current_drive;
      std::string target = resolve(drive, reinterpret_cast<const char *>(path));
      changes.push_back(std::string(1, char('A' + drive)) + ":\\" + target);
      for (auto &r : refused)
        if (r == target) return u16{DOS_ACCESS_DENIED};
      if (drives[drive].count(target) == 0) return u16{DOS_PATH_NOT_FOUND};
      auto landing = lands_on.find(target);
      current[drive] = landing != lands_on.end() ? landing->second : target;
      return u16{DOS_OK};
    };
    m.current_directory = [this](u8 *area) {
      std::string text = current[fake::machine.current_drive];
      std::memcpy(area, text.c_str(), text.size() + 1);
      return u16{DOS_OK};
    };
    m.find_first = [this](const u8 *pattern, u8 mask) {
      std::string p = reinterpret_cast<const char *>(pattern);
      if (p.empty()) return u16{DOS_FILE_NOT_FOUND};
      for (auto &u : unreadable)
        if (u == current[fake::machine.current_drive]) return u16{DOS_READ_FAULT};
      std::vector<FakeEntry> found;
      for (auto &e : drives[fake::machine.current_drive][current[fake::machine.current_drive]])
        if ((e.attributes & 0x16 & ~mask) == 0 && matches(p, e.name)) found.push_back(e);
      searches[fake::machine.dta] = {found, 0};
      auto fault = fault_after.find(current[fake::machine.current_drive]);
      faults[fake::machine.dta] = fault != fault_after.end() ? fault->second : ~size_t(0);
      return next();
    };
    m.find_next = [this] { return next(); };
    m.key_waiting = [this] { return key_after-- == 0; };
  }

  u16 next() {
    auto &[entries, position] = searches[fake::machine.dta];
    if (position == faults[fake::machine.dta]) return DOS_READ_FAULT;
    if (position == entries.size()) return DOS_NO_MORE_FILES;
    DTA *dta = fake::machine.dta;
    dta->FILEATTRIBUTE = entries[position].attributes;
    std::memcpy(dta->FILENAME, entries[position].name.c_str(), entries[position].name.size() + 1);
    position++;
    return DOS_OK;
  }
};

// Puts the core's globals back as a fresh process has them.
void fresh_process() {
  PARMCOUNT = 0xFF;
  const u8 drive[5] = {0, ' ', ':', ' ', ' '};
  std::memcpy(DRIVE, drive, sizeof drive);
  std::memset(PATH, 0, sizeof PATH);
  std::memset(FILESPEC, 0, sizeof FILESPEC);
  lines_written = 0;
  walk_failed = false;
}

PSP psp;

int run(FakeDisk &disk, const std::string &tail) {
  disk.install();
  fresh_process();
  std::memset(&psp, 0, sizeof psp);
  psp.COMMANDTAIL[0] = u8(tail.size());
  std::memcpy(psp.COMMANDTAIL + 1, tail.data(), tail.size());
  psp.COMMANDTAIL[1 + tail.size()] = '\r';
  return fake::run_until_terminate([] { ENTRYPOINT(&psp); });
}

constexpr u8 D = DIRECTORY, F = ARCHIVE;

// C: holds \A.TXT, \SUB with B.TXT and a deeper level, a hidden and a system directory, and a
// directory named with a blank; D: holds one file.
FakeDisk sample_disk() {
  FakeDisk disk;
  auto &c = disk.drives[2];
  c[""] = {{"A.TXT", F},        {"SUB", D},    {"HID", D | HIDDEN},
           {"SYS", D | SYSTEM}, {"MY DIR", D}, {"RO", D | READONLY}};
  c["SUB"] = {{".", D}, {"..", D}, {"DEEP", D}, {"B.TXT", F}};
  c["SUB\\DEEP"] = {{".", D}, {"..", D}, {"C.TXT", F}};
  c["HID"] = {{".", D}, {"..", D}, {"H.TXT", F}};
  c["SYS"] = {{".", D}, {"..", D}, {"S.TXT", F}};
  c["MY DIR"] = {{".", D}, {"..", D}, {"M.TXT", F}};
  c["RO"] = {{".", D}, {"..", D}, {"R.TXT", F}};
  c["WORK"] = {{".", D}, {"..", D}};
  disk.drives[3][""] = {{"D.TXT", F}};
  disk.current = {{2, ""}, {3, ""}};
  return disk;
}

TEST(Program, RunsFromTailToExitStatus) {
  struct Case {
    const char *name;
    std::string tail;
    std::string output;
    std::string errors;
    int exit_code;
  } cases[] = {
      {"no parameter", "", "Syntax: DIRSCAN filename\r\n", "", EXIT_TROUBLE},
      {"blanks only", "    \t ", "Syntax: DIRSCAN filename\r\n", "", EXIT_TROUBLE},
      {"whole drive, pre-order, hidden and system listed not entered", " *.*",
       "C:\\A.TXT\r\nC:\\SUB\r\nC:\\HID\r\nC:\\SYS\r\nC:\\MY DIR\r\nC:\\RO\r\n"
       "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\DEEP\r\nC:\\SUB\\B.TXT\r\n"
       "C:\\SUB\\DEEP\\.\r\nC:\\SUB\\DEEP\\..\r\nC:\\SUB\\DEEP\\C.TXT\r\n"
       "C:\\MY DIR\\.\r\nC:\\MY DIR\\..\r\nC:\\MY DIR\\M.TXT\r\n"
       "C:\\RO\\.\r\nC:\\RO\\..\r\nC:\\RO\\R.TXT\r\n",
       "", EXIT_MATCHES},
      {"one name everywhere", " C.TXT", "C:\\SUB\\DEEP\\C.TXT\r\n", "", EXIT_MATCHES},
      {"small drive letter", " c:C.TXT", "C:\\SUB\\DEEP\\C.TXT\r\n", "", EXIT_MATCHES},
      {"other drive", " D:*.*", "D:\\D.TXT\r\n", "", EXIT_MATCHES},
      {"quoted with leading blanks", " \"   C.TXT\"", "C:\\SUB\\DEEP\\C.TXT\r\n", "", EXIT_MATCHES},
      {"second parameter ignored", " C.TXT A.TXT", "C:\\SUB\\DEEP\\C.TXT\r\n", "", EXIT_MATCHES},
      {"start path with closing backslash", " \\SUB\\DEEP\\*.*",
       "C:\\SUB\\DEEP\\.\r\nC:\\SUB\\DEEP\\..\r\nC:\\SUB\\DEEP\\C.TXT\r\n", "", EXIT_MATCHES},
      {"relative start path reaches every level", " SUB\\B.TXT", "C:\\SUB\\B.TXT\r\n", "",
       EXIT_MATCHES},
      {"relative start path, deeper match", " SUB\\C.TXT", "C:\\SUB\\DEEP\\C.TXT\r\n", "",
       EXIT_MATCHES},
      {"hidden directory as a start", " \\HID\\H.TXT", "C:\\HID\\H.TXT\r\n", "", EXIT_MATCHES},
      {"no match", " NONE.TXT", "", "", EXIT_NO_MATCH},
      {"empty name part finds nothing", " \\SUB\\", "", "", EXIT_NO_MATCH},
      {"missing start path", " \\NOSUCH\\*.*", "", "dirscan: C:\\NOSUCH\\: path not found\r\n",
       EXIT_TROUBLE},
      {"drive that names no drive: the letter once, and the platform's advice", " Q:*.*", "",
       "dirscan: Q: invalid drive specification: what the fake platform advises\r\n", EXIT_TROUBLE},
      {"a small letter is the same drive", " q:*.*", "",
       "dirscan: Q: invalid drive specification: what the fake platform advises\r\n", EXIT_TROUBLE},
      {"digit as a drive", " 1:*.*", "",
       "dirscan: 1: invalid drive specification: a drive is a letter and a colon\r\n",
       EXIT_TROUBLE},
      {"colon alone as a drive", " :*.*", "",
       "dirscan: : invalid drive specification: a drive is a letter and a colon\r\n", EXIT_TROUBLE},
      {"slash in the name part", " C:/SUB/*.*", "",
       "dirscan: C:/SUB/*.*: invalid file specification: a slash in the name: separate "
       "directories with backslashes\r\n",
       EXIT_TROUBLE},
      {"slashes, and a name part too long besides", " C:/SUB/DEEP/LONGER/*.*", "",
       "dirscan: C:/SUB/DEEP/LONGER/*.*: invalid file specification: a slash in the name: "
       "separate directories with backslashes\r\n",
       EXIT_TROUBLE},
      {"colon in the name part", " A:B:*.*", "",
       "dirscan: A:B:*.*: invalid file specification: a colon out of place: only a drive "
       "letter takes one\r\n",
       EXIT_TROUBLE},
      {"name part too long", " \\SUB\\ABCDEFGHIJKLMN", "",
       "dirscan: \\SUB\\ABCDEFGHIJKLMN: invalid file specification: a name longer than "
       "8.3\r\n",
       EXIT_TROUBLE},
      {"path part too long", " \\" + std::string(78, 'P') + "\\*.*", "",
       "dirscan: \\" + std::string(78, 'P') +
           "\\*.*: invalid file specification: a path longer than 78 characters\r\n",
       EXIT_TROUBLE},
      {"a star in the path", " \\S*\\C.TXT", "",
       "dirscan: \\S*\\C.TXT: invalid file specification: a wildcard in the path: only the "
       "name takes one\r\n",
       EXIT_TROUBLE},
      {"a question mark in the path", " \\SU?\\C.TXT", "",
       "dirscan: \\SU?\\C.TXT: invalid file specification: a wildcard in the path: only the "
       "name takes one\r\n",
       EXIT_TROUBLE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk = sample_disk();
    EXPECT_EQ(run(disk, c.tail), c.exit_code);
    EXPECT_EQ(fake::machine.output, c.output);
    EXPECT_EQ(fake::machine.errors, c.errors);
  }
}

TEST(Program, DirectoryThatCannotBeEnteredIsNamedAndSkipped) {
  FakeDisk disk = sample_disk();
  disk.refused = {"SUB\\DEEP"};
  EXPECT_EQ(run(disk, " *.TXT"), EXIT_TROUBLE);
  // Its parent is not listed again in its place, and the walk goes on behind it.
  EXPECT_EQ(fake::machine.output,
            "C:\\A.TXT\r\nC:\\SUB\\B.TXT\r\nC:\\MY DIR\\M.TXT\r\nC:\\RO\\R.TXT\r\n");
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\SUB\\DEEP: access denied\r\n");
}

TEST(Program, DirectoryEnteredButNotReadIsNamedOnce) {
  // Both of its searches fail (the matches and the subdirectories): one line says so.
  FakeDisk disk = sample_disk();
  disk.unreadable = {"SUB"};
  EXPECT_EQ(run(disk, " *.TXT"), EXIT_TROUBLE);
  EXPECT_EQ(fake::machine.output, "C:\\A.TXT\r\nC:\\MY DIR\\M.TXT\r\nC:\\RO\\R.TXT\r\n");
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\SUB: read fault\r\n");
}

TEST(Program, SearchThatFaultsAfterASubdirectoryNamesItsOwnDirectory) {
  // SUB's searches hand out three entries, then meet a fault: its directory search has walked
  // DEEP by then, and the line names SUB, where the search ran, not DEEP.
  FakeDisk disk = sample_disk();
  disk.drives[2]["SUB"].push_back({"LATER", D});
  disk.drives[2]["SUB\\LATER"] = {{".", D}, {"..", D}, {"L.TXT", F}};
  disk.fault_after = {{"SUB", 3}};
  EXPECT_EQ(run(disk, " *.TXT"), EXIT_TROUBLE);
  EXPECT_EQ(fake::machine.output,
            "C:\\A.TXT\r\nC:\\SUB\\B.TXT\r\nC:\\SUB\\DEEP\\C.TXT\r\nC:\\MY DIR\\M.TXT\r\n"
            "C:\\RO\\R.TXT\r\n");
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\SUB: read fault\r\n");
}

TEST(Program, StartDirectoryThatCannotBeEnteredSaysWhy) {
  FakeDisk disk = sample_disk();
  disk.refused = {"SUB"};
  EXPECT_EQ(run(disk, " \\SUB\\*.*"), EXIT_TROUBLE);
  EXPECT_EQ(fake::machine.output, "");
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\SUB\\: access denied\r\n");
}

TEST(Program, JoinedPathTooLongIsNamedAndSkipped) {
  // \AAAAAAAA and then BBBBBBBB.BBB levels: 9 characters, then 13 more a level, so the sixth
  // level (87 characters) no longer fits a path area of 78.
  FakeDisk disk;
  disk.drives[2][""] = {{"AAAAAAAA", D}};
  std::string parent = "AAAAAAAA";
  std::string expected = "";
  for (int level = 0; level < 7; level++) {
    disk.drives[2][parent] = {{"X.TXT", F}, {"BBBBBBBB.BBB", D}};
    if (level < 6) expected += "C:\\" + parent + "\\X.TXT\r\n";
    parent += "\\BBBBBBBB.BBB";
  }
  disk.current = {{2, ""}};
  EXPECT_EQ(run(disk, " X.TXT"), EXIT_TROUBLE);
  EXPECT_EQ(fake::machine.output, expected);
  std::string too_long = "AAAAAAAA";
  for (int level = 0; level < 6; level++) too_long += "\\BBBBBBBB.BBB";
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\" + too_long + ": path too long\r\n");
}

// A change of directory that succeeds but lands on another directory than the path named (as
// a damaged image's entry in small letters leads to its twin in capitals) is a directory not
// reached: named, not listed, not walked. Paths of every length around the compare's steps of
// eight, differing at their first, middle and last bytes, and landings one level up or down.
TEST(Program, ChangeThatLandsElsewhereIsNotListed) {
  const struct {
    const char *path;     // below the root, entered by the walk
    const char *landing;  // where the change lands; null: where it should
  } cases[] = {
      {"SUB", nullptr},
      {"SUB", "SUC"},
      {"ABCDEF", "ABCDEG"},
      {"ABCDEFG", "ABCDEFH"},
      {"ABCDEFGH", "BBCDEFGH"},
      {"ABCDEFGH", "ABCDEFGI"},
      {"ABCDEFGH@IJKLMN", nullptr},
      {"ABCDEFGH@IJKLMN", "ABCDXFGH@IJKLMN"},
      {"ABCDEFGH@IJKLMN", "ABCDEFGH@IJKLMO"},
      {"ABCDEFGH@IJKLMNO", "ABCDEFGH@IJKLMNP"},
      {"ABCDEFGH@IJKLMNOP", "ABCDEFGH@IJKLMNOQ"},
      {"ABCDEFGH@IJKLMNOP@QRSTUVW", "ABCDEFGH@IJKLMNOP@QRSTUVX"},
      {"ABCDEFGH@IJKLMNOP@QRSTUVW", "ABCDEFGH@IJKLMNOP"},
      {"ABCDEFGH@IJKLMNOP", "ABCDEFGH@IJKLMNOP@QRSTUVW"},
      {"ABCDEFGH@IJ", "ABCDEFGH"},
  };
  auto dos = [](std::string text) {
    for (char &c : text)
      if (c == '@') c = '\\';
    return text;
  };
  for (const auto &c : cases) {
    const std::string path = dos(c.path);
    SCOPED_TRACE(path + " landing on " + (c.landing ? dos(c.landing) : path));
    // Every level of the path holds X.TXT and the next level down.
    std::vector<std::string> names;
    for (size_t start = 0;;) {
      size_t end = path.find('\\', start);
      names.push_back(path.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    FakeDisk disk;
    std::string expected, level;
    for (size_t i = 0; i <= names.size(); i++) {
      std::vector<FakeEntry> entries = {{"X.TXT", F}};
      if (i < names.size()) entries.push_back({names[i], D});
      disk.drives[2][level] = entries;
      if (level != path || c.landing == nullptr)
        expected += "C:" + std::string(level.empty() ? "" : "\\") + level + "\\X.TXT\r\n";
      if (i < names.size()) level += (level.empty() ? "" : "\\") + names[i];
    }
    if (c.landing != nullptr) {
      disk.lands_on[path] = dos(c.landing);
      if (disk.drives[2].count(dos(c.landing)) == 0)
        disk.drives[2][dos(c.landing)] = {{"L.TXT", F}};
    }
    disk.current = {{2, ""}};
    int status = run(disk, " X.TXT");
    EXPECT_EQ(fake::machine.output, expected);
    if (c.landing != nullptr) {
      EXPECT_EQ(status, EXIT_TROUBLE);
      EXPECT_EQ(fake::machine.errors, "dirscan: C:\\" + path + ": path not found\r\n");
    } else {
      EXPECT_EQ(status, EXIT_MATCHES);
      EXPECT_EQ(fake::machine.errors, "");
    }
  }
}

TEST(Program, KeyStopsBeforeTheNextLineAndPutsTheStartStateBack) {
  struct Case {
    const char *name;
    u32 key_after;
    std::string output;
  } cases[] = {
      {"key waiting before the first match", 0, ""},
      {"key after two matches", 2, "C:\\A.TXT\r\nC:\\SUB\\B.TXT\r\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk = sample_disk();
    disk.current[2] = "WORK";
    disk.key_after = c.key_after;
    EXPECT_EQ(run(disk, " *.TXT"), EXIT_KEY);
    EXPECT_EQ(fake::machine.output, c.output);
    EXPECT_EQ(fake::machine.current_drive, 2);
    EXPECT_EQ(disk.current[2], "WORK");
  }
}

TEST(Program, StartDriveAndDirectoryComeBackAfterSearchingAnother) {
  FakeDisk disk = sample_disk();
  disk.current[2] = "WORK";
  EXPECT_EQ(run(disk, " D:*.*"), EXIT_MATCHES);
  EXPECT_EQ(fake::machine.current_drive, 2);
  EXPECT_EQ(disk.current[2], "WORK");
  EXPECT_EQ(disk.changes.back(), "C:\\WORK");
}

TEST(Program, UsageTextLeavesTheStartStateAsItWas) {
  FakeDisk disk = sample_disk();
  disk.current[2] = "WORK";
  EXPECT_EQ(run(disk, ""), EXIT_TROUBLE);
  EXPECT_EQ(disk.current[2], "WORK");
  EXPECT_EQ(fake::machine.current_drive, 2);
}

}  // namespace
