// The program's spine: entry, start-up, usage text and shutdown, and the global areas the
// other rooms read.
#pragma once
#include "platform/platform.h"
#include "text/text.h"

// Exit status, the same on Linux and as a DOS errorlevel.
enum : u8 {
  EXIT_MATCHES = 0,   // the search ran to its end and wrote at least one line
  EXIT_NO_MATCH = 1,  // the search ran to its end and found nothing
  EXIT_TROUBLE = 2,   // usage, a bad specification or drive, or a part that could not be searched
  EXIT_KEY = 3,       // a key stopped the search
};

extern PSP *PSPADDRESS;
extern u8 SYNTAX[27];
extern u8 DRIVE[5];
extern u8 PATH[80];
extern u8 FILESPEC[15];
extern u8 OLDDRIVE;
// The start directory as get-current-directory gives it; the backslash in front of it makes the
// pair an absolute path.
extern u8 *const HOMEDIRECTORY;

[[noreturn]] void ENTRYPOINT(PSP *psp);
void INITIALIZE(PSP *psp);
[[noreturn]] void USAGESCREEN();
// Puts the start drive and directory back and ends the process with RETURNCODE.
[[noreturn]] void TERMINATE(u8 RETURNCODE);

// The Linux program's long-name mode: the file specification from TAIL (TAIL_LENGTH bytes of
// UTF-8, no limit of 126), long names in the search and in every line.
[[noreturn]] void run_with_long_names(PSP *psp, u8 *tail, u16 tail_length);
