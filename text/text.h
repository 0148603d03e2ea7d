// The program's small routines on byte areas, length-prefixed strings and ASCIIZ text, and the
// console writers. Every other room does its text work through these.
#pragma once
#include "platform/platform.h"

// A length-prefixed string: LENGTHBYTE at [0], CONTENTS from [1]. Character positions count
// from 1, so character n is simply STRADDRESS[n]. Areas smaller than 256 bytes hold shorter ones.
typedef u8 PASCALSTRING;

enum : u8 { BLANK = 0x20, TAB = 0x09, BACKSLASH = 0x5C, COLON = 0x3A, FULLSTOP = 0x2E };

// ---- IFINDBYT ----
struct FOUNDBYTE {
  u16 EXAMINED;  // bytes examined, the match included
  u16 REST;      // bytes left behind the last examined one
  u8 *POSITION;  // the byte behind the last examined one
};
FOUNDBYTE FINDBYTEPOS(u8 *ARRAYPTR, u16 COUNT, u8 VALUE);
// Length of ASCIIZ text with its zero, in EXAMINED; POSITION is behind the zero.
FOUNDBYTE GETASCIIZSTRLEN(u8 *STRADDRESS);

// ---- IBYTECPY ----
struct COPIED {
  u16 COUNT;     // the count, handed back unchanged
  u8 *POSITION;  // behind the last byte written, for a copy that ran upward
};
COPIED BYTECOPY(const u8 *SOURCEPTR, u8 *DESTPTR, u16 COUNT);

// ---- IFINDREP ----
void FINDANDREPLACE(u8 *ARRAYPTR, u16 COUNT, u8 FINDVALUE, u8 REPLACEVALUE);

// ---- ILOCSTRG ----
// The N-th string (from 1) of a packed list of PASCALSTRINGs.
PASCALSTRING *LOCATESTRING(PASCALSTRING *LISTPTR, u8 N);

// ---- ISKPWHIT ----
struct SKIPPED {
  u8 *POSITION;  // first byte that is not a blank, or the end of the area
  u16 COUNT;     // bytes from POSITION to the end of the area; 0 when nothing is left
};
SKIPPED SKIPSPACES(u8 *STRADDRESS, u16 COUNT);

// ---- IDELCHAR ----
void DELETECHAR(PASCALSTRING *STRADDRESS, u8 POSITION, u8 COUNT);

// ---- IWRITEPS ----
void WRITEPASCALSTRING(const PASCALSTRING *STRADDRESS);

// ---- IASCIIZS ----
void WRITEASCIIZSTRING(const u8 *STRADDRESS);

// ---- error_line ----
// One line on standard error, "dirscan: <subject>: <why>[: <detail>]", built from pieces so
// that a drive text, a path and a name need no joining first; a subject that is a drive alone
// ("Q:") is not given a second colon. Nothing reaches the error output before the line is
// ended, so lines never interleave.
void begin_error_line();
void add_error_pascal(const PASCALSTRING *text);
void add_error_asciiz(const u8 *text);
void end_error_line(const char *why, const char *detail = nullptr);
// The words for a DOS error number.
const char *dos_error_text(u16 error);
