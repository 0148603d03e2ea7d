// ENTRYPOINT, INITIALIZE, USAGESCREEN and TERMINATE: the run from start to end. Everything the
// program cannot do soundly (a bad specification, a drive or start directory that is not
// there) is refused here, before the walk, with a message and exit status 2.
#include "cmdline/cmdline.h"
#include "program/program.h"
#include "search/search.h"

PSP *PSPADDRESS;
u8 SYNTAX[27] = {26,  'S', 'y', 'n', 't', 'a', 'x', ':', ' ', 'D', 'I', 'R',  'S', 'C',
                 'A', 'N', ' ', 'f', 'i', 'l', 'e', 'n', 'a', 'm', 'e', '\r', '\n'};
// The colon is there from the start: the default drive text only needs its letter.
u8 DRIVE[5] = {0, BLANK, COLON, BLANK, BLANK};
u8 PATH[80];
u8 FILESPEC[15];
u8 OLDDRIVE;

namespace {

// A backslash directly in front of a directory text turns it into an absolute path.
struct ROOTEDTEXT {
  u8 BACKSLASHBYTE;
  u8 TEXT[80];
};
ROOTEDTEXT start = {BACKSLASH, {}};
ROOTEDTEXT found = {BACKSLASH, {}};

[[noreturn]] void refuse(const PASCALSTRING *head, const u8 *tail, const char *why,
                         const char *detail = nullptr) {
  begin_error_line();
  if (head != nullptr) add_error_pascal(head);
  if (tail != nullptr) add_error_asciiz(tail);
  end_error_line(why, detail);
  TERMINATE(EXIT_TROUBLE);
}

// Why SPECIFICATION is no file specification, or null when it is one. PARSED says whether
// PARSEFILENAME took it; PATH then holds its path part. A slash or a colon in the name part
// would be read by DOS as a path or a drive, so that the lines would name the wrong directory;
// a wildcard in the path can never name a directory.
const char *specification_problem(const PASCALSTRING *specification, bool parsed) {
  u8 length = specification[0];
  u8 name = 1;
  if (length >= 1 && specification[1] == COLON)
    name = 2;
  else if (length >= 2 && specification[2] == COLON)
    name = 3;
  for (u8 i = name; i <= length; i++)
    if (specification[i] == BACKSLASH) name = static_cast<u8>(i + 1);
  bool slash = false, colon = false;
  for (u8 i = name; i <= length; i++) {
    slash |= specification[i] == '/';
    colon |= specification[i] == COLON;
  }
  if (slash) return "a slash in the name: separate directories with backslashes";
  if (colon) return "a colon out of place: only a drive letter takes one";
  if (!parsed)
    return length + 1 - name > FNAMEAREASIZE - 2 ? "a name longer than 8.3"
                                                 : "a path longer than 78 characters";
  for (u8 i = 1; i <= PATH[0]; i++)
    if (PATH[i] == '*' || PATH[i] == '?') return "a wildcard in the path: only the name takes one";
  return nullptr;
}

}  // namespace

u8 *const HOMEDIRECTORY = start.TEXT;

void INITIALIZE(PSP *psp) {
  PSPADDRESS = psp;
  // Save start state, before anything can move the drive or the directory.
  dos_get_current_directory(0, HOMEDIRECTORY);
  OLDDRIVE = dos_get_current_disk();
  if (PARAMCOUNT() == 0) USAGESCREEN();
}

void USAGESCREEN() {
  WRITEPASCALSTRING(SYNTAX);
  TERMINATE(EXIT_TROUBLE);
}

void TERMINATE(u8 RETURNCODE) {
  dos_select_disk(OLDDRIVE);
  dos_change_directory(&start.BACKSLASHBYTE);
  dos_terminate(RETURNCODE);
}

void ENTRYPOINT(PSP *psp) {
  INITIALIZE(psp);
  PASCALSTRING *parameter = PARAMSTRING(1).ADDRESS;

  // @@DELETESPACES: a quoted parameter may begin with blanks.
  while (parameter[0] != 0 && parameter[1] == BLANK) DELETECHAR(parameter, 1, 1);

  // @@NOMORESPACES
  bool parsed = PARSEFILENAME(parameter, DRIVE, PATH, FILESPEC);
  if (const char *problem = specification_problem(parameter, parsed))
    refuse(parameter, nullptr, "invalid file specification", problem);

  // Without a path the search starts at the root, not at the current directory.
  if (PATH[0] == 0) {
    PATH[0] = 1;
    PATH[1] = BACKSLASH;
  }

  // HAVEAPATH
  if (DRIVE[0] != 0) {
    if (DRIVE[1] >= 0x61 && DRIVE[1] <= 0x7F) DRIVE[1] -= 0x20;
    // ISCAPITALIZED: DOS gives no error for a drive that is not there, so it is asked which
    // drive is current afterwards, and whether that drive can be used at all.
    u8 wanted = static_cast<u8>(DRIVE[1] - 0x41);
    dos_select_disk(wanted);
    if (dos_get_current_disk() != wanted || dos_get_current_directory(0, found.TEXT) != DOS_OK)
      refuse(DRIVE, nullptr, "invalid drive specification",
             wanted < 26 && DRIVE[0] == 2 ? platform_drive_advice(wanted)
                                          : "a drive is a letter and a colon");
  } else {
    // DONTCHANGEDRIVES
    DRIVE[0] = 2;
    DRIVE[1] = static_cast<u8>(0x41 + OLDDRIVE);
  }

  // COPYPATH: the zero behind the characters makes the area ASCIIZ text too.
  PATHAREA area;
  BYTECOPY(PATH, area.BYTES, static_cast<u16>(PATH[0] + 2));

  // The walk joins names onto its starting path, so that path is made absolute first: DOS
  // resolves it (relative, "..", long components) and says where it landed.
  u16 entered = dos_change_directory(area.BYTES + 1);
  if (entered != DOS_OK) refuse(DRIVE, PATH + 1, dos_error_text(entered));
  dos_get_current_directory(0, found.TEXT);
  FOUNDBYTE text = GETASCIIZSTRLEN(found.TEXT);
  if (text.EXAMINED > LONGESTPATH) refuse(DRIVE, &found.BACKSLASHBYTE, "path too long");
  area.BYTES[0] = static_cast<u8>(text.EXAMINED);
  BYTECOPY(&found.BACKSLASHBYTE, area.BYTES + 1, text.EXAMINED + 1);

  FINDFILES(area);

  if (walk_failed) TERMINATE(EXIT_TROUBLE);
  TERMINATE(lines_written != 0 ? EXIT_MATCHES : EXIT_NO_MATCH);
}
