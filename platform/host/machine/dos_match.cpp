// Wildcards as DOS reads them: a '*' fills the rest of its field with '?', characters after it
// are ignored, and '?' also matches the blanks that pad a short name.
#include "platform/host/machine/dos_match.h"

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/host/names/text.h"
#include "platform/platform.h"

namespace host {

namespace {

void fill_field(std::string_view part, uint8_t *field, size_t width) {
  memset(field, ' ', width);
  for (size_t i = 0, pos = 0; i < part.size() && pos < width; i++) {
    char c = part[i];
    if (c == '*') {
      memset(field + pos, '?', width - pos);
      return;
    }
    field[pos++] = uint8_t(ascii_upper(c));
  }
}

}  // namespace

uint16_t compile_pattern(std::string_view component, Pattern &out) {
  if (component.empty() || component[0] == ' ') return DOS_FILE_NOT_FOUND;
  size_t dot = component.find('.');
  if (dot != std::string_view::npos && component.find('.', dot + 1) != std::string_view::npos)
    return DOS_FILE_NOT_FOUND;
  fill_field(component.substr(0, dot), out.fields, 8);
  fill_field(dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1),
             out.fields + 8, 3);
  // Whole fields of '?' are not compared at all: "*.TXT" looks at the extension alone.
  out.any_name = true;
  out.any_extension = true;
  for (size_t i = 0; i < 11; i++)
    if (out.fields[i] != '?') (i < 8 ? out.any_name : out.any_extension) = false;
  out.everything = out.any_name && out.any_extension;
  return DOS_OK;
}

namespace {

// NAME split into BASE_LENGTH bytes, then (after a dot) EXT_LENGTH bytes at EXT, against the
// pattern's fields; a short part is padded with blanks.
bool fields_match(const Pattern &pattern, const char *name, size_t base_length, const char *ext,
                  size_t ext_length) {
  for (size_t i = 0; i < 8 && !pattern.any_name; i++) {
    uint8_t p = pattern.fields[i];
    uint8_t c = i < base_length ? uint8_t(name[i]) : ' ';
    if (p != '?' && p != c) return false;
  }
  for (size_t i = 0; i < 3 && !pattern.any_extension; i++) {
    uint8_t p = pattern.fields[8 + i];
    uint8_t c = i < ext_length ? uint8_t(ext[i]) : ' ';
    if (p != '?' && p != c) return false;
  }
  return true;
}

}  // namespace

bool pattern_matches(const Pattern &pattern, const char *name) {
  if (pattern.everything) return true;
  size_t length = strlen(name);
  const char *dot = static_cast<const char *>(memrchr(name, '.', length));
  size_t base_length = dot != nullptr ? size_t(dot - name) : length;
  const char *ext = dot != nullptr ? dot + 1 : name + length;
  return fields_match(pattern, name, base_length, ext, size_t(name + length - ext));
}

bool pattern_matches(const Pattern &pattern, const Entry &entry) {
  if (pattern.everything) return true;
#ifdef __SSE2__
  // The name's end and its last dot from one 16-byte load: the name (13 bytes, its zero among
  // them) lies at the start of the entry, which is longer than 16 bytes.
  static_assert(offsetof(Entry, name) == 0 && sizeof(Entry) >= 16, "the name begins 16 bytes");
  __m128i v;
  memcpy(&v, &entry, sizeof v);
  uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  size_t length = size_t(__builtin_ctz(zeros | (uint32_t(1) << 12)));
  uint32_t dots = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) &
                  ((uint32_t(1) << length) - 1);
  const char *name = entry.name;
  size_t base_length = dots != 0 ? size_t(31 - __builtin_clz(dots)) : length;
  const char *ext = dots != 0 ? name + base_length + 1 : name + length;
  return fields_match(pattern, name, base_length, ext, size_t(name + length - ext));
#else
  return pattern_matches(pattern, entry.name);
#endif
}

}  // namespace host

namespace host {

namespace {

// Small letters of the scripts DOS code pages carry, as capitals; everything else as it is.
uint32_t fold(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0xE0) return c;
  if (c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1: a grave to thorn
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capital and small, mostly capital on the even place.
    bool odd_small = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (odd_small) return (c & 1) != 0 ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) == 0 ? c - 1 : c;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// The characters of NAME, folded, into OUT (at most CAPACITY); false when it holds more. A byte
// that does not begin a valid UTF-8 sequence stands for itself, above every character.
bool decode_folded(std::string_view name, uint32_t *out, size_t capacity, size_t &count) {
  count = 0;
  const auto *p = reinterpret_cast<const uint8_t *>(name.data());
  const uint8_t *end = p + name.size();
  while (p < end) {
    if (count == capacity) return false;
    uint32_t c = *p;
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    bool valid = length != 0 && size_t(end - p) >= length;
    uint32_t value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; k++) {
      if ((p[k] & 0xC0) != 0x80) valid = false;
      value = value << 6 | (p[k] & 0x3F);
    }
    if (valid && length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)))
      valid = false;
    if (valid && length == 4 && (value < 0x10000 || value > 0x10FFFF)) valid = false;
    if (valid) {
      out[count++] = fold(value);
      p += length;
    } else {
      out[count++] = 0x110000 + c;
      p++;
    }
  }
  return true;
}

// PATTERN against the COUNT elements of NAME, which FOLD brings to the pattern's form. Each
// run between the first '*' and the last takes its first place after the run before it:
// a later place would leave the runs after it no more room.
template <typename T, typename N, typename Fold>
bool runs_match(const StarRuns<T> &pattern, const N *name, size_t count, Fold fold) {
  auto same = [&](const std::vector<T> &run, const N *at) {
    for (size_t k = 0; k < run.size(); k++)
      if (run[k] != '?' && uint32_t(run[k]) != fold(at[k])) return false;
    return true;
  };
  if (!pattern.starred) return count == pattern.head.size() && same(pattern.head, name);
  size_t head = pattern.head.size(), tail = pattern.tail.size();
  if (count < head + tail || !same(pattern.head, name) || !same(pattern.tail, name + count - tail))
    return false;
  size_t at = head, limit = count - tail;
  for (const std::vector<T> &run : pattern.middle) {
    for (;; at++) {
      if (limit - at < run.size()) return false;
      if (same(run, name + at)) break;
    }
    at += run.size();
  }
  return true;
}

template <typename T>
StarRuns<T> split_at_stars(const uint32_t *units, size_t count) {
  StarRuns<T> out;
  size_t first = 0;
  while (first < count && units[first] != '*') first++;
  out.head.assign(units, units + first);
  if (first == count) return out;
  out.starred = true;
  size_t last = count - 1;
  while (units[last] != '*') last--;
  out.tail.assign(units + last + 1, units + count);
  for (size_t i = first + 1; i < last;) {
    size_t end = i;
    while (units[end] != '*') end++;
    if (end > i) out.middle.emplace_back(units + i, units + end);
    i = end + 1;
  }
  return out;
}

// HEAD and TAIL of byte runs as words, when both fit in 8 bytes; little-endian only, where the
// first byte of a name is the low one of its first word.
void make_words(StarRuns<char> &runs) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!runs.starred || runs.head.size() > 8 || runs.tail.size() > 8) return;
  auto word = [](const std::vector<char> &run, size_t shift, uint64_t &mask, uint64_t &value) {
    for (size_t k = 0; k < run.size(); k++) {
      auto c = uint8_t(run[k]);
      uint64_t m = c == '?' ? 0 : c >= 'A' && c <= 'Z' ? 0xDF : 0xFF;
      mask |= m << (8 * (k + shift));
      value |= uint64_t(c & m) << (8 * (k + shift));
    }
  };
  word(runs.head, 0, runs.head_mask, runs.head_value);
  word(runs.tail, 8 - runs.tail.size(), runs.tail_mask, runs.tail_value);
  runs.words = true;
#else
  (void)runs;
#endif
}

struct SameUnit {
  uint32_t operator()(uint32_t c) const { return c; }
};
// What decode_folded makes of an ASCII byte.
struct FoldedAscii {
  uint32_t operator()(char c) const {
    return c >= 'a' && c <= 'z' ? uint32_t(c - 0x20) : uint32_t(uint8_t(c));
  }
};

constexpr size_t longest_name = 1024;

}  // namespace

bool is_ascii(std::string_view text) {
  const char *p = text.data();
  size_t n = text.size();
  uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    any |= word;
  }
  for (; n != 0; p++, n--) any |= uint8_t(*p);
  return (any & 0x8080808080808080u) == 0;
}

uint16_t compile_long_pattern(std::string_view component, LongPattern &out) {
  out = LongPattern();
  if (component.empty()) return DOS_FILE_NOT_FOUND;
  uint32_t units[longest_name];
  size_t count;
  if (!decode_folded(component, units, longest_name, count)) return DOS_FILE_NOT_FOUND;
  out.everything = component == "*" || component == "*.*";
  // A closing ".*" or "." also takes the names with no dot, matched without it: README.* and
  // README. find README, and *. every name without a dot, as DOS habits and Windows have it.
  size_t undotted = count;
  if (count >= 2 && units[count - 2] == '.' && units[count - 1] == '*')
    undotted = count - 2;
  else if (units[count - 1] == '.')
    undotted = count - 1;
  out.dotless_too = undotted != count;
  out.units = split_at_stars<uint32_t>(units, count);
  out.undotted = split_at_stars<uint32_t>(units, undotted);
  out.ascii = is_ascii(component);
  if (out.ascii) {
    out.bytes = split_at_stars<char>(units, count);
    out.undotted_bytes = split_at_stars<char>(units, undotted);
    make_words(out.bytes);
    make_words(out.undotted_bytes);
  }
  return DOS_OK;
}

// An ASCII NAME against byte runs: the head and the tail compared a word at a time when the
// name has 8 bytes or more (a lower-case letter is its capital with bit 5 set, which the mask
// of a letter's place clears).
bool ascii_runs_match(const StarRuns<char> &runs, std::string_view name) {
  size_t count = name.size();
  if (runs.words && count >= 8 && count >= runs.head.size() + runs.tail.size()) {
    uint64_t first, last;
    memcpy(&first, name.data(), 8);
    memcpy(&last, name.data() + count - 8, 8);
    if ((first & runs.head_mask) != runs.head_value || (last & runs.tail_mask) != runs.tail_value)
      return false;
    if (runs.middle.empty()) return true;
  }
  return runs_match(runs, name.data(), count, FoldedAscii());
}

bool long_pattern_matches(const LongPattern &pattern, std::string_view name) {
  return long_pattern_matches(pattern, name, is_ascii(name));
}

namespace {

// NAME decoded into folded characters and matched against them: apart, so that the ASCII
// names most calls bring do not pay for the room of the decoded name.
__attribute__((noinline)) bool decoded_pattern_matches(const LongPattern &pattern,
                                                       std::string_view name) {
  uint32_t units[longest_name];
  size_t count;
  if (!decode_folded(name, units, longest_name, count)) return false;
  if (runs_match(pattern.units, units, count, SameUnit())) return true;
  if (!pattern.dotless_too) return false;
  for (size_t k = 0; k < count; k++)
    if (units[k] == '.') return false;
  return runs_match(pattern.undotted, units, count, SameUnit());
}

}  // namespace

bool long_pattern_matches(const LongPattern &pattern, std::string_view name, bool name_is_ascii) {
  if (pattern.everything) return true;
  // Most names and patterns are ASCII: their bytes are their characters, folded as compared.
  if (pattern.ascii && name_is_ascii) {
    if (ascii_runs_match(pattern.bytes, name)) return true;
    return pattern.dotless_too && memchr(name.data(), '.', name.size()) == nullptr &&
           ascii_runs_match(pattern.undotted_bytes, name);
  }
  return decoded_pattern_matches(pattern, name);
}

bool same_long_name(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    FoldedAscii fold;
    for (size_t k = 0; k < a.size(); k++)
      if (fold(a[k]) != fold(b[k])) return false;
    return true;
  }
  uint32_t x[longest_name], y[longest_name];
  size_t m, n;
  if (!decode_folded(a, x, longest_name, m) || !decode_folded(b, y, longest_name, n)) return false;
  return m == n && memcmp(x, y, m * sizeof *x) == 0;
}

}  // namespace host
