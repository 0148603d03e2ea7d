// The run in long-name mode, which the Linux program chooses: the file specification comes
// from a longer command tail in UTF-8, may hold long names and aliases, and the walk goes over
// the long-name services. Refusals and exit status are those of ENTRYPOINT.
#include "program/program.h"
#include "search/search.h"

namespace {

// The first parameter: drive, path and name together.
u8 specification[DRIVEAREABYTES + LONGPATHBYTES + LONGNAMEBYTES];
LONGPATHAREA area;

[[noreturn]] void refuse(const u8 *subject, const char *why, const char *detail = nullptr) {
  begin_error_line();
  add_error_pascal(DRIVE);
  if (subject != nullptr) add_error_asciiz(subject);
  end_error_line(why, detail);
  TERMINATE(EXIT_TROUBLE);
}

// The first parameter of the tail, split as PARAMCOUNT splits it: blanks and tabs between
// parameters, a quote that closes it holding blanks. False when there is none.
bool first_parameter(u8 *tail, u16 left, u16 &length) {
  FINDANDREPLACE(tail, left, TAB, BLANK);
  SKIPPED skipped = SKIPSPACES(tail, left);
  if (skipped.COUNT == 0) return false;
  u8 *position = skipped.POSITION;
  left = skipped.COUNT;
  u8 searchchar = BLANK;
  if (*position == '"' || *position == '\'') {
    searchchar = *position;
    position++;
    left--;
  }
  FOUNDBYTE found = FINDBYTEPOS(position, left, searchchar);
  bool delimited = found.EXAMINED != 0 && found.POSITION[-1] == searchchar;
  length = delimited ? found.EXAMINED - 1 : found.EXAMINED;
  // A quoted parameter may begin with blanks.
  while (length != 0 && *position == BLANK) position++, length--;
  if (length >= sizeof specification) return true;
  BYTECOPY(position, specification, length);
  specification[length] = 0;
  return true;
}

}  // namespace

void run_with_long_names(PSP *psp, u8 *tail, u16 tail_length) {
  PSPADDRESS = psp;
  dos_get_current_directory(0, HOMEDIRECTORY);
  OLDDRIVE = dos_get_current_disk();
  u16 length;
  if (!first_parameter(tail, tail_length, length)) USAGESCREEN();
  DRIVE[0] = 0;
  if (length >= sizeof specification)
    refuse(nullptr, "invalid file specification", "a path longer than 259 characters");

  // Drive part: a colon in the first or the second place.
  u16 drivelength = 0;
  if (length >= 1 && specification[0] == COLON)
    drivelength = 1;
  else if (length >= 2 && specification[1] == COLON)
    drivelength = 2;
  u16 pathlength = 0;
  for (u16 i = drivelength; i < length; i++)
    if (specification[i] == BACKSLASH) pathlength = static_cast<u16>(i + 1 - drivelength);
  u8 *path = specification + drivelength;
  u8 *name = path + pathlength;
  u16 namelength = static_cast<u16>(length - drivelength - pathlength);
  // The same refusals as the DOS run's, at long-name sizes.
  bool slash = false, colon = false;
  for (u16 i = 0; i < namelength; i++) {
    slash |= name[i] == '/';
    colon |= name[i] == COLON;
  }
  const char *problem =
      slash   ? "a slash in the name: separate directories with backslashes"
      : colon ? "a colon out of place: only a drive letter takes one"
      : namelength >= LONGNAMEBYTES || long_characters(name, namelength) > LONGESTNAME
          ? "a name longer than 255 characters"
      : pathlength >= LONGPATHBYTES ? "a path longer than 259 characters"
                                    : nullptr;
  if (problem != nullptr) {
    begin_error_line();
    add_error_asciiz(specification);
    end_error_line("invalid file specification", problem);
    TERMINATE(EXIT_TROUBLE);
  }
  BYTECOPY(name, LONGSPEC, namelength);
  LONGSPEC[namelength] = 0;

  if (drivelength != 0) {
    u8 letter = specification[0];
    if (letter >= 0x61 && letter <= 0x7F) letter -= 0x20;
    DRIVE[0] = static_cast<u8>(drivelength);
    DRIVE[1] = letter;
    if (drivelength == 2) DRIVE[2] = COLON;
    // DOS gives no error for a drive that is not there: the current drive says.
    u8 wanted = static_cast<u8>(letter - 0x41);
    dos_select_disk(wanted);
    if (dos_get_current_disk() != wanted || dos_long_get_current_directory(0, area.BYTES) != DOS_OK)
      refuse(nullptr, "invalid drive specification",
             wanted < 26 && drivelength == 2 ? platform_drive_advice(wanted)
                                             : "a drive is a letter and a colon");
  } else {
    DRIVE[0] = 2;
    DRIVE[1] = static_cast<u8>(0x41 + OLDDRIVE);
    DRIVE[2] = COLON;
  }

  // Without a path the search starts at the root; else where the path leads, made absolute.
  if (pathlength == 0) {
    path[0] = BACKSLASH;
    pathlength = 1;
  }
  path[pathlength] = 0;
  u16 entered = dos_long_change_directory(path);
  if (entered != DOS_OK) refuse(path, dos_error_text(entered));
  area.BYTES[0] = BACKSLASH;
  dos_long_get_current_directory(0, area.BYTES + 1);
  FOUNDBYTE text = GETASCIIZSTRLEN(area.BYTES);
  area.LENGTH = static_cast<u16>(text.EXAMINED - 1);
  area.CHARACTERS = long_characters(area.BYTES, area.LENGTH);
  if (area.CHARACTERS > LONGESTLONGPATH) refuse(area.BYTES, "path too long");

  find_files_long(area);

  if (walk_failed) TERMINATE(EXIT_TROUBLE);
  TERMINATE(lines_written != 0 ? EXIT_MATCHES : EXIT_NO_MATCH);
}
