// Host paths and JSON Lines from the entry behind each result line.
#include "platform/host/terminal/result_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "platform/host/machine/found_entry.h"
#include "platform/host/names/code_page.h"
#include "platform/platform.h"

namespace host {

namespace {

// The length of the valid UTF-8 sequence at P (of LEFT bytes), or 0.
size_t utf8_length(const uint8_t *p, size_t left) {
  uint8_t c = p[0];
  size_t length = c < 0x80                 ? 1
                  : c >= 0xC2 && c <= 0xDF ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (length == 0 || length > left) return 0;
  for (size_t k = 1; k < length; k++)
    if ((p[k] & 0xC0) != 0x80) return 0;
  if (length == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (length == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return length;
}

// Whether every byte of TEXT is printable ASCII, which reads the same in code page 437 and in
// UTF-8, and on a DOS screen.
bool printable_ascii(std::string_view text) {
  for (char c : text)
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) return false;
  return true;
}

// Appends TEXT (code page 437) to OUT as a DOS screen shows it, in UTF-8; most names are
// printable ASCII and go as they are.
void append_screen_utf8(std::string_view text, std::string &out) {
  if (printable_ascii(text))
    out.append(text);
  else
    cp437_text_to_utf8(text, out);
}

void append_printed_utf8(std::string_view printed, bool long_names, std::string &out) {
  if (long_names)
    out.append(printed);
  else
    append_screen_utf8(printed, out);
}

// The place of the last match, kept from one line to the next so that its text is written over.
HostPlace place;

// The field's name with its quotes, colon and the comma before it, appended in one piece.
void add_field(std::string &out, std::string_view name) {
  char piece[48];
  size_t n = 0;
  if (out.size() > 1) piece[n++] = ',';
  piece[n++] = '"';
  name = name.substr(0, sizeof piece - 4);
  memcpy(piece + n, name.data(), name.size());
  n += name.size();
  piece[n++] = '"';
  piece[n++] = ':';
  out.append(piece, n);
}

void add_string(std::string &out, std::string_view name, std::string_view value) {
  add_field(out, name);
  append_json_string(value, out);
}

void add_number(std::string &out, std::string_view name, uint64_t value) {
  add_field(out, name);
  out += std::to_string(value);
}

// A, B and C as "AAAA-BB-CC" (YEAR: A in four digits) or "AA:BB:CC", with SEPARATOR, as
// printf's %04d and %02d give them; printf itself only for a value the fixed digits cannot hold.
void format_three(char *text, size_t size, bool year, int a, int b, int c, char separator) {
  if (a < 0 || a >= (year ? 10000 : 100) || b < 0 || b >= 100 || c < 0 || c >= 100) {
    snprintf(text, size, year ? "%04d%c%02d%c%02d" : "%02d%c%02d%c%02d", a, separator, b, separator,
             c);
    return;
  }
  char *p = text;
  if (year) {
    *p++ = char('0' + a / 1000);
    *p++ = char('0' + a / 100 % 10);
  }
  *p++ = char('0' + a / 10 % 10);
  *p++ = char('0' + a % 10);
  *p++ = separator;
  *p++ = char('0' + b / 10);
  *p++ = char('0' + b % 10);
  *p++ = separator;
  *p++ = char('0' + c / 10);
  *p++ = char('0' + c % 10);
  *p = 0;
}

void add_stamp(std::string &out, int year, int month, int day, int hour, int minute, int second) {
  char text[40];
  format_three(text, sizeof text, true, year, month, day, '-');
  add_string(out, "date", text);
  format_three(text, sizeof text, false, hour, minute, second, ':');
  add_string(out, "time", text);
}

void add_attributes(std::string &out, uint8_t attributes) {
  static const struct {
    uint8_t bit;
    const char *word;
  } words[] = {{READONLY, "read-only"}, {HIDDEN, "hidden"},       {SYSTEM, "system"},
               {VOLUME, "volume"},      {DIRECTORY, "directory"}, {ARCHIVE, "archive"}};
  add_field(out, "attributes");
  out += '[';
  bool first = true;
  for (const auto &w : words) {
    if ((attributes & w.bit) == 0) continue;
    if (!first) out += ',';
    out += '"';
    out += w.word;
    out += '"';
    first = false;
  }
  out += ']';
}

void json_line(std::string_view printed, bool long_names, std::string &out) {
  std::string object;
  object.reserve(512);  // one allocation for the usual line
  object += '{';
  if (long_names || printable_ascii(printed)) {
    add_string(object, "path", printed);
  } else {
    std::string path;
    cp437_text_to_utf8(printed, path);
    add_string(object, "path", path);
  }
  const FoundEntry &found = last_found();
  if (!host_place(found, long_names, place)) {
    // A device name: there is no entry behind it.
    if (printed.size() >= 2 && printed[1] == ':') add_string(object, "drive", printed.substr(0, 1));
    out += object;
    out += '}';
    return;
  }
  const Node &node = *found.node;
  const Entry &e = node.listing.entries[found.index];
  add_string(object, "drive", std::string_view(&place.drive, 1));
  std::string name;
  append_screen_utf8(e.name, name);
  add_string(object, "name", name);
  std::string_view long_name = node.volume->long_name(node.listing, e);
  if (!long_name.empty()) add_string(object, "long_name", long_name);
  add_attributes(object, e.attributes);
  if (place.image) {
    add_number(object, "size", e.size);
    if (e.date != 0)
      add_stamp(object, 1980 + (e.date >> 9), (e.date >> 5) & 15, e.date & 31, e.time >> 11,
                (e.time >> 5) & 63, (e.time & 31) * 2);
    add_string(object, "image", place.image_file());
    if (place.offset != 0) add_number(object, "image_offset", place.offset);
    add_string(object, "image_path", place.inner_path());
  } else {
    // Read only now: a folder's listing never asks for sizes and times. The entry is looked up
    // in its open directory, one name and not a path walk; a link's target, or the link itself
    // when it leads nowhere.
    struct stat st;
    bool stated = place.directory >= 0
                      ? fstatat(place.directory, place.name(), &st, 0) == 0 ||
                            fstatat(place.directory, place.name(), &st, AT_SYMLINK_NOFOLLOW) == 0
                      : stat(place.text.c_str(), &st) == 0 || lstat(place.text.c_str(), &st) == 0;
    if (stated) {
      add_number(object, "size", S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
      struct tm local;
      if (localtime_r(&st.st_mtime, &local) != nullptr)
        add_stamp(object, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    }
    add_string(object, "host_path", place.text);
  }
  out += object;
  out += '}';
}

}  // namespace

void append_json_string(std::string_view text, std::string &out) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  size_t left = text.size();
  while (left > 0) {
    // A run of printable ASCII that needs no escape goes in at once.
    size_t plain = 0;
    while (plain < left && p[plain] >= 0x20 && p[plain] < 0x7F && p[plain] != '"' &&
           p[plain] != '\\')
      plain++;
    if (plain > 0) {
      out.append(reinterpret_cast<const char *>(p), plain);
      p += plain;
      left -= plain;
      continue;
    }
    uint8_t c = *p;
    size_t length = utf8_length(p, left);
    if (length == 0) {
      out += "\\udc";
      out += hex[c >> 4];
      out += hex[c & 15];
      p++, left--;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.append(reinterpret_cast<const char *>(p), length);
    }
    p += length;
    left -= length;
  }
  out += '"';
}

void format_result(ResultForm form, std::string_view printed, bool long_names, std::string &out) {
  switch (form) {
    case ResultForm::printed: append_printed_utf8(printed, long_names, out); return;
    case ResultForm::json: json_line(printed, long_names, out); return;
    case ResultForm::host_path:
      if (!host_place(last_found(), long_names, place)) {
        append_printed_utf8(printed, long_names, out);
        return;
      }
      out += place.text;
      return;
  }
}

}  // namespace host
