// DOS names for the entries of a host folder: every name of one directory in, every DOS name
// out, so the same directory gives the same names on every machine and no two entries share one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/names/name_table.h"

namespace host {

struct ShortName {
  char name[13];  // "NAME.EXT" in code page 437, ASCIIZ
  bool alias;     // true when the name is made up (BASE~N.EXT) rather than the entry's own
};

// A DOS name (up to 12 bytes, as two numbers that order as its bytes do) and its entry's index,
// in 16 bytes: HIGH holds the first 8 bytes, LOW the last 4 above the index, so that records
// order by name, then by index.
struct NamedEntry {
  uint64_t high;
  uint64_t low;
  uint32_t index() const { return uint32_t(low); }
  // The name, zeros after it, into 13 bytes.
  void write_name(char *out) const;
};

// The classes of aliases of one directory: those of one base prefix, width of number and
// extension. An alias's text tells its class (its first dot ends BASE~N, its last '~' before
// that ends BASE, and N has no leading zero), so aliases of two classes never clash and each
// class hands out its numbers in turn: only a kept name holding a '~' can take one first. A
// text cut to 12 bytes would break that (N of 8 digits or more: a folder of ten million
// names); then TAKEN, if set, holds every alias made.
struct AliasClass {
  uint32_t next;   // the number below which all are taken
  uint32_t wider;  // 1 + the place of the class one digit wider (base one byte shorter), or 0
};
struct AliasClasses {
  NameTable index;  // class key -> place in LIST
  std::vector<AliasClass> list;
  NameTable *taken = nullptr;
  // The last class of one digit looked up: names in host order come in runs that share one,
  // which then cost no lookup. A key's bytes are none of them zero, and those past its length
  // are cleared: so two keys are the same when their numbers are, and {0, 0} is none yet.
  uint64_t last_key[2] = {0, 0};
  uint32_t last_place = 0;
};

// The DOS names of one directory, made as its host names come in: each name is judged on
// arrival, so a listing that reads the folder names it in the same pass; the few that need more
// (aliases, collisions) are settled once all are in. One per thread: it keeps its tables from
// one directory to the next.
class ShortNamer {
 public:
  // Host names by index, asked for only by the names that need more than their first look.
  using HostNames = std::string_view (*)(const void *context, uint32_t index);

  // Begins a directory.
  void clear();
  // Entry INDEX (0, 1, 2, ... in turn) has host name NAME (UTF-8 bytes, each name at most
  // once). PADDED: 16 bytes from NAME's start, and 15 past its end, may be read whatever they
  // hold, which lets a name be judged 16 bytes at a time.
  void add(std::string_view name, uint32_t index, bool padded);
  // Names every entry added; HOST_NAMES (with CONTEXT) gives back the name of an index.
  void finish(HostNames host_names, const void *context);
  struct Run {
    const NamedEntry *first;
    size_t count;
    const NamedEntry *begin() const { return first; }
    const NamedEntry *end() const { return first + count; }
  };
  // After finish: one record per entry, in bytewise order of the DOS names.
  Run sorted() const { return sorted_; }
  // After finish: the entries whose DOS name is made up, in no particular order.
  const std::vector<uint32_t> &aliased() const { return pending_; }

 private:
  void keep(uint64_t high, uint64_t low) {
    if (valid_count_ == valid_.size()) grow();
    valid_[valid_count_++] = {high, low};
  }
  void grow();
  // The names that keep themselves: the first VALID_COUNT_, the vector sized ahead so that
  // adding one costs no call.
  std::vector<NamedEntry> valid_;
  size_t valid_count_ = 0;
  bool kept_tilde_ = false;  // whether a name that keeps itself holds a '~'; then aliases may clash
  std::vector<NamedEntry> aliases_, all_;
  Run sorted_{nullptr, 0};
  std::vector<uint32_t> pending_;
  struct Pending {
    uint64_t head, next;  // the name's first 16 bytes as numbers that order as they do
    std::string_view name;
    uint32_t index;
  };
  std::vector<Pending> by_host_name_;
  std::vector<size_t> runs_;
  std::string form_;
  NameTable aliases_taken_;
  AliasClasses classes_;
};

// NAMES are the host names (UTF-8 bytes) of one directory, in any order, each at most once;
// OUT receives their DOS names in the same order. ORDER, when given, receives the indices of
// NAMES sorted bytewise by DOS name.
void make_short_names(const std::vector<std::string_view> &names, std::vector<ShortName> &out,
                      std::vector<uint32_t> *order = nullptr);

// True when NAME (code page 437, already upper case) is a valid DOS name as it stands.
bool is_valid_short_name(std::string_view name);

}  // namespace host
