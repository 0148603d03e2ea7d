/*
 * Turns raw bytes into printable text for test output: one function escapes a string byte by byte,
 * the other breaks the escaped text after each \n it shows and indents the pieces.
 */
#include "tests/support/escape.h"

#include <cstdio>
#include <cstring>

namespace support {

std::string escape_bytes(const std::string &bytes, const char *also) {
  std::string shown;
  for (unsigned char c : bytes) {
    // strchr also matches the terminating NUL, so a zero byte has to be kept out of the search.
    const bool asked = c != 0 && strchr(also, c) != nullptr;
    if (c == '\r' && !asked) {
      shown += "\\r";
    } else if (c == '\n' && !asked) {
      shown += "\\n";
    } else if (c < 0x20 || c > 0x7E || asked) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string escape_lines(const std::string &bytes) {
  std::string text = escape_bytes(bytes);
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    lines += "    " + text.substr(at, end - at) + "\n";
    at = end;
  }
  return lines.empty() ? "    (nothing)\n" : lines;
}

}  // namespace support
