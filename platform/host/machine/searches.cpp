// Find first and find next, once for every volume kind. The state of a search lives where DOS
// keeps it, in the RESERVED bytes of the caller's search record: a slot of the table below,
// that slot's generation (so a stale or copied record cannot pick up someone else's search)
// and the position reached. A search frees its slot when it reports "no more files".
#include "platform/host/machine/searches.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/host/machine/dos_match.h"
#include "platform/host/machine/found_entry.h"
#include "platform/host/machine/paths.h"
#include "platform/host/names/text.h"

namespace host {

namespace {

// A power of two in size, so that a slot's place is a shift away.
struct alignas(64) Search {
  NodePtr node;  // the directory listed; holds its listing for as long as the search runs
  const Entry *entries = nullptr;  // that listing's, which does not change while it is held
  uint32_t count = 0;
  Pattern pattern;
  uint16_t allowed = 0;  // as allowed_by
  // Not 0 while the search runs: a record's generation matching is also its search being live.
  uint32_t generation = 0;
  // Every entry left is taken, by name and by attributes ("*.*" with a mask that lets through
  // all the listing holds): find next then takes the next entry with no test at all.
  bool takes_all = false;
};
constexpr uint16_t ALL_ATTRIBUTES = 0xFFFF;

std::vector<Search> searches;
// searches.size(), kept apart so that find next's bounds check is one compare.
uint32_t search_slots = 0;
std::vector<uint32_t> free_slots;
uint32_t generations = 0;
DTA default_record;
DTA *record = &default_record;

// What RESERVED holds.
struct State {
  uint32_t slot;  // 1 + index into searches; 0 for none
  uint32_t generation;
  uint32_t position;  // the next entry to look at
};
static_assert(sizeof(State) <= sizeof(DTA::RESERVED), "the state fits the reserved bytes");

void store(DTA &dta, const State &s) {
  memset(dta.RESERVED, 0, sizeof dta.RESERVED);
  memcpy(dta.RESERVED, &s, sizeof s);
}

void fill(DTA &dta, const Entry &e) {
  // Attributes, time and date lie in the same order in both: they go in one 8-byte piece, whose
  // last three bytes (the entry's own, and the size's first) the size's store then covers.
  static_assert(offsetof(Entry, time) == offsetof(Entry, attributes) + 1 &&
                    offsetof(Entry, date) == offsetof(Entry, attributes) + 3 &&
                    offsetof(Entry, attributes) + 8 <= sizeof(Entry),
                "attributes, time and date in a row");
  static_assert(offsetof(DTA, FILETIME) == offsetof(DTA, FILEATTRIBUTE) + 1 &&
                    offsetof(DTA, FILEDATE) == offsetof(DTA, FILEATTRIBUTE) + 3 &&
                    offsetof(DTA, FILESIZE) == offsetof(DTA, FILEATTRIBUTE) + 5 &&
                    offsetof(DTA, FILESIZE) + 4 == offsetof(DTA, FILENAME),
                "the record's fields in a row, the size within the piece's reach");
  uint64_t stamp;
  memcpy(&stamp, &e.attributes, sizeof stamp);
  memcpy(&dta.FILEATTRIBUTE, &stamp, sizeof stamp);
  memcpy(&dta.FILESIZE, &e.size, sizeof e.size);
  // Eight bytes, four and the zero: the pieces display output reads a name in, each load then
  // served by its own store.
  static_assert(sizeof dta.FILENAME == 13, "a name of twelve bytes and its zero");
  memcpy(dta.FILENAME, e.name, 8);
  memcpy(dta.FILENAME + 8, e.name + 8, 4);
  dta.FILENAME[12] = 0;
}

// The first of the COUNT ENTRIES from FROM on that the search takes, or COUNT. Inlined: find
// next runs it for every entry of every directory, and most calls look at one entry.
__attribute__((always_inline)) inline size_t next_match(const Entry *entries, size_t count,
                                                        size_t from, const Pattern &pattern,
                                                        uint16_t allowed) {
  for (size_t i = from; i < count; i++) {
    const Entry &e = entries[i];
    if (allows(allowed, e.attributes) && (pattern.everything || pattern_matches(pattern, e)))
      return i;
  }
  return count;
}

// Whether ALLOWED lets through every entry from FROM to TO. Looked at once, in find first, a
// mask that refuses only what a folder does not hold (hidden and system entries, mostly) costs
// find next no test for each entry.
bool takes_every_kind(const Entry *from, const Entry *to, uint16_t allowed) {
  if (allowed == ALL_ATTRIBUTES) return true;
  unsigned kinds = 0;
  for (const Entry *e = from; e < to; e++) kinds |= 1u << ((e->attributes >> 1) & 15);
  return (kinds & ~unsigned(allowed)) == 0;
}

// The character devices DOS answers find first for in every directory of every drive, by name
// alone: whatever the extension (wildcards in it included) and whatever the mask, as the one
// entry of its search. A folder or file of the same name is passed over.
const char *const devices[] = {"NUL", "CON", "AUX", "PRN", "COM1", "COM2", "LPT1"};

// The device COMPONENT names (its name part, trailing blanks dropped, in any case), or null.
const char *device_named(std::string_view component) {
  std::string_view name = component.substr(0, component.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const char *device : devices) {
    std::string_view candidate(device);
    if (name.size() == candidate.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(),
                   [](char a, char b) { return ascii_upper(a) == b; }))
      return device;
  }
  return nullptr;
}

// A walk asks for the same two patterns in every folder it enters (the one it looks for and
// "*.*" for the subdirectories): the last two components and what they compiled to are kept.
// What a component compiles to depends on its text alone.
struct CompiledComponent {
  char text[16];
  uint8_t length = 0;  // 0: the slot holds nothing
  uint16_t error = DOS_OK;
  Pattern pattern = {};
  const char *device = nullptr;
};
CompiledComponent compiled_components[2];
size_t last_compiled = 0;

// Whether the first and the last sizeof(Word) of the LENGTH bytes at A and B are the same.
template <class Word>
bool same_ends(const char *a, const char *b, size_t length) {
  Word a0, a1, b0, b1;
  memcpy(&a0, a, sizeof a0);
  memcpy(&b0, b, sizeof b0);
  memcpy(&a1, a + length - sizeof a1, sizeof a1);
  memcpy(&b1, b + length - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the LENGTH bytes (1 to 16) at A and B are the same, by loads that stay within them
// (two that overlap from 4 bytes on): a compare of a varying length is a library call, made
// twice in every folder.
bool same_short_bytes(const char *a, const char *b, size_t length) {
  if (length >= 8) return same_ends<uint64_t>(a, b, length);
  if (length >= 4) return same_ends<uint32_t>(a, b, length);
  for (size_t i = 0; i < length; i++)
    if (a[i] != b[i]) return false;
  return true;
}

const CompiledComponent &compiled(std::string_view component) {
  for (const CompiledComponent &c : compiled_components)
    if (c.length != 0 && c.length == component.size() &&
        same_short_bytes(c.text, component.data(), component.size()))
      return c;
  static CompiledComponent once;  // too long to keep: made anew each time
  CompiledComponent &c =
      component.size() < sizeof once.text ? compiled_components[last_compiled ^= 1] : once;
  c.length = 0;
  c.error = compile_pattern(component, c.pattern);
  c.device = c.error == DOS_OK ? device_named(component) : nullptr;
  if (&c != &once) {
    memcpy(c.text, component.data(), component.size());
    c.length = uint8_t(component.size());
  }
  return c;
}

}  // namespace

void reset_searches() {
  reset_long_searches();
  last_entry_found = nullptr;
  searches.clear();
  search_slots = 0;
  free_slots.clear();
  record = &default_record;
}

void set_search_record(DTA *dta) { record = dta != nullptr ? dta : &default_record; }

uint16_t find_first(const uint8_t *pattern, uint8_t mask) {
  DTA &dta = *record;
  store(dta, State{0, 0, 0});
  std::string_view text(reinterpret_cast<const char *>(pattern));
  if (text.empty()) return DOS_FILE_NOT_FOUND;

  // The directory part is a path like any other; the last component is the pattern.
  size_t split = text.size();
  while (split > 0 && !is_separator(text[split - 1])) split--;
  if (split == 0 && has_drive_prefix(text)) split = 2;
  std::string_view directory = text.substr(0, split);
  std::string_view component = text.substr(split);
  size_t prefix = has_drive_prefix(directory) ? 2 : 0;
  if (directory.size() > prefix + 1 && is_separator(directory.back())) directory.remove_suffix(1);

  uint8_t drive;
  NodePtr node;
  if (uint16_t error = resolve_directory(directory, drive, node); error != DOS_OK) return error;

  // "." and ".." name a directory: the answer is that directory's own entry in its parent.
  if (component == "." || component == "..") {
    if (component == ".." && node->parent) node = node->parent;
    if (!node->parent) return DOS_NO_MORE_FILES;
    const Entry &e = node->parent->listing.entries[node->index_in_parent];
    if (!mask_allows(e.attributes, mask)) return DOS_NO_MORE_FILES;
    fill(dta, e);
    if (keeping_found_entries) note_found(node->parent, node->index_in_parent);
    return DOS_OK;
  }
  if (component.empty()) return DOS_NO_MORE_FILES;
  const CompiledComponent &known = compiled(component);
  if (known.error != DOS_OK) return known.error;
  const Pattern &matcher = known.pattern;
  if (const char *device = known.device) {
    // Sizes, dates and times are zero; the record holds no search, so find next ends it.
    Entry e = {};
    memcpy(e.name, device, strlen(device) + 1);
    e.attributes = DEVICE;
    fill(dta, e);
    if (keeping_found_entries) note_device_found();
    return DOS_OK;
  }
  if (uint16_t error = node->ensure_listed(); error != DOS_OK) return error;
  node->volume->read_ahead(*node->dir, node->listing);

  const Entry *entries = node->listing.entries.data();
  uint32_t count = uint32_t(node->listing.entries.size());
  uint16_t allowed = allowed_by(mask);
  size_t found = next_match(entries, count, 0, matcher, allowed);
  if (found == count) return DOS_NO_MORE_FILES;
  fill(dta, entries[found]);
  // Only an entry whose listing a search holds is noted: a directory's own entry or a device,
  // given above, may go as soon as this returns.
  last_entry_found = &entries[found];
  if (keeping_found_entries) note_found(node, found);

  uint32_t slot;
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else {
    slot = uint32_t(searches.size());
    searches.emplace_back();
    search_slots = uint32_t(searches.size());
  }
  Search &s = searches[slot];
  s.node = std::move(node);
  s.entries = entries;
  s.count = count;
  s.pattern = matcher;
  s.allowed = allowed;
  s.takes_all =
      matcher.everything && takes_every_kind(entries + found + 1, entries + count, allowed);
  // 0 marks a slot free; it is passed over when the count wraps.
  if (++generations == 0) ++generations;
  s.generation = generations;
  store(dta, State{slot + 1, s.generation, uint32_t(found + 1)});
  return DOS_OK;
}

namespace {

// The end of the search in slot SLOT, whose record is DTA. Apart from find next's own path,
// which runs for every entry and keeps fewer registers without it.
__attribute__((noinline)) uint16_t end_search(DTA &dta, uint32_t slot) {
  Search &s = searches[slot];
  // Its listing may go with it.
  last_entry_found = nullptr;
  s.node.reset();
  s.entries = nullptr;
  s.count = 0;
  s.generation = 0;
  free_slots.push_back(slot);
  store(dta, State{0, 0, 0});
  return DOS_NO_MORE_FILES;
}

// Hands the search's entry FOUND (below its count) to DTA and moves its position on.
__attribute__((always_inline)) inline void hand_over(DTA &dta, const Search &s, size_t found) {
  // Noted before the record is filled, whose stores could be to anything as far as the
  // compiler knows: after them the entry's place would be worked out again.
  const Entry &e = s.entries[found];
  last_entry_found = &e;
  fill(dta, e);
  // Only the position moves; the rest of the state stays as find first wrote it.
  uint32_t position = uint32_t(found + 1);
  memcpy(dta.RESERVED + offsetof(State, position), &position, sizeof position);
}

// What find next does once FOUND is known, for the paths that call something anyway: a search
// kept track of (the long-name walk's) and a pattern whose test is a call.
__attribute__((noinline)) uint16_t found_and_noted(DTA &dta, const Search &s, size_t found) {
  hand_over(dta, s, found);
  note_found(s.node, found);
  return DOS_OK;
}

__attribute__((noinline)) uint16_t find_next_tested(DTA &dta, uint32_t slot, size_t from) {
  const Search &s = searches[slot];
  size_t found = next_match(s.entries, s.count, from, s.pattern, s.allowed);
  if (found >= s.count) return end_search(dta, slot);
  if (keeping_found_entries) return found_and_noted(dta, s, found);
  hand_over(dta, s, found);
  return DOS_OK;
}

}  // namespace

// A pattern that takes every name (the walk's second search of each folder, and "*.*") is
// judged by the attributes alone, on a path that calls nothing but in tail position, so that
// it saves no registers: it runs for every entry of every directory.
uint16_t find_next() {
  DTA &dta = *record;
  // Field by field: a whole State would be built on the stack first.
  uint32_t slot, generation, position;
  memcpy(&slot, dta.RESERVED + offsetof(State, slot), sizeof slot);
  memcpy(&generation, dta.RESERVED + offsetof(State, generation), sizeof generation);
  memcpy(&position, dta.RESERVED + offsetof(State, position), sizeof position);
  // Slot 0 (no search) wraps around to beyond the table.
  slot--;
  if (slot >= search_slots) return DOS_NO_MORE_FILES;
  const Search &s = searches[slot];
  // A free slot's generation is 0, which no record of a search holds.
  if (s.generation != generation || generation == 0) return DOS_NO_MORE_FILES;
  size_t found = position;
  if (s.takes_all) {
    if (found >= s.count) return end_search(dta, slot);
    if (keeping_found_entries) return found_and_noted(dta, s, found);
    hand_over(dta, s, found);
    return DOS_OK;
  }
  if (!s.pattern.everything) return find_next_tested(dta, slot, found);
  // One test of the end for each entry looked at; the loop above it tested the end again.
  for (;; found++) {
    if (found >= s.count) return end_search(dta, slot);
    if (allows(s.allowed, s.entries[found].attributes)) break;
  }
  if (keeping_found_entries) return found_and_noted(dta, s, found);
  hand_over(dta, s, found);
  return DOS_OK;
}

}  // namespace host
