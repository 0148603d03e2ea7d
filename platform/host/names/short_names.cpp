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
#include "platform/host/names/name_table.h"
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

// A name in code page 437, upper case, a single trailing dot dropped; its bytes lie in one
// shared buffer so that a directory costs no allocation per name.
struct Candidate {
  uint32_t offset;
  uint32_t length;
  bool exact;  // every character had its place in the code page
  bool valid;  // a valid 8.3 name as it stands (when exact)
};

void set_name(ShortName &out, std::string_view name, bool alias) {
  size_t n = std::min(name.size(), sizeof out.name - 1);
  memcpy(out.name, name.data(), n);
  out.name[n] = 0;
  out.alias = alias;
}

constexpr uint32_t powers[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

size_t digits(uint32_t n) {
  size_t d = 1;
  while (n >= 10) n /= 10, d++;
  return d;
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

// A valid name back from its key: its bytes, zeros after them.
void set_name_from_key(ShortName &out, const NameKey &key) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t high = __builtin_bswap64(key.high);
  uint32_t low = __builtin_bswap32(key.low);
#else
  uint64_t high = key.high;
  uint32_t low = key.low;
#endif
  memcpy(out.name, &high, 8);
  memcpy(out.name + 8, &low, 4);
  out.name[12] = 0;
  out.alias = false;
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
  auto between = [&](__m128i x, char low, char high) {  // low <= x <= high
    return _mm_and_si128(_mm_cmpgt_epi8(x, at(char(low - 1))),
                         _mm_cmplt_epi8(x, at(char(high + 1))));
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

// The names a directory holds so far: those kept in pass 1 (sorted, searched by halves) and
// the aliases handed out since.
class TakenNames {
 public:
  TakenNames(const std::vector<NameKey> &kept, NameTable &aliases)
      : kept_(kept), aliases_(aliases) {
    aliases_.clear();
  }
  // Takes NAME when it is free; false when an entry holds it already.
  bool take(std::string_view name) {
    if (std::binary_search(kept_.begin(), kept_.end(), key_of(name))) return false;
    return aliases_.insert(name, 0);
  }

 private:
  const std::vector<NameKey> &kept_;
  NameTable &aliases_;
};

// A name's key and its entry's index in one 16-byte record: HIGH is the key's first 8 bytes,
// LOW its last 4 above the index, so that records order by key and then by index with two
// integer compares.
struct Valid {
  uint64_t high;
  uint64_t low;
  NameKey key() const { return {high, uint32_t(low >> 32)}; }
  uint32_t index() const { return uint32_t(low); }
  bool same_key(const Valid &o) const { return high == o.high && (low >> 32) == (o.low >> 32); }
  bool operator<(const Valid &o) const { return wide() < o.wide(); }
  // As one 128-bit number, so that a compare is a subtraction with borrow, not two branches.
  unsigned __int128 wide() const { return (unsigned __int128)high << 64 | low; }
};

Valid valid_of(const NameKey &key, uint32_t index) {
  return {key.high, uint64_t(key.low) << 32 | index};
}

// What one call needs besides its results, kept by each thread from one directory to the next
// so that a listing costs no allocation once they have grown.
struct Scratch {
  std::vector<Candidate> candidates;
  std::string bytes, converted;
  std::vector<Valid> valid, aliases, all;
  std::vector<uint32_t> pending;
  std::vector<NameKey> kept;
  NameTable aliases_taken, next_numbers;
};
thread_local Scratch scratch;

// BASE~N.EXT for FORM with the smallest N that no entry holds yet, into OUT. NEXT remembers,
// for each (base prefix, width of N, extension), the N below which all are taken, so that
// thousands of names sharing a prefix cost no more than one probe each.
void make_alias(std::string_view form, TakenNames &taken, NameTable &next, ShortName &out) {
  // S is FORM without blanks and leading dots, forbidden bytes as '_'. Only what the alias can
  // show is kept: BASE (S up to its first dot) to 6 bytes, EXT (after its last dot) to 3.
  char base[6];
  size_t base_length = 0;
  char ext[3];
  size_t ext_length = 0;
  auto shown = [](char c) { return forbidden(uint8_t(c)) ? '_' : c; };
  const char *at = form.data(), *end = at + form.size();
  while (at < end && (*at == ' ' || *at == '.')) at++;
  for (const char *c = at; c < end && *c != '.' && base_length < sizeof base; c++)
    if (*c != ' ') base[base_length++] = shown(*c);
  if (const void *dot = at < end ? memrchr(at, '.', size_t(end - at)) : nullptr) {
    for (const char *c = static_cast<const char *>(dot) + 1; c < end && ext_length < sizeof ext;
         c++)
      if (*c != ' ') ext[ext_length++] = shown(*c);
  }
  if (base_length == 0) base[base_length++] = '_';

  for (uint32_t n = 1;;) {
    size_t d = digits(n);
    size_t width = d < 7 ? std::min(base_length, 7 - d) : 0;
    char key[16];
    memcpy(key, base, width);
    key[width] = '\x01';  // never in a name, so no two classes share a key
    key[width + 1] = char('0' + d);
    memcpy(key + width + 2, ext, ext_length);
    std::string_view key_text(key, width + 2 + ext_length);
    // One lookup: 0 for a class not seen yet, as nothing below 1 is taken.
    bool added;
    uint32_t &known = next.emplace(key_text, 0, added);
    if (known > n) {
      n = known;
      if (digits(n) != d) continue;
    }
    char alias[24];
    size_t length = width;
    memcpy(alias, base, width);
    alias[length++] = '~';
    for (size_t i = 0; i < d; i++) alias[length + i] = char('0' + n / powers[d - 1 - i] % 10);
    length += d;
    if (ext_length > 0) {
      alias[length++] = '.';
      memcpy(alias + length, ext, ext_length);
      length += ext_length;
    }
    std::string_view name(alias, std::min(length, sizeof out.name - 1));
    if (taken.take(name)) {
      known = n + 1;  // TAKEN is another table: the reference still holds
      set_name(out, name, true);
      return;
    }
    n++;
  }
}

}  // namespace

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

void make_short_names(const std::vector<std::string_view> &names, std::vector<ShortName> &out,
                      std::vector<uint32_t> *order) {
  size_t count = names.size();
  out.assign(count, ShortName{});
  Scratch &work = scratch;
  // What a huge folder made it grow to is not kept for the small ones that follow.
  if (work.candidates.capacity() > 4096 && count <= 4096) work = Scratch();
  std::vector<Candidate> &candidates = work.candidates;
  candidates.resize(count);
  std::string &bytes = work.bytes;
  size_t total = 0;
  for (std::string_view name : names) total += name.size();
  // Code page 437 is never longer than UTF-8; 16 bytes more let every name be read and
  // written 16 bytes at a time, and every key be read whole.
  if (bytes.size() < total + 16) bytes.resize(total + 16);
  size_t used = 0;
  for (size_t i = 0; i < count; i++) {
    Candidate &c = candidates[i];
    std::string_view name = names[i];
    c.offset = uint32_t(used);
    c.exact = true;
    // Nearly every name is ASCII: upper-cased straight into place, its shape as an 8.3 name
    // seen on the way (where its first dot is, how many there are, whether a byte is one DOS
    // refuses).
    size_t k = 0, dots = 0, dot = 0;
    bool refused = false;
    // Through plain pointers: stores into the string's bytes would otherwise make the compiler
    // reload the name and the string's state for every byte.
    const char *from = name.data();
    const size_t size = name.size();
    char *into = bytes.data() + used;
#ifdef __SSE2__
    // Up to 16 bytes, all of them ASCII: judged and upper-cased 16 at a time.
    if (size >= 1 && size <= 16) {
      memcpy(into, from, size);
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(into));
      const uint32_t live = (uint32_t(1) << size) - 1;
      if ((uint32_t(_mm_movemask_epi8(v)) & live) == 0) {
        Shape shape = ascii_shape(v, live);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(into), shape.upper);
        uint32_t dot_mask = shape.dots;
        size_t n = size;
        if (dot_mask >> (size - 1) & 1) dot_mask &= ~(uint32_t(1) << --n);
        c.length = uint32_t(n);
        used = c.offset + n;
        bool one_dot = dot_mask != 0 && (dot_mask & (dot_mask - 1)) == 0;
        size_t dot_at = dot_mask != 0 ? size_t(__builtin_ctz(dot_mask)) : 0;
        c.valid =
            !shape.refused && n >= 1 && n <= 12 && name[0] != '.' &&
            (dot_mask == 0 ? n <= 8
                           : one_dot && dot_at <= 8 && n - dot_at - 1 >= 1 && n - dot_at - 1 <= 3);
        continue;
      }
    }
#endif
    while (k < size && uint8_t(from[k]) < 0x80) {
      char ch = from[k];
      if (ch == '.' && dots++ == 0) dot = k;
      refused |= forbidden(uint8_t(ch));
      into[k] = ascii_upper(ch);
      k++;
    }
    used += k;
    if (k < name.size()) {
      std::string &converted = work.converted;
      converted.clear();
      c.exact = utf8_to_cp437(name.substr(k), converted);
      for (char ch : converted) bytes[used++] = ascii_upper(ch);
      if (used > c.offset && bytes[used - 1] == '.') used--;
      c.length = uint32_t(used - c.offset);
      c.valid = c.exact && is_valid_short_name(std::string_view(bytes.data() + c.offset, c.length));
      continue;
    }
    if (used > c.offset && bytes[used - 1] == '.') used--, dots--;
    c.length = uint32_t(used - c.offset);
    // 1 to 8 bytes, then optionally one dot and 1 to 3 bytes, none refused.
    size_t n = c.length;
    c.valid = !refused && n >= 1 && n <= 12 && name[0] != '.' &&
              (dots == 0 ? n <= 8 : dots == 1 && dot <= 8 && n - dot - 1 >= 1 && n - dot - 1 <= 3);
  }
  auto form = [&](size_t i) {
    return std::string_view(bytes.data() + candidates[i].offset, candidates[i].length);
  };

  // Pass 1: a valid name keeps itself; when two host names make the same one, the bytewise
  // smaller host name has it. Sorting the valid names puts such pairs side by side.
  std::vector<Valid> &valid = work.valid;
  valid.clear();
  std::vector<uint32_t> &pending = work.pending;
  pending.clear();
  for (size_t i = 0; i < count; i++) {
    if (candidates[i].valid)
      valid.push_back(valid_of(
          padded_key_of(bytes.data() + candidates[i].offset, candidates[i].length), uint32_t(i)));
    else
      pending.push_back(uint32_t(i));
  }
  std::sort(valid.begin(), valid.end());
  // Names of the same key (rare: "readme.txt" beside "README.TXT") lie side by side in the
  // order of their index; among themselves they go in the order of their host names.
  for (size_t v = 1; v < valid.size(); v++) {
    if (!valid[v].same_key(valid[v - 1])) continue;
    size_t first = v - 1, end = v + 1;
    while (end < valid.size() && valid[end].same_key(valid[first])) end++;
    std::vector<uint32_t> indices;
    for (size_t w = first; w < end; w++) indices.push_back(valid[w].index());
    std::sort(indices.begin(), indices.end(),
              [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    for (size_t w = first; w < end; w++)
      valid[w] = valid_of(valid[first].key(), indices[w - first]);
    v = end - 1;
  }
  // The kept names stay in VALID, in order; the losers of a collision leave it.
  size_t kept_count = 0;
  for (size_t v = 0; v < valid.size(); v++) {
    if (kept_count > 0 && valid[v].same_key(valid[kept_count - 1])) {
      pending.push_back(valid[v].index());
      continue;
    }
    set_name_from_key(out[valid[v].index()], valid[v].key());
    valid[kept_count++] = valid[v];
  }
  valid.resize(kept_count);
  if (pending.empty()) {
    // Every name kept itself, and the sort above is already the order of the DOS names.
    if (order != nullptr) {
      order->resize(valid.size());
      for (size_t v = 0; v < valid.size(); v++) (*order)[v] = valid[v].index();
    }
    return;
  }

  // Pass 2: every other name, in bytewise order of the host names.
  std::vector<NameKey> &kept = work.kept;
  kept.resize(valid.size());
  for (size_t v = 0; v < valid.size(); v++) kept[v] = valid[v].key();
  TakenNames taken(kept, work.aliases_taken);
  std::sort(pending.begin(), pending.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  NameTable &next = work.next_numbers;
  next.clear();
  for (uint32_t i : pending) make_alias(form(i), taken, next, out[i]);
  // Emptied now, so that tables a huge folder grew are let go before the next folder comes.
  next.clear();
  work.aliases_taken.clear();
  if (order != nullptr) {
    // The aliases sorted among themselves, then merged into the kept names; DOS names are
    // unique within the directory, so their keys alone decide.
    std::vector<Valid> &aliases = work.aliases;
    aliases.resize(pending.size());
    for (size_t p = 0; p < pending.size(); p++)
      aliases[p] = valid_of(key_of(out[pending[p]].name), pending[p]);
    std::sort(aliases.begin(), aliases.end());
    std::vector<Valid> &all = work.all;
    all.resize(count);
    std::merge(valid.begin(), valid.end(), aliases.begin(), aliases.end(), all.begin());
    order->resize(count);
    for (size_t v = 0; v < count; v++) (*order)[v] = all[v].index();
  }
}

}  // namespace host
