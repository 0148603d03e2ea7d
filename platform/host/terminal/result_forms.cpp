// Host paths and JSON Lines from the entry behind each result line.
#include "platform/host/terminal/result_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/found_entry.h"
#include "platform/host/names/code_page.h"
#include "platform/host/names/text.h"
#include "platform/host/volumes/volume.h"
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

// Whether JSON takes byte C as it is: printable ASCII but the quote and the backslash.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; c++) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes plain_bytes;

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

// Writes the byte or sequence at P (of LEFT bytes), one that JSON must look at, at W; moves
// all three on. Inlined, so that they stay in registers.
__attribute__((always_inline)) inline void write_json_special(const uint8_t *&p, size_t &left,
                                                              char *&w) {
  static const char hex[] = "0123456789abcdef";
  uint8_t c = *p;
  size_t length = utf8_length(p, left);
  if (length == 0) {
    memcpy(w, "\\udc", 4);
    w[4] = hex[c >> 4];
    w[5] = hex[c & 15];
    w += 6;
    p++, left--;
    return;
  }
  if (c == '"' || c == '\\') {
    *w++ = '\\';
    *w++ = char(c);
  } else if (c < 0x20 || c == 0x7F) {
    memcpy(w, "\\u00", 4);
    w[4] = hex[c >> 4];
    w[5] = hex[c & 15];
    w += 6;
  } else {
    memcpy(w, p, length);
    w += length;
  }
  p += length;
  left -= length;
}

// Writes TEXT as a JSON string at W, quotes included, and returns where it ends: at most 6
// bytes for each byte of TEXT and 2 more. With SSE2 it may write up to 15 bytes past that end,
// which what follows writes over, and read sixteen bytes where fewer are left: never past
// their page, so nothing is read that could not be, and none of those bytes is used.
__attribute__((no_sanitize_address)) char *write_json_string(std::string_view text, char *w) {
  *w++ = '"';
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  size_t left = text.size();
#if defined(__SSE2__)
  // Sixteen bytes copied at a time, up to the first that needs a look (a backslash in every
  // DOS path). A signed compare below a blank also catches every byte from 80h.
  const __m128i blank = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (left > 0 && (left >= 16 || (uintptr_t(p) & 4095) <= 4096 - 16)) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
    __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    unsigned mask = unsigned(_mm_movemask_epi8(stop));
    // The text's end stops the run too.
    if (left < 16) mask |= 1u << left;
    if (mask == 0) {
      p += 16, w += 16, left -= 16;
      continue;
    }
    size_t plain = size_t(__builtin_ctz(mask));
    p += plain, w += plain, left -= plain;
    if (left > 0) write_json_special(p, left, w);
  }
#endif
  while (left > 0) {
    if (plain_bytes.plain[*p]) {
      *w++ = char(*p++);
      left--;
    } else {
      write_json_special(p, left, w);
    }
  }
  *w++ = '"';
  return w;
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

// One JSON object written into room made beforehand for its longest form.
struct ObjectWriter {
  char *w;
  bool first = true;

  void raw(std::string_view text) {
    memcpy(w, text.data(), text.size());
    w += text.size();
  }
  // The field's name with its quotes, colon and the comma before it.
  void field(std::string_view name) {
    if (!first) *w++ = ',';
    first = false;
    *w++ = '"';
    raw(name);
    *w++ = '"';
    *w++ = ':';
  }
  void string(std::string_view name, std::string_view value) {
    field(name);
    w = write_json_string(value, w);
  }
  // A string JSON takes as it is (digits, signs, a drive letter).
  void plain_string(std::string_view name, std::string_view value) {
    field(name);
    *w++ = '"';
    raw(value);
    *w++ = '"';
  }
  void number(std::string_view name, uint64_t value) {
    field(name);
    w = std::to_chars(w, w + 20, value).ptr;
  }
  void stamp(int year, int month, int day, int hour, int minute, int second) {
    char text[40];
    format_three(text, sizeof text, true, year, month, day, '-');
    plain_string("date", text);
    format_three(text, sizeof text, false, hour, minute, second, ':');
    plain_string("time", text);
  }
  void attributes(uint8_t bits) {
    static const struct {
      uint8_t bit;
      const char *word;
    } words[] = {{READONLY, "read-only"}, {HIDDEN, "hidden"},       {SYSTEM, "system"},
                 {VOLUME, "volume"},      {DIRECTORY, "directory"}, {ARCHIVE, "archive"}};
    field("attributes");
    *w++ = '[';
    bool none = true;
    for (const auto &word : words) {
      if ((bits & word.bit) == 0) continue;
      if (!none) *w++ = ',';
      *w++ = '"';
      raw(word.word);
      *w++ = '"';
      none = false;
    }
    *w++ = ']';
  }
};

// Room for the fields' names, the numbers, the attributes and the stamp (under 300 bytes even
// with a stamp printf writes), beside the strings.
constexpr size_t fixed_room = 512;

// The JSON of the image SOURCE (a drive's value) whose VOLUME is open: the image file, and the
// archive's member it came from, named or taken. Made once for every match of a drive.
const std::string &image_json_of(std::string_view source, const Volume &volume) {
  static std::string image, image_member, image_json;
  if (!image_json.empty() && source == image && volume.packed_member == image_member)
    return image_json;
  image = source;
  image_json.clear();
  image_member = volume.packed_member;
  // A member of an archive is named apart from its archive, as in a collection's objects.
  std::string file = image_file_of(image);
  append_json_string(file, image_json);
  // The member named, or the one taken when none was.
  if (file.size() + 2 < image.size() || !image_member.empty()) {
    image_json += ",\"member\":";
    append_json_string(file.size() + 2 < image.size()
                           ? std::string_view(image).substr(file.size() + 2)
                           : std::string_view(image_member),
                       image_json);
  }
  return image_json;
}

void json_line(std::string_view printed, bool long_names, std::string &out) {
  // Kept from line to line, so that their room is made once.
  static std::string room, path_utf8, name_utf8;
  std::string_view path = printed;
  if (!long_names && !printable_ascii(printed)) {
    path_utf8.clear();
    cp437_text_to_utf8(printed, path_utf8);
    path = path_utf8;
  }
  const FoundEntry &found = last_found();
  if (!host_place(found, long_names, place)) {
    // A device name: there is no entry behind it, but the image of its drive is named, so that
    // a collection's line says which image it came from too.
    const std::string *image_json = nullptr;
    if (printed.size() >= 2 && printed[1] == ':' && ascii_upper(printed[0]) >= 'A' &&
        ascii_upper(printed[0]) <= 'Z') {
      const Drive &drive = drive_entry(uint8_t(ascii_upper(printed[0]) - 'A'));
      if (drive.kind == Drive::Kind::image && drive.opened && drive.volume)
        image_json = &image_json_of(drive.source, *drive.volume);
    }
    room.resize(std::max(room.size(),
                         fixed_room + 6 * path.size() + (image_json ? image_json->size() : 0)));
    ObjectWriter j{room.data()};
    *j.w++ = '{';
    j.string("path", path);
    if (printed.size() >= 2 && printed[1] == ':') j.string("drive", printed.substr(0, 1));
    if (image_json) {
      j.field("image");
      j.raw(*image_json);
    }
    *j.w++ = '}';
    out.append(room.data(), size_t(j.w - room.data()));
    return;
  }
  const Node &node = *found.node;
  const Entry &e = node.listing.entries[found.index];
  name_utf8.clear();
  append_screen_utf8(e.name, name_utf8);
  std::string_view long_name = node.volume->long_name(node.listing, e);
  static const std::string no_image;
  const std::string &image_json =
      place.image ? image_json_of(place.image_file(), *node.volume) : no_image;
  size_t longest = fixed_room + image_json.size() +
                   6 * (path.size() + name_utf8.size() + long_name.size() + place.text.size());
  if (room.size() < longest) room.resize(longest);
  ObjectWriter j{room.data()};
  *j.w++ = '{';
  j.string("path", path);
  j.plain_string("drive", std::string_view(&place.drive, 1));
  j.string("name", name_utf8);
  if (!long_name.empty()) j.string("long_name", long_name);
  j.attributes(e.attributes);
  if (place.image) {
    j.number("size", e.size);
    if (e.date != 0)
      j.stamp(1980 + (e.date >> 9), (e.date >> 5) & 15, e.date & 31, e.time >> 11,
              (e.time >> 5) & 63, (e.time & 31) * 2);
    j.field("image");
    j.raw(image_json);
    if (place.offset != 0) j.number("image_offset", place.offset);
    j.string("image_path", place.inner_path());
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
      j.number("size", S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
      // Files written together share their second: the last one's local time is kept.
      static time_t last_time;
      static struct tm local;
      static bool known = false;
      if (!known || st.st_mtime != last_time) {
        known = localtime_r(&st.st_mtime, &local) != nullptr;
        last_time = st.st_mtime;
      }
      if (known)
        j.stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
    }
    j.string("host_path", place.text);
  }
  *j.w++ = '}';
  out.append(room.data(), size_t(j.w - room.data()));
}

}  // namespace

void append_json_string(std::string_view text, std::string &out) {
  size_t at = out.size();
  out.resize(at + 6 * text.size() + 2 + 16);
  char *end = write_json_string(text, out.data() + at);
  out.resize(size_t(end - out.data()));
}

bool format_result(ResultForm form, std::string_view printed, bool long_names, std::string &out) {
  switch (form) {
    case ResultForm::printed: append_printed_utf8(printed, long_names, out); return true;
    case ResultForm::json: json_line(printed, long_names, out); return true;
    case ResultForm::host_path: {
      const FoundEntry &found = last_found();
      if (found.node && found.index < found.node->listing.entries.size() &&
          (found.node->listing.entries[found.index].attributes & VOLUME) != 0)
        return false;
      // A device name (NUL, CON) has no entry behind it, and no host path either.
      if (found.device) return false;
      if (!append_host_path(found, long_names, out)) append_printed_utf8(printed, long_names, out);
      return true;
    }
  }
  return true;
}

}  // namespace host
