// The walk of the image fuzz targets: a drive gone through the way the program goes through it,
// with the same DOS services, every directory entered, listed and left again, checking on the
// way that the walk ends and stays inside the DOS limits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/machine/drive_table.h"
#include "platform/host/names/text.h"
#include "platform/platform.h"

namespace {

void check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

struct Walk {
  uint64_t directories = 0;
  uint64_t most_directories = 0;
};

// One level of the walk, as the program's own: the matches, then each subdirectory.
void walk(const std::string &path, Walk &w, int depth) {
  // 78 characters of path hold at most 39 levels.
  check(depth <= 39, "the walk stays within the DOS path limit");
  check(++w.directories <= w.most_directories, "the walk ends");
  DTA record;
  dos_set_dta(&record);
  if (dos_change_directory(reinterpret_cast<const u8 *>(path.c_str())) != DOS_OK) return;
  u8 current[96];
  memset(current, 0xCC, sizeof current);
  check(dos_get_current_directory(0, current) == DOS_OK, "the current directory is known");
  size_t length = strnlen(reinterpret_cast<char *>(current), sizeof current);
  check(length <= host::longest_dos_path, "the current directory fits its 80 bytes");
  std::string asked = path.substr(1), now = reinterpret_cast<char *>(current);
  if (now != asked) {
    // DOS capitals the path, so an entry stored in small letters can lead to its twin in
    // capitals; the program reports such a directory as not found and lists nothing there.
    for (char &c : asked) c = c >= 'a' && c <= 'z' ? char(c - 0x20) : c;
    if (now != asked) fprintf(stderr, "asked for \\%s, now in \\%s\n", asked.c_str(), now.c_str());
    check(now == asked, "a change lands where it was asked to, or on the twin in capitals");
    return;
  }

  auto name_is_sound = [&] {
    size_t n = strnlen(reinterpret_cast<char *>(record.FILENAME), sizeof record.FILENAME);
    check(n > 0 && n < sizeof record.FILENAME, "a found name is ASCIIZ inside its 13 bytes");
  };
  uint32_t found = 0;
  for (u16 r = dos_find_first(reinterpret_cast<const u8 *>("*.*"), 0xFF); r == DOS_OK;
       r = dos_find_next()) {
    name_is_sound();
    check(++found <= 65536, "a directory holds at most 65536 slots");
  }
  // "." and ".." name directories: at most the one entry each, from the parent's listing.
  for (const char *dots : {".", ".."}) {
    if (dos_find_first(reinterpret_cast<const u8 *>(dots), 0xFF) != DOS_OK) continue;
    name_is_sound();
    check(dos_find_next() != DOS_OK, "a directory named by dots is one entry");
  }

  // Two subdirectories of one name lead to one place, the first; the machine refuses the
  // change into a later one, so that a damaged image's repeated names cannot make the work
  // grow level by level, which the bound above would catch.
  for (u16 r = dos_find_first(reinterpret_cast<const u8 *>("*.*"), DIRECTORY); r == DOS_OK;
       r = dos_find_next()) {
    name_is_sound();
    if ((record.FILEATTRIBUTE & DIRECTORY) == 0 || record.FILENAME[0] == '.') continue;
    std::string inner = path;
    if (inner.size() > 1) inner += '\\';
    inner += reinterpret_cast<char *>(record.FILENAME);
    if (inner.size() - 1 > host::longest_dos_path - 1) continue;  // the program refuses it too
    walk(inner, w, depth + 1);
    check(dos_change_directory(reinterpret_cast<const u8 *>(path.c_str())) == DOS_OK,
          "the walk gets back to a directory it was in");
    dos_set_dta(&record);
  }
}

}  // namespace
