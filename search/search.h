// The directory tree search and its result lines.
#pragma once
#include "platform/platform.h"
#include "text/text.h"

// A path area handed by value, so that every level of the walk owns its copy: a PASCALSTRING of
// at most 78 characters with a zero behind them, so that it is ASCIIZ text as well.
struct PATHAREA {
  u8 BYTES[80];
};
enum : u8 { LONGESTPATH = sizeof(PATHAREA) - 2 };

extern const u8 ALLFILES[4];
extern u8 BLANKLINE[3];

// What the walk saw, for the exit status.
extern u32 lines_written;
extern bool walk_failed;

void FINDFILES(PATHAREA PATH);

// ---- long_walk ----
// The walk in long-name mode (the Linux program's): an absolute path of up to 259 characters,
// UTF-8, ASCIIZ in BYTES, one area for the whole walk.
struct LONGPATHAREA {
  u16 LENGTH;      // bytes, the zero not counted
  u16 CHARACTERS;  // characters, as the path limit counts them
  u8 BYTES[LONGPATHBYTES];
};
enum : u8 { DRIVEAREABYTES = 5 };
// The name part of the file specification, for long-name find first.
extern u8 LONGSPEC[LONGNAMEBYTES];
// The characters of COUNT bytes of UTF-8 TEXT: every byte but a continuation byte.
u16 long_characters(const u8 *text, u16 count);
void find_files_long(LONGPATHAREA &area);
