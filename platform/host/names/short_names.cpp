// DOS names for host folders. Valid 8.3 names keep themselves, first come first served in
// bytewise order of the host names; every other name gets BASE~N.EXT with the smallest free N,
// again in bytewise order, so the result never depends on the order the folder lists them in.
#include "platform/host/names/short_names.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/host/names/code_page.h"
#include "platform/host/names/text.h"

namespace host {

namespace {

// Bytes DOS does not allow in a name: control bytes, the blank and " * + , / : ; < = > ? [ \ ] |
struct ForbiddenBytes {
  bool table[256] = {};
  constexpr ForbiddenBytes() {
    for (int c = 0; c < 0x20; c++) table[c] = true;
    table[0x7F] = true;
    for (const char *p = " \"*+,/:;<=>?[\\]|"; *p != 0; p++) table[uint8_t(*p)] = true;
  }
};
constexpr ForbiddenBytes forbidden_bytes;

bool forbidden(unsigned char c) { return forbidden_bytes.table[c]; }

constexpr uint32_t powers[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

// How many decimal digits N has: from its highest bit, corrected by one compare, with no loop
// of divisions (two for every alias).
size_t digits(uint32_t n) {
  if (n < 10) return 1;                                           // nearly every alias
  size_t guess = size_t(32 - __builtin_clz(n | 1)) * 1233 >> 12;  // about log10 of 2^bits
  return guess + (n >= powers[guess] ? 1 : 0);
}

// A name of up to 12 bytes as two integers whose order is the bytewise order of the names.
struct NameKey {
  uint64_t high = 0;
  uint32_t low = 0;
  bool operator<(const NameKey &o) const { return high != o.high ? high < o.high : low < o.low; }
  bool operator==(const NameKey &o) const { return high == o.high && low == o.low; }
};

// The key of a name of LENGTH (1 to 12) bytes at TEXT, which may be read 12 bytes on whatever
// its length: two fixed loads and masks, where a copy of LENGTH bytes costs a call.
NameKey padded_key_of(const char *text, size_t length) {
  uint64_t high;
  uint32_t low;
  memcpy(&high, text, 8);
  memcpy(&low, text + 8, 4);
  // Masks by shifts alone: the lengths vary from name to name, so branches on them would be
  // guessed wrong all the time.
  size_t in_high = length < 8 ? length : 8;     // 1 to 8
  size_t in_low = length > 8 ? length - 8 : 0;  // 0 to 4
  uint64_t low_bits = (uint64_t(1) << (8 * in_low)) - 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  high &= ~uint64_t(0) >> (64 - 8 * in_high);
  low &= uint32_t(low_bits);
  return {__builtin_bswap64(high), __builtin_bswap32(low)};
#else
  high &= ~uint64_t(0) << (64 - 8 * in_high);
  low &= uint32_t(low_bits << (32 - 8 * in_low));
  return {high, low};
#endif
}

#ifdef __SSE2__
// What the bytes of V that LIVE marks (ASCII, every one) make as a DOS name: upper case, the
// places of their dots, and whether one of them is a byte DOS refuses.
struct Shape {
  __m128i upper;
  uint32_t dots;
  bool refused;
};

Shape ascii_shape(__m128i v, uint32_t live) {
  auto at = [](char c) { return _mm_set1_epi8(c); };
  // LOW <= x <= HIGH for ASCII x as one signed compare: x - LOW moved down by 128, so that the
  // range starts at the smallest signed byte.
  auto between = [&](__m128i x, char low, char high) {
    return _mm_cmplt_epi8(_mm_add_epi8(x, at(char(0x80 - low))), at(char(0x80 + (high - low) + 1)));
  };
  __m128i lower = between(v, 'a', 'z');
  Shape shape;
  shape.upper = _mm_sub_epi8(v, _mm_and_si128(lower, at(0x20)));
  shape.dots = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, at('.')))) & live;
  // Control bytes and the blank, DEL, and " * + , / : ; < = > ? [ \ ] |
  __m128i refused = _mm_cmplt_epi8(v, at(0x21));
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, at(0x7F)));
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, at('"')));
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, at('/')));
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, at('|')));
  refused = _mm_or_si128(refused, between(v, '*', ','));
  refused = _mm_or_si128(refused, between(v, ':', '?'));
  refused = _mm_or_si128(refused, between(v, '[', ']'));
  shape.refused = (uint32_t(_mm_movemask_epi8(refused)) & live) != 0;
  return shape;
}
#endif

NameKey key_of(std::string_view name) {
  unsigned char bytes[12] = {};
  memcpy(bytes, name.data(), std::min<size_t>(name.size(), sizeof bytes));
  NameKey k;
  memcpy(&k.high, bytes, 8);
  memcpy(&k.low, bytes + 8, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The first byte most significant, so that the numbers order as the bytes do.
  k.high = __builtin_bswap64(k.high);
  k.low = __builtin_bswap32(k.low);
#endif
  return k;
}

NamedEntry named_of(const NameKey &key, uint32_t index) {
  return {key.high, uint64_t(key.low) << 32 | index};
}
NameKey key_of(const NamedEntry &e) { return {e.high, uint32_t(e.low >> 32)}; }
bool same_key(const NamedEntry &a, const NamedEntry &b) {
  return a.high == b.high && (a.low >> 32) == (b.low >> 32);
}
// As one 128-bit number, so that a compare is a subtraction with borrow, not two branches.
unsigned __int128 wide(const NamedEntry &e) { return (unsigned __int128)e.high << 64 | e.low; }
// A type of its own, not a function pointer, so that the sorts inline the compare.
struct ByName {
  bool operator()(const NamedEntry &a, const NamedEntry &b) const { return wide(a) < wide(b); }
};
constexpr ByName by_name;

// NAME as a DOS name would show it: code page 437, ASCII upper case, a single trailing dot
// dropped. False when a character had no place in the code page.
bool form_of(std::string_view name, std::string &out) {
  // ASCII, nearly every name, goes straight across; the rest through the code page.
  out.resize(name.size());
  char *into = out.data();
  size_t k = 0;
  while (k < name.size() && uint8_t(name[k]) < 0x80) into[k] = ascii_upper(name[k]), k++;
  bool exact = true;
  if (k < name.size()) {
    out.resize(k);
    exact = utf8_to_cp437(name.substr(k), out);
    for (size_t i = k; i < out.size(); i++) out[i] = ascii_upper(out[i]);
  }
  if (!out.empty() && out.back() == '.') out.pop_back();
  return exact;
}

// BYTES as two numbers that order as the bytes do: each half turned so that its first byte is
// the most significant.
inline void ordered_halves(const unsigned char bytes[16], uint64_t &first, uint64_t &second) {
  memcpy(&first, bytes, 8);
  memcpy(&second, bytes + 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  first = __builtin_bswap64(first);
  second = __builtin_bswap64(second);
#endif
}

// The first 16 bytes of NAME, zeros after a shorter one, as two numbers that order as they do.
void head_of(std::string_view name, uint64_t &first, uint64_t &second) {
  unsigned char bytes[16] = {};
  if (name.size() >= 16)
    memcpy(bytes, name.data(), 16);
  else
    memcpy(bytes, name.data(), name.size());
  ordered_halves(bytes, first, second);
}

// True when one of the KEPT names (COUNT of them, sorted) is KEY.
bool kept_has(const NamedEntry *kept, size_t count, const NameKey &key) {
  const NamedEntry *at = std::lower_bound(
      kept, kept + count, key, [](const NamedEntry &e, const NameKey &k) { return key_of(e) < k; });
  return at != kept + count && key_of(*at) == key;
}

// What an alias shows of a name: BASE (S up to its first dot) to 6 bytes and EXT (after its
// last dot) to 3, S being the name's form without blanks and leading dots, forbidden bytes '_'.
struct AliasParts {
  char base[6] = {};
  size_t base_length = 0;
  char ext[3] = {};
  size_t ext_length = 0;
};

// What an alias shows for each byte: upper case, a forbidden byte as '_', a blank as nothing (0).
struct ShownBytes {
  char of[256] = {};
  constexpr ShownBytes() {
    for (int c = 0; c < 256; c++) {
      int upper = c >= 'a' && c <= 'z' ? c - 0x20 : c;
      of[c] = forbidden_bytes.table[upper] ? '_' : char(upper);
    }
    of[uint8_t(' ')] = 0;
  }
};
constexpr ShownBytes shown_bytes;

// The parts of TEXT: a form, or (HOST) a host name read as its form would be, upper case and a
// single trailing dot dropped. Only the bytes the parts show are read, so a long name costs no
// more than a short one; a host name gives false when one of them is not ASCII, and then its
// form must be made.
inline __attribute__((always_inline)) bool alias_parts(std::string_view text, bool host,
                                                       AliasParts &p) {
  const char *at = text.data(), *end = at + text.size();
  if (host && at < end && end[-1] == '.') end--;
  while (at < end && (*at == ' ' || *at == '.')) at++;
  // Counted in locals and stored whatever the byte (a blank stores a zero, the next byte
  // overwrites it): counts kept in P went through memory on every byte.
  size_t base_length = 0, ext_length = 0;
  for (const char *c = at; c < end && base_length < sizeof p.base; c++) {
    char shown = shown_bytes.of[uint8_t(*c)];
    if (shown == '.') break;
    if (host && uint8_t(*c) >= 0x80) return false;
    p.base[base_length] = shown;
    base_length += shown != 0;
  }
  if (const void *dot = at < end ? memrchr(at, '.', size_t(end - at)) : nullptr) {
    for (const char *c = static_cast<const char *>(dot) + 1; c < end && ext_length < sizeof p.ext;
         c++) {
      if (host && uint8_t(*c) >= 0x80) return false;
      char shown = shown_bytes.of[uint8_t(*c)];
      p.ext[ext_length] = shown;
      ext_length += shown != 0;
    }
  }
  if (base_length == 0) p.base[base_length++] = '_';
  p.base_length = base_length;
  p.ext_length = ext_length;
  return true;
}

// BASE~N.EXT from PARTS for N of D digits into ALIAS (24 bytes): its length, at most 12.
inline __attribute__((always_inline)) size_t alias_text(const AliasParts &parts, uint32_t n,
                                                        size_t d, char *alias) {
  size_t width = d < 7 ? std::min(parts.base_length, 7 - d) : 0;
  // Copies of a fixed size, the bytes past the lengths overwritten or never read: copies of
  // the varying lengths cost a loop or a call each, several times for every alias.
  memcpy(alias, parts.base, sizeof parts.base);
  size_t length = width;
  alias[length++] = '~';
  // From the last digit back: a division by 10 is a multiply, one by a power from the table
  // is a division.
  if (d == 1)
    alias[length] = char('0' + n);
  else
    for (size_t i = d; i-- > 0; n /= 10) alias[length + i] = char('0' + n % 10);
  length += d;
  if (parts.ext_length > 0) {
    alias[length++] = '.';
    memcpy(alias + length, parts.ext, sizeof parts.ext);
    length += parts.ext_length;
  }
  return std::min<size_t>(length, 12);
}

// The same for a folder with a few names to alias, nearly every one: N tried from 1 up against
// the kept names and the MADE aliases, with no tables to fill and empty again.
NameKey make_few_alias(const AliasParts &parts, const NamedEntry *kept, size_t kept_count,
                       const NamedEntry *made, size_t made_count) {
  for (uint32_t n = 1;; n++) {
    char alias[24];
    NameKey key = padded_key_of(alias, alias_text(parts, n, digits(n), alias));
    if (kept_has(kept, kept_count, key)) continue;
    bool taken = false;
    for (size_t i = 0; i < made_count; i++) taken |= key_of(made[i]) == key;
    if (!taken) return key;
  }
}

// The place of the class of PARTS for N of D digits, made when new.
uint32_t class_of(const AliasParts &parts, size_t d, AliasClasses &classes) {
  size_t width = d < 7 ? std::min(parts.base_length, 7 - d) : 0;
  // Copies of a fixed size, the bytes past the lengths overwritten or cleared after: copies
  // of the varying lengths cost a loop or a call each.
  char key[16];
  memcpy(key, parts.base, sizeof parts.base);
  key[width] = '\x01';  // never in a name, so no two classes share a key
  key[width + 1] = char('0' + d);
  memcpy(key + width + 2, parts.ext, sizeof parts.ext);
  const size_t key_length = width + 2 + parts.ext_length;  // at most 11
  // The key's bytes as two numbers, those past its length cleared.
  uint64_t words[2];
  memcpy(words, key, sizeof words);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  words[0] &= key_length >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * key_length)) - 1;
  words[1] &= key_length > 8 ? (uint64_t(1) << (8 * (key_length - 8))) - 1 : 0;
#else
  words[0] &= key_length >= 8 ? ~uint64_t(0) : ~(~uint64_t(0) >> (8 * key_length));
  words[1] &= key_length > 8 ? ~(~uint64_t(0) >> (8 * (key_length - 8))) : 0;
#endif
  const bool remembered = d == 1;
  if (remembered && words[0] == classes.last_key[0] && words[1] == classes.last_key[1])
    return classes.last_place;
  bool added;
  uint32_t place = uint32_t(classes.list.size());
  place = classes.index.emplace(std::string_view(key, key_length), place, added);
  if (added) classes.list.push_back({0, 0});
  if (remembered) {
    classes.last_key[0] = words[0];
    classes.last_key[1] = words[1];
    classes.last_place = place;
  }
  return place;
}

// BASE~N.EXT from PARTS with the smallest N that no entry holds yet: KEPT are the names kept in
// pass 1, which only matter when one of them holds a '~'. Returns the alias as a key; it is
// taken now. A class full up leads to the one a digit wider, whose base is its own one byte
// shorter whatever the name: so a name of a class thousands have filled goes there by links.
NameKey make_alias(const AliasParts &parts, const NamedEntry *kept, size_t kept_count,
                   AliasClasses &classes) {
  std::vector<AliasClass> &list = classes.list;
  size_t d = 1;
  uint32_t place = class_of(parts, d, classes);
  for (uint32_t n = 1;;) {
    if (list[place].next > n) n = list[place].next;
    if (digits(n) != d) {  // one wider: no class grows more than a digit at a time
      d++;
      if (list[place].wider == 0) {
        uint32_t wider = class_of(parts, d, classes);
        list[place].wider = wider + 1;  // LIST may have moved: indexed anew
      }
      place = list[place].wider - 1;
      continue;
    }
    char alias[24];
    std::string_view name(alias, alias_text(parts, n, d, alias));
    NameKey name_key = padded_key_of(alias, name.size());
    if (!kept_has(kept, kept_count, name_key) &&
        (classes.taken == nullptr || classes.taken->insert(name, 0))) {
      list[place].next = n + 1;
      return name_key;
    }
    n++;
  }
}

// Puts COUNT records in order by name, then index: runs of four by compare-exchanges, then runs
// merged pairwise, each record's side chosen by a mask rather than a branch. A folder lists
// its names in an order of its own (a hash's, on ext4), so a sort that branches on every
// compare guesses wrong about half the time. SCRATCH has room for COUNT records.
void merge_sort_records(NamedEntry *records, size_t count, NamedEntry *scratch) {
  auto exchange = [](NamedEntry &a, NamedEntry &b) {
    uint64_t swap = 0 - uint64_t(wide(b) < wide(a));
    uint64_t high = (a.high ^ b.high) & swap, low = (a.low ^ b.low) & swap;
    a.high ^= high;
    a.low ^= low;
    b.high ^= high;
    b.low ^= low;
  };
  size_t four = count & ~size_t(3);
  for (size_t i = 0; i < four; i += 4) {
    NamedEntry *r = records + i;
    exchange(r[0], r[1]);
    exchange(r[2], r[3]);
    exchange(r[0], r[2]);
    exchange(r[1], r[3]);
    exchange(r[1], r[2]);
  }
  // The last one to three.
  for (size_t i = four + 1; i < count; i++)
    for (size_t j = i; j > four && wide(records[j]) < wide(records[j - 1]); j--)
      std::swap(records[j], records[j - 1]);
  NamedEntry *from = records, *to = scratch;
  for (size_t width = 4; width < count; width *= 2) {
    for (size_t first = 0; first < count; first += 2 * width) {
      const NamedEntry *l = from + first, *r = from + std::min(first + width, count);
      const NamedEntry *l_end = r, *r_end = from + std::min(first + 2 * width, count);
      NamedEntry *out = to + first;
      while (l < l_end && r < r_end) {
        NamedEntry a = *l, b = *r;
        uint64_t right = wide(b) < wide(a);
        // Blended by a mask: a conditional here, the compiler turns back into a branch.
        uint64_t take = 0 - right;
        out->high = (b.high & take) | (a.high & ~take);
        out->low = (b.low & take) | (a.low & ~take);
        out++;
        r += right;
        l += 1 - right;
      }
      while (l < l_end) *out++ = *l++;
      while (r < r_end) *out++ = *r++;
    }
    std::swap(from, to);
  }
  if (from != records) memcpy(records, from, count * sizeof *records);
}

// The same for any COUNT: a big folder's records are first dealt out by a byte of their names
// (SHIFT places it in HIGH), from the first on, until the groups are small enough to merge.
// A merge costs a dependent load and compare per record per level, which thousands of
// records cannot afford; dealing them out costs neither.
void sort_records(NamedEntry *records, size_t count, NamedEntry *scratch, int shift = 56) {
  constexpr size_t kSortedFrom = 24, kDealtFrom = 64;
  // First 8 bytes, then the rest: the first decide nearly every compare.
  auto before = [](const NamedEntry &a, const NamedEntry &b) {
    return a.high < b.high || (a.high == b.high && a.low < b.low);
  };
  if (count >= kSortedFrom && count < kDealtFrom) {
    // Dozens: a merge took three times the instructions for the same time.
    std::sort(records, records + count, before);
    return;
  }
  if (count < kDealtFrom) {
    // A few: their few wrong guesses cost less than any sort's setting up.
    for (size_t i = 1; i < count; i++) {
      NamedEntry e = records[i];
      size_t j = i;
      for (; j > 0 && before(e, records[j - 1]); j--) records[j] = records[j - 1];
      records[j] = e;
    }
    return;
  }
  if (shift < 0) {  // dozens of names alike in their first 8 bytes
    merge_sort_records(records, count, scratch);
    return;
  }
  uint32_t starts[256] = {};
  for (size_t i = 0; i < count; i++) starts[(records[i].high >> shift) & 0xFF]++;
  // Names that share this byte (a common head: LEVEL01 to LEVEL99) are dealt by the next.
  if (starts[(records[0].high >> shift) & 0xFF] == count) {
    sort_records(records, count, scratch, shift - 8);
    return;
  }
  uint32_t sizes[256];
  uint32_t at = 0;
  for (size_t b = 0; b < 256; b++) {
    sizes[b] = starts[b];
    starts[b] = at;
    at += sizes[b];
  }
  for (size_t i = 0; i < count; i++)
    scratch[starts[(records[i].high >> shift) & 0xFF]++] = records[i];
  memcpy(records, scratch, count * sizeof *records);
  for (size_t b = 0, first = 0; b < 256; first += sizes[b], b++)
    if (sizes[b] > 1) sort_records(records + first, sizes[b], scratch + first, shift - 8);
}

// Sorts RECORDS, which come nearly in order (the aliases, made in the order of their host names,
// mostly follow it): the runs already in order are found and merged pairwise, so that N records
// in R runs cost about N log R compares rather than N log N. SCRATCH is room for the merges.
void sort_runs(std::vector<NamedEntry> &records, std::vector<NamedEntry> &scratch,
               std::vector<size_t> &bounds) {
  size_t count = records.size();
  if (count < 64) {  // a few: as cheap either way
    std::sort(records.begin(), records.end(), by_name);
    return;
  }
  bounds.assign(1, 0);
  for (size_t i = 1; i < count; i++)
    if (by_name(records[i], records[i - 1])) bounds.push_back(i);
  bounds.push_back(count);
  if (bounds.size() <= 2) return;
  if (bounds.size() > count / 8) {  // not nearly in order after all
    std::sort(records.begin(), records.end(), by_name);
    return;
  }
  scratch.resize(count);
  while (bounds.size() > 2) {
    size_t merged = 1;
    for (size_t k = 0; k + 1 < bounds.size(); k += 2) {
      size_t first = bounds[k], middle = bounds[k + 1];
      size_t last = k + 2 < bounds.size() ? bounds[k + 2] : middle;
      std::merge(records.begin() + first, records.begin() + middle, records.begin() + middle,
                 records.begin() + last, scratch.begin() + first, by_name);
      bounds[merged++] = last;
    }
    bounds.resize(merged);
    records.swap(scratch);
  }
}

}  // namespace

void NamedEntry::write_name(char *out) const {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t first = __builtin_bswap64(high);
  uint32_t last = __builtin_bswap32(uint32_t(low >> 32));
#else
  uint64_t first = high;
  uint32_t last = uint32_t(low >> 32);
#endif
  memcpy(out, &first, 8);
  memcpy(out + 8, &last, 4);
  out[12] = 0;
}

bool is_valid_short_name(std::string_view name) {
  if (name.empty() || name.size() > 12 || name[0] == '.') return false;
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (forbidden(uint8_t(c))) return false;
    if (c == '.') {
      if (dot != std::string_view::npos) return false;
      dot = i;
    }
  }
  // 1 to 8 bytes, then optionally one dot and 1 to 3 bytes.
  if (dot == std::string_view::npos) return name.size() <= 8;
  return dot <= 8 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3;
}

void ShortNamer::clear() {
  valid_count_ = 0;
  kept_tilde_ = false;
  pending_.clear();
  sorted_ = {valid_.data(), 0};
}

void ShortNamer::grow() { valid_.resize(valid_.size() * 2 + 16); }

void ShortNamer::add(std::string_view name, uint32_t index, bool padded) {
#ifdef __SSE2__
  // Nearly every name is ASCII and short: judged and upper-cased 16 bytes at a time, its shape
  // as an 8.3 name (where its dots are, whether a byte is one DOS refuses) seen on the way.
  const size_t size = name.size();
  if (padded && size >= 1 && size <= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name.data()));
    const uint32_t live = (uint32_t(1) << size) - 1;
    if ((uint32_t(_mm_movemask_epi8(v)) & live) == 0) {
      Shape shape = ascii_shape(v, live);
      uint32_t dot_mask = shape.dots;
      size_t n = size;
      if (dot_mask >> (size - 1) & 1) dot_mask &= ~(uint32_t(1) << --n);
      // 1 to 8 bytes, or 1 to 8, one dot and 1 to 3; none refused, the first not a dot (which
      // also rules out a name that was a dot alone).
      size_t dot_at = size_t(__builtin_ctz(dot_mask | uint32_t(1) << 16));  // 16: no dot
      size_t ext = n - dot_at - 1;
      bool valid =
          !shape.refused && (shape.dots & 1) == 0 &&
          (dot_mask == 0 ? n <= 8
                         : (dot_mask & (dot_mask - 1)) == 0 && dot_at <= 8 && ext - 1 <= 2);
      if (valid) {
        kept_tilde_ |=
            (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('~')))) & live) != 0;
        // The key straight from the upper-case bytes, those past the name cleared.
        const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i bytes = _mm_and_si128(shape.upper, _mm_cmpgt_epi8(_mm_set1_epi8(char(n)), places));
        alignas(16) unsigned char upper[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(upper), bytes);
        uint64_t first, rest;
        ordered_halves(upper, first, rest);
        keep(first, rest | index);  // bytes 12 to 15 are past the name: zero
      } else {
        pending_.push_back(index);
      }
      return;
    }
  }
  // Longer and all ASCII: too long for a name of its own, whatever its shape.
  if (padded && size > 16) {
    __m128i high = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 16 <= size; k += 16)
      high =
          _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i *>(name.data() + k)));
    uint32_t mask = uint32_t(_mm_movemask_epi8(high));
    if (k < size)
      mask |= uint32_t(_mm_movemask_epi8(
                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(name.data() + k)))) &
              ((uint32_t(1) << (size - k)) - 1);
    if (mask == 0) {
      pending_.push_back(index);
      return;
    }
  }
#else
  (void)padded;
#endif
  if (form_of(name, form_) && is_valid_short_name(form_)) {
    kept_tilde_ |= form_.find('~') != std::string::npos;
    NameKey key = key_of(form_);
    keep(key.high, uint64_t(key.low) << 32 | index);
  } else {
    pending_.push_back(index);
  }
}

void ShortNamer::finish(HostNames host_names, const void *context) {
  // Pass 1: a valid name keeps itself; when two host names make the same one, the bytewise
  // smaller host name has it. Sorting the valid names puts such pairs side by side.
  NamedEntry *valid = valid_.data();
  size_t count = valid_count_;
  // ALL_ is not needed before the aliases are merged in: it is the sort's room meanwhile.
  if (all_.size() < count) all_.resize(count);
  sort_records(valid, count, all_.data());
  // The kept names stay at the front, in order; the losers of a collision leave. Names of the
  // same key (rare: "readme.txt" beside "README.TXT") lie side by side, and the first of
  // them in the order of their host names keeps it.
  // Most folders have no two names alike: one look for any, without moving the records.
  bool alike = false;
  for (size_t v = 1; v < count; v++) alike |= same_key(valid[v], valid[v - 1]);
  size_t kept = alike ? 0 : count;
  for (size_t v = 0; alike && v < count; v++) {
    if (kept == 0 || !same_key(valid[v], valid[kept - 1])) {
      valid[kept++] = valid[v];
      continue;
    }
    size_t end = v + 1;
    while (end < count && same_key(valid[end], valid[v])) end++;
    std::vector<uint32_t> indices{valid[kept - 1].index()};
    for (size_t w = v; w < end; w++) indices.push_back(valid[w].index());
    std::sort(indices.begin(), indices.end(), [&](uint32_t a, uint32_t b) {
      return host_names(context, a) < host_names(context, b);
    });
    valid[kept - 1] = named_of(key_of(valid[kept - 1]), indices[0]);
    pending_.insert(pending_.end(), indices.begin() + 1, indices.end());
    v = end - 1;
  }
  valid_count_ = kept;
  sorted_ = {valid, kept};
  // Every name kept itself: the sort above is already the order of the DOS names.
  if (pending_.empty()) return;

  // Pass 2: every other name, in bytewise order of the host names.
  by_host_name_.clear();
  // Compared by their heads first: names that differ in their first 16 bytes, nearly all of
  // them, cost no call to compare.
  by_host_name_.resize(pending_.size());
  for (size_t p = 0; p < pending_.size(); p++) {
    Pending &to = by_host_name_[p];
    to.name = host_names(context, pending_[p]);
    to.index = pending_[p];
    head_of(to.name, to.head, to.next);
  }
  std::sort(by_host_name_.begin(), by_host_name_.end(), [](const Pending &a, const Pending &b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return a.name < b.name;
  });
  // Past a few, the numbers taken are found through tables rather than by trying each in turn.
  const bool few = pending_.size() <= 16;
  // Every alias holds a '~': a kept name without one can never be an alias, so a folder whose
  // kept names hold none (nearly every folder) looks none of them up.
  const size_t probed = kept_tilde_ ? kept : 0;
  // Numbers of eight digits, whose aliases may be cut short, need as many entries as that.
  const bool cut_short = kept + pending_.size() >= 10000000;
  if (!few) {
    aliases_taken_.clear();
    classes_.index.clear();
    classes_.list.clear();
    classes_.taken = cut_short ? &aliases_taken_ : nullptr;
    classes_.last_key[0] = classes_.last_key[1] = 0;
    // Sized once for the classes to come (one per alias at most, nearly always far fewer):
    // grown by doubling, it was rebuilt several times in every big folder.
    classes_.index.reserve(pending_.size());
    if (cut_short) aliases_taken_.reserve(pending_.size());
  }
  aliases_.clear();
  aliases_.reserve(pending_.size());
  for (const Pending &p : by_host_name_) {
    AliasParts parts;
    if (!alias_parts(p.name, true, parts)) {
      parts = AliasParts();
      form_of(p.name, form_);
      alias_parts(form_, false, parts);
    }
    NameKey key = few ? make_few_alias(parts, valid, probed, aliases_.data(), aliases_.size())
                      : make_alias(parts, valid, probed, classes_);
    aliases_.push_back(named_of(key, p.index));
  }
  if (!few) {
    // Emptied now, so that tables a huge folder grew are let go before the next folder comes.
    classes_.index.clear();
    aliases_taken_.clear();
    if (classes_.list.capacity() > 4096) classes_.list = std::vector<AliasClass>();
  }
  // The aliases sorted among themselves, then merged into the kept names; DOS names are unique
  // within the directory, so their keys alone decide.
  sort_runs(aliases_, all_, runs_);
  all_.resize(kept + aliases_.size());
  std::merge(valid, valid + kept, aliases_.begin(), aliases_.end(), all_.begin(), by_name);
  sorted_ = {all_.data(), all_.size()};
}

void make_short_names(const std::vector<std::string_view> &names, std::vector<ShortName> &out,
                      std::vector<uint32_t> *order) {
  // The names side by side with 16 bytes to spare, as a listing holds them.
  size_t total = 0;
  for (std::string_view name : names) total += name.size();
  std::string bytes(total + 16, '\0');
  ShortNamer namer;
  namer.clear();
  size_t used = 0;
  for (size_t i = 0; i < names.size(); i++) {
    memcpy(bytes.data() + used, names[i].data(), names[i].size());
    namer.add(std::string_view(bytes.data() + used, names[i].size()), uint32_t(i), true);
    used += names[i].size();
  }
  namer.finish(
      [](const void *context, uint32_t index) {
        return (*static_cast<const std::vector<std::string_view> *>(context))[index];
      },
      &names);
  out.assign(names.size(), ShortName{});
  for (const NamedEntry &e : namer.sorted()) e.write_name(out[e.index()].name);
  for (uint32_t i : namer.aliased()) out[i].alias = true;
  if (order != nullptr) {
    order->clear();
    for (const NamedEntry &e : namer.sorted()) order->push_back(e.index());
  }
}

}  // namespace host
