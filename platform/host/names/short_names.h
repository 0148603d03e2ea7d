// DOS names for the entries of a host folder: every name of one directory in, every DOS name
// out, so the same directory gives the same names on every machine and no two entries share one.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace host {

struct ShortName {
  char name[13];  // "NAME.EXT" in code page 437, ASCIIZ
  bool alias;     // true when the name is made up (BASE~N.EXT) rather than the entry's own
};

// NAMES are the host names (UTF-8 bytes) of one directory, in any order, each at most once;
// OUT receives their DOS names in the same order. ORDER, when given, receives the indices of
// NAMES sorted bytewise by DOS name, which comes cheaply out of the work done here.
void make_short_names(const std::vector<std::string_view> &names, std::vector<ShortName> &out,
                      std::vector<uint32_t> *order = nullptr);

// True when NAME (code page 437, already upper case) is a valid DOS name as it stands.
bool is_valid_short_name(std::string_view name);

}  // namespace host
