// The one door between the program and the machine it runs on: one plain function per DOS or
// BIOS service the program uses. platform/dos/ answers them with interrupts, platform/host/ with
// a DOS machine built over Linux; the choice is made at link time.
#pragma once

// Fixed-width integers from the compiler itself, so that no host header reaches the program.
typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINTPTR_TYPE__ uptr;

// DOS error numbers, the results of the services below.
enum : u16 {
  DOS_OK = 0,
  DOS_FILE_NOT_FOUND = 2,       // no such file, or a pattern DOS refuses (empty, two dots, ...)
  DOS_PATH_NOT_FOUND = 3,       // no such directory, or a path longer than DOS allows
  DOS_TOO_MANY_OPEN_FILES = 4,  // no descriptor left to open the directory with
  DOS_ACCESS_DENIED = 5,        // the directory exists but may not be read
  DOS_INVALID_DRIVE = 15,       // the drive does not exist or cannot be used
  DOS_NO_MORE_FILES = 18,       // a search has run to its end
  DOS_READ_FAULT = 30,          // the medium could not be read (a damaged image, an I/O error)
  // Not DOS's: the Linux program's drives give it for a second subdirectory of one name in one
  // directory (a damaged image). A change of directory by that name reaches the first, whose
  // tree the walk has been through; DOS enters that again, this machine refuses.
  REPEATED_DIRECTORY = 0xFF00,
};

// The program segment prefix the system builds in front of a program; only the command tail
// is read.
struct __attribute__((packed)) PSP {
  u16 INT20H;
  u16 ENDOFALLOCATION;
  u8 RESERVED1;
  u8 MSDOSDISPATCHER[5];
  u32 OLDTERMINATION;
  u32 OLDCTRLCHANDLER;
  u32 OLDCRITICALERROR;
  u8 RESERVED2[22];
  u16 ENVIRONMENTBLOCK;
  u8 RESERVED3[46];
  u8 FCB1[16];
  u8 FCB2[20];
  u8 COMMANDTAIL[128];  // length byte, up to 126 characters, carriage return
};
static_assert(sizeof(PSP) == 256, "the prefix is 256 bytes");

// Attribute bits of a directory entry.
enum : u8 {
  READONLY = 0x01,
  HIDDEN = 0x02,
  SYSTEM = 0x04,
  VOLUME = 0x08,
  DIRECTORY = 0x10,
  ARCHIVE = 0x20,
  DEVICE = 0x40,  // a character device, which find first answers for by its name
};

// The search record of find first / find next. RESERVED belongs to the system: it holds the
// state of the search between the calls.
struct __attribute__((packed)) DTA {
  u8 RESERVED[21];
  u8 FILEATTRIBUTE;
  u16 FILETIME;
  u16 FILEDATE;
  u32 FILESIZE;
  u8 FILENAME[13];
};
static_assert(sizeof(DTA) == 43, "the search record is 43 bytes");

// The long-name services DOS 7 added answer in this record. Names are UTF-8 here, so their
// areas hold 255 characters (a path 259) at up to four bytes each, with the zero.
enum : u16 { LONGNAMEBYTES = 1024, LONGPATHBYTES = 1040, LONGESTNAME = 255, LONGESTLONGPATH = 259 };
struct __attribute__((packed)) LONGFINDDATA {
  u32 ATTRIBUTES;
  u32 CREATIONTIME[2];
  u32 ACCESSTIME[2];
  u32 WRITETIME[2];  // the DOS time in the low half of the first word, the date in the high
  u32 SIZEHIGH;
  u32 SIZELOW;
  u8 RESERVED[8];
  u8 LONGNAME[LONGNAMEBYTES];  // the long name, or the 8.3 name where there is none
  u8 SHORTNAME[14];            // the 8.3 name, code page 437
};

extern "C" {

// 21h/0Eh: make DRIVE (0 = A:) current; a number that names no drive changes nothing.
void dos_select_disk(u8 drive);
// 21h/19h: the current drive number.
u8 dos_get_current_disk();
// 21h/47h: the current directory of DRIVE (0 = current, 1 = A:) into AREA (at least 80 bytes):
// no drive, no leading backslash, zero-terminated, empty for the root.
u16 dos_get_current_directory(u8 drive, u8 *area);
// 21h/3Bh: change the current directory of the drive PATH names (ASCIIZ).
u16 dos_change_directory(const u8 *path);
// 21h/1Ah: the record that the following find calls fill.
void dos_set_dta(DTA *dta);
// 21h/4Eh: the first entry matching PATTERN (ASCIIZ, wildcards) whose attributes MASK allows.
u16 dos_find_first(const u8 *pattern, u8 mask);
// 21h/4Fh: the next entry of the search kept in the record installed now.
u16 dos_find_next();
// 21h/02h: one character to standard output.
void dos_display_output(u8 character);
// 21h/02h for each of the COUNT bytes of TEXT in turn: the same output, break checks included,
// which a platform may give a run at a time.
void dos_display_text(const u8 *text, u16 count);
// The same for each byte of TEXT up to its zero.
void dos_display_asciiz(const u8 *text);
// 21h/40h on handle 2: COUNT bytes to standard error.
void dos_write_error(const u8 *text, u16 count);
// 21h/4Ch: end the process with RETURNCODE.
[[noreturn]] void dos_terminate(u8 return_code);
// 16h/01h: whether a key is waiting, without taking it.
bool bios_key_waiting();

// Not a DOS service: what a user can do about drive DRIVE (0 = A:) naming no drive, where the
// platform makes its drives from settings; null when there is nothing to add.
const char *platform_drive_advice(u8 drive);

// The long-name services, for the Linux program's long-name mode (the DOS program uses none).
// Paths and patterns are UTF-8; a component is a long name or an 8.3 alias, case ignored.
// 21h/714Eh: the first entry matching PATTERN ('*' any run, dots too) whose attributes MASK
// allows (CL) and that has every attribute of REQUIRED (CH), into RECORD; HANDLE names the
// search for the calls below.
u16 dos_long_find_first(const u8 *pattern, u8 mask, u8 required, LONGFINDDATA *record, u16 *handle);
// 21h/714Fh: the next entry of search HANDLE.
u16 dos_long_find_next(u16 handle, LONGFINDDATA *record);
// 21h/71A1h: ends search HANDLE.
void dos_long_find_close(u16 handle);
// 21h/713Bh: change the current directory (ASCIIZ PATH).
u16 dos_long_change_directory(const u8 *path);
// 21h/7147h: the current directory of DRIVE (0 = current, 1 = A:) in long names into AREA
// (LONGPATHBYTES): no drive, no leading backslash, zero-terminated, empty for the root.
u16 dos_long_get_current_directory(u8 drive, u8 *area);
// 21h/40h on standard output, one result line of COUNT bytes without its end: the Linux
// program ends it (CR LF, or as its output options ask) and may write it in another form.
void dos_write_line(const u8 *text, u16 count);
}
