// FINDFILES: one level of the depth-first walk. Matches of a directory come first, then its
// subdirectories in the order the find services give them. The walk joins names onto the
// absolute directory it stands in, so every level is reached by an absolute path.
#include "program/program.h"
#include "search/search.h"

const u8 ALLFILES[4] = {'*', '.', '*', 0};
u8 BLANKLINE[3] = {2, '\r', '\n'};

// SWITCHCHAR's backslash lies directly in front of CURRENTDIR, so that text written from it
// reads as an absolute directory; the struct keeps the two together.
namespace {
struct {
  u8 LENGTH;
  u8 SWITCHCHAR;
  u8 CURRENTDIR[80];
} directory = {1, BACKSLASH, {}};
}  // namespace

u32 lines_written = 0;
bool walk_failed = false;

namespace {

const PASCALSTRING *const SWITCHCHAR = &directory.LENGTH;
u8 *const CURRENTDIR = directory.CURRENTDIR;

// A search that ends on anything but "no more" (or a pattern DOS refuses, which finds nothing)
// could not read the directory WHERE (ASCIIZ, absolute): say so, once, and let the walk go
// on. The directory is named from the walk's own path, which was found to be DOS's text when
// it was entered: by the end of the second search the levels below have left theirs in
// CURRENTDIR.
bool search_went_wrong(u16 result, const u8 *where) {
  if (result == DOS_NO_MORE_FILES || result == DOS_FILE_NOT_FOUND) return false;
  begin_error_line();
  add_error_pascal(DRIVE);
  add_error_asciiz(where);
  end_error_line(dos_error_text(result));
  walk_failed = true;
  return true;
}

// Whether PATH (a PASCALSTRING, an absolute path) is the current directory DOS reports, the
// backslash in front of CURRENTDIR included.
// Eight bytes at a time, then byte by byte: the walk asks this in every folder it enters.
bool is_current_directory(const PASCALSTRING *path) {
  typedef __UINT64_TYPE__ u64;
  const u8 *current = &directory.SWITCHCHAR;
  const u8 *wanted = path + 1;
  u8 length = path[0];
  u8 i = 0;
  for (; i + 8 <= length; i += 8) {
    u64 have, want;
    __builtin_memcpy(&have, current + i, 8);
    __builtin_memcpy(&want, wanted + i, 8);
    if (have != want) return false;
  }
  for (; i < length; i++)
    if (current[i] != wanted[i]) return false;
  return current[length] == 0;
}

// What every result line of the directory being listed begins with: the drive text, the
// directory text and the backslash before the name. Joined once per directory rather than for
// every match: the same bytes go out, in the same order.
u8 LINESTART[1 + sizeof DRIVE + 1 + sizeof directory.CURRENTDIR + 1];

void start_result_lines() {
  u8 length = DRIVE[0];
  BYTECOPY(DRIVE + 1, LINESTART + 1, length);
  // DONTNEEDBACKSLASH: the root's text is empty, and its lines need no second backslash.
  if (CURRENTDIR[0] != 0) {
    // The text's length, the search bounded by its area, which it reads four bytes at a time.
    FOUNDBYTE text = FINDBYTEPOS(&directory.SWITCHCHAR, 1 + sizeof directory.CURRENTDIR, 0);
    BYTECOPY(&directory.SWITCHCHAR, LINESTART + 1 + length, static_cast<u16>(text.EXAMINED - 1));
    length = static_cast<u8>(length + text.EXAMINED - 1);
  }
  LINESTART[1 + length] = SWITCHCHAR[1];
  LINESTART[0] = static_cast<u8>(length + 1);
}

void write_result_line(const DTA &record) {
  WRITEPASCALSTRING(LINESTART);
  WRITEASCIIZSTRING(record.FILENAME);
  WRITEPASCALSTRING(BLANKLINE);
  lines_written++;
}

}  // namespace

void FINDFILES(PATHAREA PATH) {
  DTA DATATRANSFERAREA;
  u8 *path = PATH.BYTES;
  dos_set_dta(&DATATRANSFERAREA);

  // A closing backslash goes, except on the root itself.
  if (path[0] > 1 && path[path[0]] == BACKSLASH) {
    path[path[0]] = 0;
    path[0]--;
  }

  // CHANGEDIRS: a directory that cannot be entered is named and skipped; listing the current
  // directory in its place would name entries that are not there.
  u16 result = dos_change_directory(path + 1);
  // The directory text of every line is what DOS reports, whole: a blank in a directory name
  // is part of it.
  if (result == DOS_OK) dos_get_current_directory(0, CURRENTDIR);
  // A change can also land on another directory: DOS capitals the path, so a damaged image's
  // entry stored in small letters leads to its twin in capitals, which would be listed twice
  // while this one went unsaid. Such a directory cannot be reached, like one not found.
  if (result == DOS_OK && !is_current_directory(path)) result = DOS_PATH_NOT_FOUND;
  if (result != DOS_OK) {
    begin_error_line();
    add_error_pascal(DRIVE);
    add_error_asciiz(path + 1);
    end_error_line(dos_error_text(result));
    walk_failed = true;
    return;
  }

  // NEXTFILE: every entry takes part in the match, hidden, system and label included.
  result = dos_find_first(FILESPEC + 1, 0xFF);
  if (result == DOS_OK) start_result_lines();
  while (result == DOS_OK) {
    if (bios_key_waiting()) TERMINATE(EXIT_KEY);
    write_result_line(DATATRANSFERAREA);  // NOKEY
    result = dos_find_next();
  }
  // A directory that cannot be read fails both searches; it is named once.
  bool named = search_went_wrong(result, path + 1);

  // CHECKDIRECTORIES: mask 10h brings no hidden or system entry, so those are never entered.
  result = dos_find_first(ALLFILES, DIRECTORY);
  while (result == DOS_OK) {
    // CHECKATTRIBUTES: a leading full stop passes over "." and "..".
    if ((DATATRANSFERAREA.FILEATTRIBUTE & DIRECTORY) != 0 &&
        DATATRANSFERAREA.FILENAME[0] != FULLSTOP) {
      // The whole area in one copy: this call's length byte and characters come with it.
      PATHAREA inner = PATH;
      u8 *joined = inner.BYTES;
      u16 length = joined[0];
      // The name's length with its zero, the search bounded by the record's field.
      FOUNDBYTE name = FINDBYTEPOS(DATATRANSFERAREA.FILENAME, sizeof DATATRANSFERAREA.FILENAME, 0);
      bool needs_backslash = joined[length] != BACKSLASH;
      if (length + needs_backslash + name.EXAMINED - 1 > LONGESTPATH) {
        // The joined path would not fit the area; DOS could not reach it either.
        begin_error_line();
        add_error_pascal(DRIVE);
        add_error_asciiz(path + 1);
        if (needs_backslash) add_error_pascal(SWITCHCHAR);
        add_error_asciiz(DATATRANSFERAREA.FILENAME);
        end_error_line("path too long");
        walk_failed = true;
      } else {
        if (needs_backslash) joined[++length] = BACKSLASH;
        // HASBACKSLASH: the name comes with its zero.
        BYTECOPY(DATATRANSFERAREA.FILENAME, joined + length + 1, name.EXAMINED);
        joined[0] = static_cast<u8>(length + name.EXAMINED - 1);
        FINDFILES(inner);
        dos_change_directory(path + 1);
        dos_set_dta(&DATATRANSFERAREA);
      }
    }
    result = dos_find_next();  // GETNEXTDIRECTORY
  }
  if (!named) search_went_wrong(result, path + 1);
}
