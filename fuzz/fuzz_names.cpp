// Random host names and a random pattern through the DOS names of a folder and through DOS
// wildcard matching. The input is split at '/', the one byte no host name can hold: the first
// piece is the pattern, every other piece a host name of one directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/machine/dos_match.h"
#include "platform/host/names/code_page.h"
#include "platform/host/names/short_names.h"
#include "platform/platform.h"

namespace {

void check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

// The name a host name keeps when it needs no alias: code page 437, capitals, one trailing
// dot dropped. Empty when a character has no place in the code page.
std::string own_form(std::string_view host_name) {
  std::string form;
  if (!host::utf8_to_cp437(host_name, form)) return std::string();
  if (!form.empty() && form.back() == '.') form.pop_back();
  for (char &c : form) c = upper(c);
  return form;
}

// Matching as the rule reads, worked out on strings: the pattern's last component splits at
// its one dot into an 8-byte and a 3-byte field, '*' fills the rest of its field with '?', and
// a name splits at its last dot into the same blank-padded fields.
bool reference_compile(std::string_view pattern, std::string &fields) {
  if (pattern.empty() || pattern[0] == ' ') return false;
  size_t dot = pattern.find('.');
  if (dot != std::string_view::npos && pattern.find('.', dot + 1) != std::string_view::npos)
    return false;
  auto field = [](std::string_view part, size_t width) {
    std::string f;
    for (char c : part) {
      if (f.size() == width) break;
      if (c == '*') {
        f.append(width - f.size(), '?');
        break;
      }
      f.push_back(upper(c));
    }
    f.append(width - f.size(), ' ');
    return f;
  };
  fields = field(pattern.substr(0, dot), 8) +
           field(dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1), 3);
  return true;
}

bool reference_matches(const std::string &fields, std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  std::string padded =
      std::string(base.substr(0, 8)) + std::string(8 - std::min<size_t>(8, base.size()), ' ') +
      std::string(ext.substr(0, 3)) + std::string(3 - std::min<size_t>(3, ext.size()), ' ');
  for (size_t i = 0; i < 11; i++)
    if (fields[i] != '?' && fields[i] != padded[i]) return false;
  return true;
}

bool matches(std::string_view pattern, const char *name, bool &compiled) {
  host::Pattern p;
  compiled = host::compile_pattern(pattern, p) == DOS_OK;
  return compiled && host::pattern_matches(p, name);
}

// Every DOS name of the directory is valid 8.3, none is given twice, a name of its own is the
// host name's own form, and the set does not depend on the order the folder lists them in.
void check_names(const std::vector<std::string> &names, std::vector<std::string> &dos_names) {
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<host::ShortName> out;
  host::make_short_names(views, out);
  check(out.size() == names.size(), "one DOS name per host name");

  std::set<std::string> seen;
  std::map<std::string, std::vector<size_t>> by_form;
  for (size_t i = 0; i < names.size(); i++) {
    std::string form = own_form(names[i]);
    if (!form.empty() && host::is_valid_short_name(form)) by_form[form].push_back(i);
  }
  dos_names.clear();
  for (size_t i = 0; i < out.size(); i++) {
    const host::ShortName &s = out[i];
    size_t length = strnlen(s.name, sizeof s.name);
    check(length < sizeof s.name, "the name ends inside its area");
    std::string name(s.name, length);
    check(host::is_valid_short_name(name), "every DOS name is a valid 8.3 name");
    check(seen.insert(name).second, "no two entries share a DOS name");
    std::string form = own_form(names[i]);
    if (!s.alias) {
      check(name == form, "a name of its own is the host name in capitals");
    } else {
      check(name.find('~') != std::string::npos, "an alias holds its ~N");
    }
    dos_names.push_back(std::move(name));
  }
  // A valid form goes to the bytewise smallest host name that has it; only the others are
  // aliased.
  for (const auto &[form, holders] : by_form) {
    size_t smallest = holders[0];
    for (size_t i : holders)
      if (names[i] < names[smallest]) smallest = i;
    check(!out[smallest].alias && dos_names[smallest] == form,
          "the smallest host name keeps its valid name");
  }

  std::vector<std::string_view> reversed(views.rbegin(), views.rend());
  std::vector<host::ShortName> again;
  host::make_short_names(reversed, again);
  for (size_t i = 0; i < out.size(); i++)
    check(strcmp(again[out.size() - 1 - i].name, out[i].name) == 0,
          "the names do not depend on the listing order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  size_t slash = input.find('/');
  std::string_view pattern = input.substr(0, slash);
  std::vector<std::string> names;
  std::set<std::string> unique;
  while (slash != std::string_view::npos) {
    size_t next = input.find('/', slash + 1);
    std::string name(
        input.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1));
    slash = next;
    // A host name holds no zero byte and is never "." or "..".
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.empty() || name == "." || name == ".." || !unique.insert(name).second) continue;
    names.push_back(std::move(name));
  }

  std::vector<std::string> dos_names;
  check_names(names, dos_names);

  // Every entry can be reached by its own name, and by nothing but its own name: typed as a
  // pattern it matches that one entry of the directory.
  std::vector<std::string> listed = dos_names;
  listed.push_back(".");
  listed.push_back("..");
  for (size_t i = 0; i < dos_names.size() && i < 48; i++) {
    host::Pattern own;
    check(host::compile_pattern(dos_names[i], own) == DOS_OK, "a DOS name is a pattern DOS takes");
    size_t hits = 0;
    for (const std::string &other : listed) {
      bool hit = host::pattern_matches(own, other.c_str());
      hits += hit;
      check(hit == (other == dos_names[i]), "a name as a pattern matches only itself");
    }
    check(hits == 1, "a name as a pattern finds its entry");
  }

  // The pattern against every name, and against the raw names cut to an entry's 12 bytes, so
  // that names a volume could hold after damage take part too.
  for (const std::string &n : names) {
    std::string cut = n.substr(0, 12);
    if (cut.find('\0') == std::string::npos) listed.push_back(cut);
  }
  std::string fields;
  bool reference_compiled = reference_compile(pattern, fields);
  host::Pattern compiled;
  check((host::compile_pattern(pattern, compiled) == DOS_OK) == reference_compiled,
        "DOS refuses exactly the empty pattern, a leading blank and two dots");
  std::string blank_padded = std::string(pattern) + " ";
  std::string lower = std::string(pattern);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
  for (const std::string &name : listed) {
    bool hit = reference_compiled && host::pattern_matches(compiled, name.c_str());
    check(hit == (reference_compiled && reference_matches(fields, name)),
          "matching follows the 8+3 field rule");
    if (reference_compiled && name.size() < sizeof host::Entry::name) {
      // The searches match an entry, read 16 bytes at a time, whatever lies after its name.
      host::Entry e;
      memset(&e, name.size() % 2 != 0 ? '.' : ' ', sizeof e);
      memcpy(e.name, name.c_str(), name.size() + 1);
      check(host::pattern_matches(compiled, e) == hit, "an entry matches as its name does");
    }
    bool ok;
    check(matches(blank_padded, name.c_str(), ok) == hit || !reference_compiled,
          "a trailing blank changes nothing");
    check(matches(lower, name.c_str(), ok) == hit, "matching ignores case");
    check(matches("*.*", name.c_str(), ok), "*.* matches every name");
    check(matches("????????.???", name.c_str(), ok), "all '?' matches every name");
  }
  return 0;
}
