// Messages on standard error. Standard output stays a pure list of matches, so everything that
// went wrong is said here, one line each, in one write.
#include "text/text.h"

namespace {

#ifdef DIRSCAN_LONG_NAMES
// The Linux program's long-name mode names paths of 259 characters and names of 255, each
// character up to four bytes.
u8 line[LONGPATHBYTES + LONGNAMEBYTES + 256];
#else
u8 line[320];
#endif
u16 used;

// A subject too long for the line is cut, never overrun, and leaves room for the reason.
constexpr u16 kSubjectEnd = sizeof line - 64;
constexpr u16 kLineEnd = sizeof line - 2;

void append(const u8 *text, u16 count, u16 end) {
  for (u16 i = 0; i < count && used < end; i++) line[used++] = text[i];
}

void append_asciiz(const u8 *text, u16 end) {
  while (*text != 0 && used < end) line[used++] = *text++;
}

}  // namespace

void begin_error_line() {
  used = 0;
  append_asciiz(reinterpret_cast<const u8 *>("dirscan: "), kSubjectEnd);
}

void add_error_pascal(const PASCALSTRING *text) { append(text + 1, text[0], kSubjectEnd); }

void add_error_asciiz(const u8 *text) { append_asciiz(text, kSubjectEnd); }

void end_error_line(const char *why, const char *detail) {
  bool colon_already = used > 0 && line[used - 1] == ':';
  append_asciiz(reinterpret_cast<const u8 *>(colon_already ? " " : ": "), kLineEnd);
  append_asciiz(reinterpret_cast<const u8 *>(why), kLineEnd);
  if (detail != nullptr) {
    append_asciiz(reinterpret_cast<const u8 *>(": "), kLineEnd);
    append_asciiz(reinterpret_cast<const u8 *>(detail), kLineEnd);
  }
  line[used++] = '\r';
  line[used++] = '\n';
  dos_write_error(line, used);
}

const char *dos_error_text(u16 error) {
  switch (error) {
    case DOS_FILE_NOT_FOUND: return "file not found";
    case DOS_PATH_NOT_FOUND: return "path not found";
    case DOS_TOO_MANY_OPEN_FILES: return "too many open files";
    case DOS_ACCESS_DENIED: return "access denied";
    case DOS_INVALID_DRIVE: return "invalid drive specification";
    case DOS_NO_MORE_FILES: return "no more files";
    case DOS_READ_FAULT: return "read fault";
#ifdef DIRSCAN_LONG_NAMES
    // The Linux program's alone: DOS never gives it.
    case REPEATED_DIRECTORY: return "repeated directory name, not searched";
#endif
    default: return "cannot be read";
  }
}
