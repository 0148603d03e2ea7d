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
