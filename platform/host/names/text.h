// Small text rules every room of the host layer shares, written once: the characters of DOS
// paths, ASCII upper case, the longest path DOS accepts, and the system's error text.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace host {

// The longest path below a drive's root that DOS accepts, without the leading backslash.
constexpr size_t longest_dos_path = 79;

// DOS takes either slash between the parts of a path.
inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// Whether NAME is "." or "..", the two entries that name no entry of their own.
inline bool is_dot_name(const char *name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// ASCII letters only: DOS upper-cases the rest of code page 437 through its country table,
// which host names never meet.
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

// Whether TEXT begins with a drive prefix "d:" (any byte before the colon: the caller judges
// the letter).
inline bool has_drive_prefix(std::string_view text) { return text.size() >= 2 && text[1] == ':'; }

// The system's text for ERROR (an errno value), lower case as every message of dirscan is.
// Made in place, with no allocation, so that it serves when memory is out as well.
struct SystemError {
  explicit SystemError(int error) {
    const char *from = std::strerror(error);
    size_t n = 0;
    for (; from[n] != 0 && n + 1 < sizeof text; n++)
      text[n] = from[n] >= 'A' && from[n] <= 'Z' ? char(from[n] + 0x20) : from[n];
    text[n] = 0;
  }
  char text[128];
};
inline std::string system_error_text(int error) { return SystemError(error).text; }

}  // namespace host
