// The walk in long-name mode: FINDFILES' order and rules over the long-name services. One path
// area serves the whole walk: a name is added on the way down and cut off on the way up. Paths
// are counted in characters, as the long-name limit is.
#include "program/program.h"
#include "search/search.h"

u8 LONGSPEC[LONGNAMEBYTES];

namespace {

const u8 EVERYNAME[2] = {'*', 0};
const u8 SEPARATOR[2] = {BACKSLASH, 0};
// Drive text, path, backslash and name of one result line.
u8 line[DRIVEAREABYTES + LONGPATHBYTES + LONGNAMEBYTES];
u8 current[1 + LONGPATHBYTES] = {BACKSLASH};

u16 bytes_of(const u8 *text) {
  u16 count = 0;
  while (text[count] != 0) count++;
  return count;
}

bool is_dot_name(const u8 *name) {
  return name[0] == FULLSTOP && (name[1] == 0 || (name[1] == FULLSTOP && name[2] == 0));
}

typedef __UINT64_TYPE__ u64;

// Whether TEXT holds PATH, its LENGTH bytes and its zero; TEXT's area is no shorter. Eight
// bytes at a time: every folder's change of directory is checked so.
bool same_path(const u8 *text, const u8 *path, u16 length) {
  u16 i = 0;
  for (; i + 8 <= length + 1; i += 8) {
    u64 a, b;
    __builtin_memcpy(&a, text + i, 8);
    __builtin_memcpy(&b, path + i, 8);
    if (a != b) return false;
  }
  for (; i <= length; i++)
    if (text[i] != path[i]) return false;
  return true;
}

// COUNT bytes from SOURCE to DESTINATION, eight at a time.
void copy_bytes(const u8 *source, u8 *destination, u16 count) {
  u16 i = 0;
  for (; i + 8 <= count; i += 8) __builtin_memcpy(destination + i, source + i, 8);
  for (; i < count; i++) destination[i] = source[i];
}

void report(const u8 *path, const u8 *name, const char *why) {
  begin_error_line();
  add_error_pascal(DRIVE);
  add_error_asciiz(path);
  if (name != nullptr) {
    if (path[1] != 0) add_error_asciiz(SEPARATOR);
    add_error_asciiz(name);
  }
  end_error_line(why);
  walk_failed = true;
}

// Ends a search; one that ends on anything but "no more" could not read the directory, which
// is named then. Says whether it was.
bool end_search(const LONGPATHAREA &area, u16 result) {
  if (result == DOS_NO_MORE_FILES || result == DOS_FILE_NOT_FOUND) return false;
  report(area.BYTES, nullptr, dos_error_text(result));
  return true;
}

// The drive text, the directory and its backslash, which every line of the directory begins
// with: put into LINE once for all of them.
u16 line_prefix(const LONGPATHAREA &area) {
  u16 length = 0;
  for (u8 i = 1; i <= DRIVE[0]; i++) line[length++] = DRIVE[i];
  // The root's text is the backslash alone, which the name needs anyway.
  if (area.LENGTH > 1) {
    copy_bytes(area.BYTES, line + length, area.LENGTH);
    length = static_cast<u16>(length + area.LENGTH);
  }
  line[length++] = BACKSLASH;
  return length;
}

// The name is copied behind the prefix in the same pass that finds its end, eight bytes at a
// time (the record's name area is a whole number of eights, and LINE has room for all of it):
// the lowest byte the zero test marks in a word is its first zero.
void write_result(u16 prefix, const u8 *name) {
  static_assert(LONGNAMEBYTES % 8 == 0, "the name area is read in eights");
  u8 *end = line + prefix;
  u16 offset = 0;
  for (; offset < LONGNAMEBYTES; offset += 8) {
    u64 word;
    __builtin_memcpy(&word, name + offset, 8);
    __builtin_memcpy(end + offset, &word, 8);
    u64 zero = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
    if (zero != 0) {
      offset = static_cast<u16>(offset + __builtin_ctzll(zero) / 8);
      break;
    }
  }
  dos_write_line(line, static_cast<u16>(prefix + offset));
  lines_written++;
}

}  // namespace

u16 long_characters(const u8 *text, u16 count) {
  u16 characters = 0;
  for (u16 i = 0; i < count; i++) characters += (text[i] & 0xC0) != 0x80;
  return characters;
}

void find_files_long(LONGPATHAREA &area) {
  const u8 *path = area.BYTES;
  u16 result = dos_long_change_directory(path);
  // A change that lands elsewhere than the path names counts as failed, as in the DOS walk.
  if (result == DOS_OK) {
    dos_long_get_current_directory(0, current + 1);
    if (!same_path(current, path, area.LENGTH)) result = DOS_PATH_NOT_FOUND;
  }
  if (result != DOS_OK) {
    report(path, nullptr, dos_error_text(result));
    return;
  }

  LONGFINDDATA record;
  u16 handle;
  result = dos_long_find_first(LONGSPEC, 0xFF, 0, &record, &handle);
  u16 prefix = result == DOS_OK ? line_prefix(area) : 0;
  while (result == DOS_OK) {
    if (bios_key_waiting()) TERMINATE(EXIT_KEY);
    write_result(prefix, record.LONGNAME);
    result = dos_long_find_next(handle, &record);
  }
  dos_long_find_close(handle);
  // A directory that cannot be read fails both searches; it is named once.
  bool named = end_search(area, result);

  // Mask 10h brings no hidden or system entry, so those are never entered; the directory bit
  // required, no file either.
  result = dos_long_find_first(EVERYNAME, DIRECTORY, DIRECTORY, &record, &handle);
  while (result == DOS_OK) {
    if ((record.ATTRIBUTES & DIRECTORY) != 0 && !is_dot_name(record.LONGNAME)) {
      u16 name_length = bytes_of(record.LONGNAME);
      u16 name_characters = long_characters(record.LONGNAME, name_length);
      bool needs_backslash = area.LENGTH > 1;
      if (area.CHARACTERS + needs_backslash + name_characters > LONGESTLONGPATH ||
          area.LENGTH + needs_backslash + name_length >= LONGPATHBYTES) {
        report(path, record.LONGNAME, "path too long");
      } else {
        u16 length = area.LENGTH, characters = area.CHARACTERS;
        if (needs_backslash) area.BYTES[area.LENGTH++] = BACKSLASH;
        BYTECOPY(record.LONGNAME, area.BYTES + area.LENGTH, name_length + 1);
        area.LENGTH = static_cast<u16>(area.LENGTH + name_length);
        area.CHARACTERS = static_cast<u16>(characters + needs_backslash + name_characters);
        find_files_long(area);
        area.LENGTH = length;
        area.CHARACTERS = characters;
        area.BYTES[length] = 0;
        dos_long_change_directory(path);
      }
    }
    result = dos_long_find_next(handle, &record);
  }
  dos_long_find_close(handle);
  if (!named) end_search(area, result);
}
