// The long-name services: paths whose components are long names or 8.3 aliases, case ignored,
// and find first / find next / find close over long names, with handles as DOS 7 gives them.
// They stand on the same drives, directories and listings as the DOS services.
#include "platform/host/machine/long_names.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/machine/dos_match.h"
#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/found_entry.h"
#include "platform/host/machine/searches.h"
#include "platform/host/names/code_page.h"
#include "platform/host/names/text.h"

namespace host {

namespace {

// The DOS name in UTF-8; most are ASCII and need no copy.
std::string_view dos_name_utf8(const char *name, std::string &scratch) {
  for (const char *p = name; *p != 0; p++) {
    uint8_t b = uint8_t(*p);
    if (b < 0x20 || b >= 0x7F) {
      scratch.clear();
      cp437_text_to_utf8(name, scratch);
      return scratch;
    }
  }
  return name;
}

inline std::vector<KnownLongName> &known_long_names(Node &node);
KnownLongName unjudged_long_name(Node &node, size_t index);

// Entry INDEX's long name as the searches see it: read from the entry where the volume judged
// it as it listed it (a folder's names, in long-name mode), else worked out as asked. Only a
// listing with an 8.3 name that must be converted to UTF-8 keeps a table of them.
inline __attribute__((always_inline)) KnownLongName long_name_at(Node &node, size_t index) {
  const Entry &e = node.listing.entries[index];
  uint8_t form = e.long_form;
  KnownLongName k;
  k.length = e.long_length;
  if ((form & (LONG_JUDGED | LONG_NONE)) == LONG_JUDGED) {
    size_t at = form & LONG_LISTED ? node.listing.long_names[index] - 1 : e.locator;
    k.text = node.listing.storage.data() + at;
    k.ascii = (form & LONG_ASCII) != 0;
    k.is_dos_name = (form & LONG_DOS_NAME) != 0;
    return k;
  }
  // Its 8.3 name, printable ASCII.
  if ((form & (LONG_JUDGED | LONG_NONE | LONG_ASCII)) == (LONG_JUDGED | LONG_NONE | LONG_ASCII)) {
    k.text = e.name;
    k.ascii = true;
    k.is_dos_name = 1;
    return k;
  }
  return unjudged_long_name(node, index);
}

// Listings up to this long are scanned for a subdirectory's long name rather than indexed, as
// for DOS names: a walk looks up each subdirectory once.
constexpr size_t kScannedEntries = 64;

// The subdirectory of NODE named COMPONENT: its long name byte for byte first, then its long
// name or its alias with case ignored. -1 when there is none.
long find_subdirectory(Node &node, std::string_view component) {
  const std::vector<Entry> &entries = node.listing.entries;
  auto is_directory = [&](const Entry &e) {
    return (e.attributes & (DIRECTORY | VOLUME)) == DIRECTORY && !is_dot_name(e.name);
  };
  // An 8.3 name converted to UTF-8 is found the slow way only, as by the index.
  const std::string &converted = node.converted_names;
  auto is_converted = [&](const KnownLongName &k) {
    return k.text >= converted.data() && k.text < converted.data() + converted.size();
  };
  if (entries.size() <= kScannedEntries && !node.long_indexed) {
    for (size_t i = 0; i < entries.size(); i++) {
      if (!is_directory(entries[i])) continue;
      KnownLongName k = long_name_at(node, i);
      if (k.length == component.size() && memcmp(k.text, component.data(), k.length) == 0 &&
          !is_converted(k))
        return long(i);
    }
  } else {
    if (!node.long_indexed) {
      node.long_indexed = true;
      for (size_t i = 0; i < entries.size(); i++) {
        if (!is_directory(entries[i])) continue;
        KnownLongName k = long_name_at(node, i);
        if (is_converted(k)) continue;
        node.long_subdirectories.emplace(std::string_view(k.text, k.length), uint32_t(i));
      }
    }
    if (auto it = node.long_subdirectories.find(component); it != node.long_subdirectories.end())
      return long(it->second);
  }
  std::string scratch;
  for (size_t i = 0; i < entries.size(); i++) {
    if (!is_directory(entries[i])) continue;
    KnownLongName k = long_name_at(node, i);
    if (same_long_name(std::string_view(k.text, k.length), component)) return long(i);
    if (same_long_name(dos_name_utf8(entries[i].name, scratch), component)) return long(i);
  }
  return -1;
}

// Steps from NODE into COMPONENT: DOS_OK with NODE moved, or an error.
uint16_t step(NodePtr &node, std::string_view component) {
  if (component == ".") return DOS_OK;
  if (component == "..") {
    if (node->parent) node = node->parent;
    return DOS_OK;
  }
  if (uint16_t error = node->ensure_listed(); error != DOS_OK) return error;
  std::string_view asked = component;
  // A name as it stands first: a host folder's names may end in a dot or a blank, or hold '?'
  // and '*', and the walk names them so. Then as Windows reads a component, without its
  // trailing dots and blanks. Wildcards are compared as characters, so they match nothing else.
  long index = find_subdirectory(*node, component);
  if (index < 0) {
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
      component.remove_suffix(1);
    if (!component.empty()) index = find_subdirectory(*node, component);
  }
  if (index < 0) return DOS_PATH_NOT_FOUND;
  // As with DOS names: a later subdirectory of the long name the last find gave cannot be
  // reached by that name, which leads to the first; it is refused, not entered as the first.
  if (Node::found_a_later_twin(*node, uint32_t(index), [&](size_t last) {
        KnownLongName k = long_name_at(*node, last);
        return std::string_view(k.text, k.length) == asked;
      }))
    return REPEATED_DIRECTORY;
  NodePtr next;
  uint16_t error = Node::open_child_at(node, uint32_t(index), next, std::string::npos);
  if (error != DOS_OK) return error;
  node = std::move(next);
  return DOS_OK;
}

struct LongSearch {
  NodePtr node;
  std::shared_ptr<const LongPattern> pattern;
  uint8_t mask = 0;
  uint8_t required = 0;  // attributes an entry must have
  size_t position = 0;
  bool live = false;
  // Which entries MASK and REQUIRED let through, by the four attribute bits the mask rule reads
  // (hidden, system, label, directory), one bit each; OTHER_REQUIRED: required bits beyond them.
  uint16_t allowed = 0;
  uint8_t other_required = 0;
  // An ASCII pattern without a closing ".*" whose two ends are compared as words: an ASCII
  // name of QUICK_LEAST bytes or more is settled by them in place, a match when QUICK_WHOLE
  // (nothing between the ends), with no call.
  bool quick = false;
  bool quick_whole = false;
  size_t quick_least = 0;
};

constexpr uint8_t kRuleBits = HIDDEN | SYSTEM | VOLUME | DIRECTORY;

// ALLOWED of a search with MASK and REQUIRED: the mask's, less the settings that lack a
// required bit among the rule's four.
uint16_t allowed_with(uint8_t mask, uint8_t required) {
  // The settings that have each of the four bits.
  static constexpr uint16_t having[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};
  uint16_t allowed = allowed_by(mask);
  if ((required & kRuleBits) != 0)
    for (unsigned b = 0; b < 4; b++)
      if ((required >> (b + 1) & 1) != 0) allowed &= having[b];
  return allowed;
}

inline bool lets_through(const LongSearch &search, uint8_t attributes) {
  return (search.allowed >> ((attributes >> 1) & 15) & 1) != 0 &&
         (attributes & search.other_required) == search.other_required;
}

// Whether NAME, an ASCII name of SEARCH.QUICK_LEAST bytes or more, fails SEARCH's pattern at
// either end: the word test of the pattern's matcher, put in place.
inline __attribute__((always_inline)) bool quick_mismatch(const LongSearch &search,
                                                          std::string_view name) {
  const StarRuns<char> &runs = search.pattern->bytes;
  uint64_t first, last;
  memcpy(&first, name.data(), 8);
  memcpy(&last, name.data() + name.size() - 8, 8);
  return (first & runs.head_mask) != runs.head_value || (last & runs.tail_mask) != runs.tail_value;
}

std::vector<LongSearch> long_searches;
std::vector<uint16_t> free_handles;

// LENGTH bytes from FROM to TO. A name of 4 to 32 bytes (most are) goes as two loads and two
// stores that overlap in the middle, none past either end: a call for every entry found cost
// more than the copy.
inline __attribute__((always_inline)) void copy_name(uint8_t *to, const char *from, size_t length) {
  auto pair = [&](auto word) {
    decltype(word) head, tail;
    memcpy(&head, from, sizeof word);
    memcpy(&tail, from + length - sizeof word, sizeof word);
    memcpy(to, &head, sizeof word);
    memcpy(to + length - sizeof word, &tail, sizeof word);
  };
  if (length >= 8 && length <= 16) {
    pair(uint64_t());
  } else if (length > 16 && length <= 32) {
#if defined(__SSE2__)
    pair(__m128i());
#else
    memcpy(to, from, length);
#endif
  } else if (length >= 4 && length < 8) {
    pair(uint32_t());
  } else {
    memcpy(to, from, length);
  }
}

// The record of entry INDEX, whose long name is NAME; the entry is the last one found. Noted
// here, where its place is at hand, rather than in the search's loop, short of registers.
void fill(const Node &node, size_t index, std::string_view name, LONGFINDDATA &record) {
  const Entry &e = node.listing.entries[index];
  last_entry_found = &e;
  memset(&record, 0, offsetof(LONGFINDDATA, LONGNAME));
  record.ATTRIBUTES = e.attributes;
  record.WRITETIME[0] = uint32_t(e.time) | uint32_t(e.date) << 16;
  record.SIZELOW = e.size;
  size_t length = name.size() < LONGNAMEBYTES ? name.size() : LONGNAMEBYTES - 1;
  copy_name(record.LONGNAME, name.data(), length);
  record.LONGNAME[length] = 0;
  memcpy(record.SHORTNAME, e.name, sizeof e.name);
  record.SHORTNAME[sizeof record.SHORTNAME - 1] = 0;
}

void fill(const Node &node, size_t index, LONGFINDDATA &record) {
  std::string scratch;
  fill(node, index, long_name_of(node, index, scratch), record);
}

// Works out every entry's long name of NODE's listing.
__attribute__((noinline)) std::vector<KnownLongName> &judge_long_names(Node &node) {
  std::vector<KnownLongName> &known = node.known_long_names;
  const std::vector<Entry> &entries = node.listing.entries;
  // Each one made whole and put in place: filled with defaults first, they cost twice.
  known.clear();
  known.reserve(entries.size());
  node.converted_names.clear();
  bool converted = false;
  std::string scratch;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[i];
    KnownLongName k;
    // Judged as it was listed: where it is and what it is are known.
    if ((e.long_form & (LONG_JUDGED | LONG_NONE)) == LONG_JUDGED) {
      size_t at = e.long_form & LONG_LISTED ? node.listing.long_names[i] - 1 : e.locator;
      k.text = node.listing.storage.data() + at;
      k.length = e.long_length;
      k.ascii = (e.long_form & LONG_ASCII) != 0;
      k.is_dos_name = (e.long_form & LONG_DOS_NAME) != 0;
      known.push_back(k);
      continue;
    }
    std::string_view name = node.volume->long_name(node.listing, e);
    if (!name.empty()) {
      k.text = name.data();
      k.length = uint32_t(name.size());
      k.ascii = e.long_form & LONG_JUDGED ? (e.long_form & LONG_ASCII) != 0 : is_ascii(name);
      known.push_back(k);
      continue;
    }
    // No long name: the 8.3 name stands, as it is when it is printable ASCII (most are).
    size_t length;
    k.is_dos_name = 1;
    if (printable_dos_name(e, length)) {
      k.text = e.name;
      k.length = uint32_t(length);
      k.ascii = true;
      known.push_back(k);
      continue;
    }
    // Converted here and kept with the node; pointed at once every one is in.
    scratch.clear();
    cp437_text_to_utf8(e.name, scratch);
    k.ascii = is_ascii(scratch);
    k.length = uint32_t(node.converted_names.size());
    node.converted_names.append(scratch);
    node.converted_names.push_back(0);
    known.push_back(k);
    converted = true;
  }
  if (converted) {
    for (KnownLongName &k : known) {
      if (k.text != nullptr) continue;
      k.text = node.converted_names.data() + k.length;
      k.length = uint32_t(strlen(k.text));
    }
  }
  return known;
}

// Every entry's long name, judged once per listing, for a listing that needs its 8.3 names
// converted: both searches of a directory, its subdirectory lookups and its children's paths
// read them.
inline std::vector<KnownLongName> &known_long_names(Node &node) {
  std::vector<KnownLongName> &known = node.known_long_names;
  return known.size() == node.listing.entries.size() ? known : judge_long_names(node);
}

// The long name of an entry the volume did not judge as it listed it, or judged to have none.
KnownLongName unjudged_long_name(Node &node, size_t index) {
  const Entry &e = node.listing.entries[index];
  KnownLongName k;
  if ((e.long_form & LONG_JUDGED) == 0) {
    std::string_view name = node.volume->long_name(node.listing, e);
    if (!name.empty()) {
      k.text = name.data();
      k.length = uint32_t(name.size());
      k.ascii = is_ascii(name);
      return k;
    }
  }
  // No long name: the 8.3 name stands, as it is when it is printable ASCII (most are).
  size_t length;
  if (printable_dos_name(e, length)) {
    k.text = e.name;
    k.length = uint32_t(length);
    k.ascii = true;
    k.is_dos_name = 1;
    return k;
  }
  return known_long_names(node)[index];
}

// The first entry from FROM on that SEARCH takes, or the listing's size; its record filled.
inline __attribute__((always_inline)) size_t next_match(const LongSearch &search, size_t from,
                                                        LONGFINDDATA &record) {
  Node &node = *search.node;
  const std::vector<Entry> &entries = node.listing.entries;
  const LongPattern &pattern = *search.pattern;
  for (size_t i = from; i < entries.size(); i++) {
    const Entry &e = entries[i];
    if (!lets_through(search, e.attributes)) continue;
    KnownLongName k = long_name_at(node, i);
    std::string_view name(k.text, k.length);
    // Whether it is its 8.3 name is judged when a pattern first needs it: "*" and "*.*" do not.
    if (!pattern.everything) {
      auto matches = [&](std::string_view text, bool ascii) {
        if (search.quick && ascii && text.size() >= search.quick_least)
          return !quick_mismatch(search, text) &&
                 (search.quick_whole || long_pattern_matches(pattern, text, true));
        return long_pattern_matches(pattern, text, ascii);
      };
      if (!matches(name, k.ascii)) {
        if (k.is_dos_name < 0) k.is_dos_name = same_as_dos_name(name, e);
        if (k.is_dos_name != 0) continue;
        // Its 8.3 name, most often printable ASCII and so its own UTF-8.
        size_t length;
        if (printable_dos_name(e, length)) {
          if (!matches(std::string_view(e.name, length), true)) continue;
        } else {
          std::string scratch;
          if (!long_pattern_matches(pattern, dos_name_utf8(e.name, scratch))) continue;
        }
      }
    }
    fill(node, i, name, record);
    return i;
  }
  return entries.size();
}

// The compiled form of COMPONENT: a walk asks for the same two patterns in every directory.
std::shared_ptr<const LongPattern> compiled_pattern(std::string_view component, uint16_t &error) {
  struct Compiled {
    std::string text;
    std::shared_ptr<const LongPattern> pattern;
  };
  static std::vector<Compiled> recent;
  for (const Compiled &c : recent)
    if (c.text == component) {
      error = DOS_OK;
      return c.pattern;
    }
  auto pattern = std::make_shared<LongPattern>();
  error = compile_long_pattern(component, *pattern);
  if (error != DOS_OK) return nullptr;
  if (recent.size() == 4) recent.erase(recent.begin());
  recent.push_back(Compiled{std::string(component), pattern});
  return pattern;
}

}  // namespace

void reset_long_searches() {
  last_entry_found = nullptr;
  long_searches.clear();
  free_handles.clear();
}

size_t long_characters(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (uint8_t(c) & 0xC0) != 0x80;
  return count;
}

std::string_view long_name_of(const Node &node, size_t index, std::string &scratch) {
  const Entry &e = node.listing.entries[index];
  std::string_view name = node.volume->long_name(node.listing, e);
  return name.empty() ? dos_name_utf8(e.name, scratch) : name;
}

const std::string &long_path_of(Node &node) {
  std::string &path = node.long_path;
  if (node.long_path_known) return path;
  // Made in the node's own buffer, which a node taken back keeps.
  path.clear();
  if (node.parent) {
    const std::string &above = long_path_of(*node.parent);
    KnownLongName k = long_name_at(*node.parent, node.index_in_parent);
    path.reserve(above.size() + 1 + k.length);
    path.append(above);
    if (!above.empty()) path += '\\';
    path.append(k.text, k.length);
  }
  node.long_path_known = true;
  return path;
}

uint16_t resolve_long_directory(std::string_view text, uint8_t &drive, NodePtr &out) {
  uint8_t number = current_drive_number();
  if (text.size() >= 2 && text[1] == ':') {
    char letter = text[0] >= 'a' && text[0] <= 'z' ? char(text[0] - 0x20) : text[0];
    if (letter < 'A' || letter > 'Z') return DOS_PATH_NOT_FOUND;
    number = uint8_t(letter - 'A');
    text.remove_prefix(2);
  }
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK)
    return error == drive_refused ? error : uint16_t(DOS_PATH_NOT_FOUND);
  NodePtr node = d->current;
  if (!text.empty() && is_separator(text[0])) {
    // An absolute path goes on from the deepest directory of the current chain that it names
    // byte for byte, as the walk's own paths do: one step down, or none at all.
    std::string_view below = text.substr(1);
    for (;; node = node->parent) {
      const std::string &path = long_path_of(*node);
      if (below.substr(0, path.size()) == path &&
          (below.size() == path.size() || is_separator(below[path.size()]) || path.empty())) {
        text = below.substr(path.size());
        break;
      }
    }
  }
  for (size_t pos = 0; pos < text.size();) {
    size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) end++;
    if (end > pos) {
      if (uint16_t error = step(node, text.substr(pos, end - pos)); error != DOS_OK) return error;
    }
    pos = end + 1;
  }
  // Characters are never more than bytes.
  const std::string &path = long_path_of(*node);
  if (path.size() > longest_long_path && long_characters(path) > longest_long_path)
    return DOS_PATH_NOT_FOUND;
  drive = number;
  out = std::move(node);
  return DOS_OK;
}

uint16_t long_change_directory(const uint8_t *path) {
  std::string_view text(reinterpret_cast<const char *>(path));
  if (text.empty()) return DOS_PATH_NOT_FOUND;
  uint8_t drive;
  NodePtr node;
  if (uint16_t error = resolve_long_directory(text, drive, node); error != DOS_OK) return error;
  return make_current(drive, std::move(node));
}

uint16_t long_get_current_directory(uint8_t drive, uint8_t *area) {
  uint8_t number = drive == 0 ? current_drive_number() : uint8_t(drive - 1);
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK) return error;
  const std::string &path = long_path_of(*d->current);
  if (path.size() >= LONGPATHBYTES) {
    area[0] = 0;
    return DOS_PATH_NOT_FOUND;
  }
  memcpy(area, path.data(), path.size());
  area[path.size()] = 0;
  return DOS_OK;
}

uint16_t long_find_first(const uint8_t *pattern, uint8_t mask, uint8_t required,
                         LONGFINDDATA *record, uint16_t *handle) {
  *handle = 0;
  std::string_view text(reinterpret_cast<const char *>(pattern));
  if (text.empty()) return DOS_FILE_NOT_FOUND;
  size_t split = text.size();
  while (split > 0 && !is_separator(text[split - 1])) split--;
  if (split == 0 && text.size() >= 2 && text[1] == ':') split = 2;
  std::string_view directory = text.substr(0, split);
  std::string_view component = text.substr(split);

  uint8_t drive;
  NodePtr node;
  if (uint16_t error = resolve_long_directory(directory, drive, node); error != DOS_OK)
    return error;

  LongSearch search;
  // "." and ".." name a directory: the answer is that directory's own entry in its parent.
  if (component == "." || component == "..") {
    if (component == ".." && node->parent) node = node->parent;
    if (!node->parent) return DOS_NO_MORE_FILES;
    const Entry &e = node->parent->listing.entries[node->index_in_parent];
    if (!mask_allows(e.attributes, mask) || (e.attributes & required) != required)
      return DOS_NO_MORE_FILES;
    fill(*node->parent, node->index_in_parent, *record);
    // No search holds that listing, which may go as soon as this returns.
    last_entry_found = nullptr;
    if (keeping_found_entries) note_found(node->parent, node->index_in_parent);
    return DOS_OK;
  }
  if (component.empty()) return DOS_NO_MORE_FILES;
  uint16_t refused;
  search.pattern = compiled_pattern(component, refused);
  if (refused != DOS_OK) return refused;
  if (uint16_t error = node->ensure_listed(); error != DOS_OK) return error;
  node->volume->read_ahead(*node->dir, node->listing);
  search.node = std::move(node);
  search.mask = mask;
  search.required = required;
  search.allowed = allowed_with(mask, required);
  search.other_required = uint8_t(required & ~kRuleBits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const LongPattern &compiled = *search.pattern;
  if (compiled.ascii && !compiled.dotless_too && compiled.bytes.words) {
    search.quick = true;
    search.quick_whole = compiled.bytes.middle.empty();
    search.quick_least =
        std::max<size_t>(8, compiled.bytes.head.size() + compiled.bytes.tail.size());
  }
#endif
  size_t found = next_match(search, 0, *record);
  if (found == search.node->listing.entries.size()) return DOS_NO_MORE_FILES;
  if (keeping_found_entries) note_found(search.node, found);

  uint16_t slot;
  if (!free_handles.empty()) {
    slot = free_handles.back();
    free_handles.pop_back();
  } else {
    // Handles are 16 bits; so many searches at once is more than any walk holds.
    if (long_searches.size() >= 0xFFFF) {
      last_entry_found = nullptr;  // no search holds its listing
      return DOS_NO_MORE_FILES;
    }
    slot = uint16_t(long_searches.size());
    long_searches.emplace_back();
  }
  search.position = found + 1;
  search.live = true;
  long_searches[slot] = std::move(search);
  *handle = uint16_t(slot + 1);
  return DOS_OK;
}

uint16_t long_find_next(uint16_t handle, LONGFINDDATA *record) {
  if (handle == 0 || handle > long_searches.size()) return DOS_NO_MORE_FILES;
  LongSearch &s = long_searches[handle - 1];
  if (!s.live) return DOS_NO_MORE_FILES;
  size_t found = next_match(s, s.position, *record);
  if (found >= s.node->listing.entries.size()) {
    last_entry_found = nullptr;
    return DOS_NO_MORE_FILES;
  }
  if (keeping_found_entries) note_found(s.node, found);
  s.position = found + 1;
  return DOS_OK;
}

void long_find_close(uint16_t handle) {
  if (handle == 0 || handle > long_searches.size()) return;
  LongSearch &s = long_searches[handle - 1];
  if (!s.live) return;
  // Its listing may go with it.
  last_entry_found = nullptr;
  s = LongSearch();
  free_handles.push_back(uint16_t(handle - 1));
}

}  // namespace host
