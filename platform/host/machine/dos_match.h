// DOS wildcard matching and the attribute-mask rule of find first / find next, once for every
// kind of volume. Matching works on the blank-padded 8+3 form, as DOS itself does.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/volumes/volume.h"

namespace host {

struct Pattern {
  uint8_t fields[11];  // name (8) and extension (3), blank-padded; '?' matches any byte
  bool everything;     // every position is '?': all names match
  bool any_name;       // the name's 8 positions are all '?'
  bool any_extension;  // the extension's 3 positions are all '?'
};

// Compiles the last component of a find-first pattern. DOS refuses an empty one, one that
// begins with a blank, and one with more than one dot: DOS_FILE_NOT_FOUND. Else DOS_OK.
uint16_t compile_pattern(std::string_view component, Pattern &out);

// Whether the DOS name NAME ("NAME.EXT", ".", "..") matches. The name splits at its last dot,
// so "." is (empty, empty) and ".." is (".", empty).
bool pattern_matches(const Pattern &pattern, const char *name);
// The same for the name of ENTRY, which is read whole, without a scan for its end.
bool pattern_matches(const Pattern &pattern, const Entry &entry);

// A pattern split at its '*'s: the run before the first is held to the name's start, the run
// after the last to its end, and those between are found in order; '?' takes any character.
template <typename T>
struct StarRuns {
  bool starred = false;       // it holds a '*'; else HEAD is all of it
  std::vector<T> head, tail;  // before the first '*', after the last
  std::vector<std::vector<T>> middle;
  // Bytes only, when HEAD and TAIL are 8 bytes at most: each as a mask and a value to compare
  // with the first and the last 8 bytes of a name, '?' masked out, letters of either case.
  bool words = false;
  uint64_t head_mask = 0, head_value = 0, tail_mask = 0, tail_value = 0;
};

// A long-name pattern: '*' any run of characters, dots too; '?' one character; case ignored;
// a pattern that ends in ".*" or "." also takes names with no dot.
struct LongPattern {
  bool everything = false;   // "*" or "*.*": every name matches
  bool dotless_too = false;  // it ends in ".*" or ".": names with no dot match UNDOTTED too
  bool ascii = false;        // all ASCII: an ASCII name is matched on its bytes, not decoded
  // Folded characters; UNDOTTED without the closing ".*" or ".".
  StarRuns<uint32_t> units, undotted;
  StarRuns<char> bytes, undotted_bytes;  // the same as bytes, when ASCII
};

// Compiles COMPONENT (UTF-8). An empty one finds nothing: DOS_FILE_NOT_FOUND. Else DOS_OK.
uint16_t compile_long_pattern(std::string_view component, LongPattern &out);

// Whether NAME (UTF-8; a byte that is not UTF-8 is a character of its own) matches.
bool long_pattern_matches(const LongPattern &pattern, std::string_view name);
// The same, told whether NAME is_ascii.
bool long_pattern_matches(const LongPattern &pattern, std::string_view name, bool name_is_ascii);
// Whether every byte of TEXT is below 80h.
bool is_ascii(std::string_view text);

// Whether A and B are the same name when case is ignored, as a long-name lookup compares them.
bool same_long_name(std::string_view a, std::string_view b);

// Whether a search with MASK returns an entry with ATTRIBUTES: hidden, system and directory
// entries need their bits in the mask; a volume label needs 08h, and a mask of exactly 08h
// returns labels alone.
constexpr bool mask_allows(uint8_t attributes, uint8_t mask) {
  if (attributes & 0x08) return (mask & 0x08) != 0;
  if (mask == 0x08) return false;
  return (attributes & 0x16 & ~mask) == 0;
}

// Which entries MASK lets a search return, as a bit for each setting of the four attribute bits
// the rule looks at (hidden, system, label, directory): one test an entry instead of the rule.
inline uint16_t allowed_by(uint8_t mask) {
  static constexpr auto table = [] {
    struct Table {
      uint16_t of[256] = {};
    } t;
    for (unsigned m = 0; m < 256; m++)
      for (unsigned bits = 0; bits < 16; bits++)
        if (mask_allows(uint8_t(bits << 1), uint8_t(m))) t.of[m] |= uint16_t(1u << bits);
    return t;
  }();
  return table.of[mask];
}

inline bool allows(uint16_t allowed, uint8_t attributes) {
  return (allowed >> ((attributes >> 1) & 15)) & 1;
}

}  // namespace host
