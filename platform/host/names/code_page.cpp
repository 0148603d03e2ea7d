// Code page 437 both ways: a fixed table of the upper half, searched in reverse through a
// sorted copy built on first use.
#include "platform/host/names/code_page.h"

#include <algorithm>
#include <array>
#include <utility>

namespace host {

namespace {

// Unicode code points of the bytes 80h..FFh.
constexpr uint16_t upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

using Reverse = std::array<std::pair<uint16_t, uint8_t>, 128>;

const Reverse &reverse_table() {
  static const Reverse table = [] {
    Reverse t;
    for (int i = 0; i < 128; i++) t[i] = {upper_half[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// The code page byte for code point C (not ASCII), or 0 when it has none.
uint8_t lookup(uint32_t c) {
  if (c > 0xFFFF) return 0;
  const Reverse &t = reverse_table();
  auto it = std::lower_bound(t.begin(), t.end(), std::pair<uint16_t, uint8_t>{uint16_t(c), 0});
  return it != t.end() && it->first == c ? it->second : 0;
}

// Length of the UTF-8 sequence starting at TEXT[I] and its code point, or 0 when the bytes
// there are not a well-formed sequence (overlong forms and surrogates included).
size_t decode(std::string_view text, size_t i, uint32_t &c) {
  uint8_t b = uint8_t(text[i]);
  size_t len;
  uint32_t min;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2, c = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3, c = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4, c = b & 0x07, min = 0x10000;
  else
    return 0;
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    uint8_t n = uint8_t(text[i + k]);
    if ((n & 0xC0) != 0x80) return 0;
    c = (c << 6) | (n & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool utf8_to_cp437(std::string_view text, std::string &out) {
  bool exact = true;
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII, nearly every name, go across whole.
    size_t run = i;
    while (run < text.size() && uint8_t(text[run]) < 0x80) run++;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    uint32_t c;
    size_t len = decode(text, i, c);
    uint8_t mapped = len != 0 ? lookup(c) : 0;
    if (mapped == 0) {
      out.push_back('_');
      exact = false;
    } else {
      out.push_back(char(mapped));
    }
    i += len != 0 ? len : 1;  // an invalid byte stands for itself alone
  }
  return exact;
}

namespace {

const uint16_t control_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

size_t encode(uint32_t c, char out[3]) {
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (c >> 12));
  out[1] = char(0x80 | ((c >> 6) & 0x3F));
  out[2] = char(0x80 | (c & 0x3F));
  return 3;
}

}  // namespace

size_t cp437_to_utf8(uint8_t byte, char out[3]) {
  return encode(upper_half[(byte - 0x80) & 0x7F], out);
}

size_t cp437_glyph_to_utf8(uint8_t byte, char out[3]) {
  return encode(byte < 0x20 ? control_glyphs[byte] : 0x2302, out);
}

size_t cp437_screen_to_utf8(uint8_t byte, char out[3]) {
  if (byte < 0x20 || byte == 0x7F) return cp437_glyph_to_utf8(byte, out);
  if (byte < 0x80) {
    out[0] = char(byte);
    return 1;
  }
  return cp437_to_utf8(byte, out);
}

}  // namespace host

namespace host {

void cp437_text_to_utf8(std::string_view text, std::string &out) {
  char bytes[3];
  for (char c : text) out.append(bytes, cp437_screen_to_utf8(uint8_t(c), bytes));
}

}  // namespace host
