// Proof that nothing escapes a drive: thousands of DOS paths, made of every piece that could
// climb or jump (.., ., links up, out and across, both separators, drive prefixes, long names,
// wildcards), are handed to change directory and to find first on the host layer itself. Each
// change must land on one of the drive's own folders, and no search may ever see the marker
// file that lies in every folder outside the drive.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/host/machine/drive_table.h"
#include "platform/platform.h"
#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/support/files.h"

namespace faults {
namespace {

constexpr const char *kMarker = "OUTSIDE.MRK";

// A small, fixed generator: the same paths on every run, so a failure can be replayed.
struct Lcg {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint32_t next(uint32_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33) % below;
  }
};

std::string current_directory() {
  u8 area[128];
  memset(area, 0xCC, sizeof area);
  if (dos_get_current_directory(0, area) != DOS_OK) return "<none>";
  return reinterpret_cast<char *>(area);
}

std::vector<std::string> find_all(const std::string &pattern, u8 mask) {
  std::vector<std::string> names;
  DTA record;
  dos_set_dta(&record);
  for (u16 r = dos_find_first(reinterpret_cast<const u8 *>(pattern.c_str()), mask); r == DOS_OK;
       r = dos_find_next())
    names.push_back(reinterpret_cast<char *>(record.FILENAME));
  return names;
}

// The forms that climb, each from a known place: ".." stops at the root, a link is never a
// way in, and a drive prefix names the drive's own current directory.
TEST(Escape, DotDotStopsAtTheRoot) {
  support::TempDir temp;
  const std::string root = temp.path() + "/drive";
  make_file(temp.path() + "/" + kMarker);
  make_file(root + "/SUB/INNER/B.TXT");
  make_link(root + "/UP", "..");
  std::string variable = "DIRSCAN_DRIVE_C=" + root;
  const char *environment[] = {variable.c_str(), nullptr};
  host::start_drives(environment, root);
  struct Case {
    const char *from, *path;
    u16 result;
    const char *lands;  // the current directory afterwards
  };
  const Case cases[] = {
      {"\\", "..", DOS_OK, ""},
      {"\\", "..\\..\\..", DOS_OK, ""},
      {"\\", "\\..\\..", DOS_OK, ""},
      {"\\", "C:..", DOS_OK, ""},
      {"\\", "../../SUB", DOS_OK, "SUB"},
      {"\\SUB\\INNER", "..\\..\\..\\..", DOS_OK, ""},
      {"\\SUB\\INNER", "..\\..\\..\\SUB", DOS_OK, "SUB"},
      {"\\SUB", "..\\UP", DOS_PATH_NOT_FOUND, "SUB"},
      {"\\", "UP\\drive", DOS_PATH_NOT_FOUND, ""},
      {"\\", "...", DOS_FILE_NOT_FOUND, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " then " + c.path);
    ASSERT_EQ(dos_change_directory(reinterpret_cast<const u8 *>(c.from)), DOS_OK);
    EXPECT_EQ(dos_change_directory(reinterpret_cast<const u8 *>(c.path)), c.result);
    EXPECT_EQ(current_directory(), c.lands);
    for (const std::string &name : find_all("*.*", 0xFF)) EXPECT_NE(name, kMarker);
  }
  host::start_drives(nullptr, "/");
}

TEST(Escape, NoDosPathLeavesTheDrive) {
  support::TempDir temp;
  const std::string parent = temp.path(), root = parent + "/drive";
  // Outside: the drive's parent, a sibling folder, and a folder deeper in the sibling.
  make_file(parent + "/" + kMarker);
  make_file(parent + "/sibling/" + kMarker);
  make_file(parent + "/sibling/deeper/" + kMarker);
  // Inside: a few folders, and links that point up, out, across and back in.
  make_file(root + "/A.TXT");
  make_file(root + "/SUB/INNER/B.TXT");
  make_file(root + "/long directory name/C.TXT");
  make_link(root + "/UP", "..");
  make_link(root + "/ABS", parent);
  make_link(root + "/OUT", "../sibling");
  make_link(root + "/SUB/BACK", "../..");
  make_link(root + "/SUB/INNER/TOSIB", "../../../sibling/deeper");
  make_link(root + "/SUB/SELF", ".");
  const std::set<std::string> inside = {"", "SUB", "SUB\\INNER", "LONGDI~1"};

  std::string variable = "DIRSCAN_DRIVE_C=" + root;
  const char *environment[] = {variable.c_str(), nullptr};
  host::start_drives(environment, root);

  const char *const pieces[] = {
      "..",   ".",   "...",  "SUB",    "sub",     "INNER",    "UP",
      "ABS",  "OUT", "BACK", "TOSIB",  "SELF",    "LONGDI~1", "long directory name",
      "SUB.", "*",   "?",    "DEEPER", "SIBLING", "drive",    "C:",
      " ",    "..."};
  const char *const separators[] = {"\\", "/", "\\\\", "/\\"};
  const char *const starts[] = {"", "\\", "/", "C:", "C:\\", "c:/", "C:..\\"};
  Lcg random;
  size_t changed = 0;
  for (int i = 0; i < 20000; i++) {
    // From a folder of the drive chosen at random, a path of up to five pieces.
    const char *from[] = {"C:\\", "C:\\SUB", "C:\\SUB\\INNER", "C:\\LONGDI~1"};
    ASSERT_EQ(dos_change_directory(reinterpret_cast<const u8 *>(from[random.next(4)])), DOS_OK);
    std::string path = starts[random.next(7)];
    for (uint32_t n = 1 + random.next(5); n > 0; n--) {
      path += pieces[random.next(sizeof pieces / sizeof *pieces)];
      if (n > 1 || random.next(4) == 0) path += separators[random.next(4)];
    }
    SCOPED_TRACE("path [" + path + "]");

    if (dos_change_directory(reinterpret_cast<const u8 *>(path.c_str())) == DOS_OK) {
      changed++;
      std::string now = current_directory();
      ASSERT_EQ(inside.count(now), 1u) << "changed into [" << now << "], no folder of the drive";
      for (const std::string &name : find_all("*.*", 0xFF))
        ASSERT_NE(name, kMarker) << "listed a folder outside the drive";
    }
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    for (const std::string &name : find_all(pattern + "*.*", 0xFF))
      ASSERT_NE(name, kMarker) << "found a name outside the drive";
    for (const std::string &name : find_all(path, 0xFF))
      ASSERT_NE(name, kMarker) << "found a name outside the drive";
  }
  // The generator reaches the drive's folders often enough for the check to mean something.
  EXPECT_GT(changed, 1000u);
  host::start_drives(nullptr, "/");
}

}  // namespace
}  // namespace faults
