// DOS names for host folders. Valid 8.3 names keep themselves, first come first served in
// bytewise order of the host names; every other name gets BASE~N.EXT with the smallest free N,
// again in bytewise order, so the result never depends on the order the folder lists them in.
#include "platform/host/short_names.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/code_page.h"
#include "platform/host/name_table.h"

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

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

// A name in code page 437, upper case, a single trailing dot dropped; its bytes lie in one
// shared buffer so that a directory costs no allocation per name.
struct Candidate {
  uint32_t offset;
  uint32_t length;
  bool exact;  // every character had its place in the code page
};

void set_name(ShortName &out, std::string_view name, bool alias) {
  size_t n = std::min(name.size(), sizeof out.name - 1);
  memcpy(out.name, name.data(), n);
  out.name[n] = 0;
  out.alias = alias;
}

size_t digits(uint32_t n) {
  size_t d = 1;
  while (n >= 10) n /= 10, d++;
  return d;
}

// BASE~N.EXT for FORM with the smallest N that no entry holds yet. NEXT remembers, for each
// (base prefix, width of N, extension), the N below which all are taken, so that thousands of
// names sharing a prefix cost no more than one probe each.
std::string make_alias(std::string_view form, NameTable &taken, NameTable &next) {
  std::string s;
  for (char c : form) {
    if (c == ' ') continue;
    if (s.empty() && c == '.') continue;
    s.push_back(forbidden(uint8_t(c)) ? '_' : c);
  }
  size_t first_dot = s.find('.');
  std::string base = s.substr(0, first_dot);
  if (base.empty()) base = "_";
  std::string ext;
  size_t last_dot = s.rfind('.');
  if (last_dot != std::string::npos) ext = s.substr(last_dot + 1, 3);

  uint32_t n = 1;
  for (;;) {
    size_t d = digits(n);
    size_t width = d < 7 ? std::min(base.size(), 7 - d) : 0;
    std::string key = base.substr(0, width);
    key.push_back('\x01');  // never in a name, so no two classes share a key
    key.push_back(char('0' + d));
    key += ext;
    if (const uint32_t *known = next.find(key); known != nullptr && *known > n) {
      n = *known;
      if (digits(n) != d) continue;
    }
    std::string alias = base.substr(0, width) + "~" + std::to_string(n);
    if (!ext.empty()) alias += "." + ext;
    if (taken.insert(alias, 0)) {
      next.assign(key, n + 1);
      return alias;
    }
    n++;
  }
}

}  // namespace

bool is_valid_short_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  }
  for (char c : name)
    if (c != '.' && forbidden(uint8_t(c))) return false;
  return true;
}

void make_short_names(const std::vector<std::string_view> &names, std::vector<ShortName> &out) {
  size_t count = names.size();
  out.assign(count, ShortName{});
  std::vector<Candidate> candidates(count);
  std::string bytes;
  size_t total = 0;
  for (std::string_view name : names) total += name.size();
  bytes.reserve(total);
  for (size_t i = 0; i < count; i++) {
    Candidate &c = candidates[i];
    c.offset = uint32_t(bytes.size());
    c.exact = utf8_to_cp437(names[i], bytes);
    if (bytes.size() > c.offset && bytes.back() == '.') bytes.pop_back();
    c.length = uint32_t(bytes.size() - c.offset);
    for (size_t k = c.offset; k < bytes.size(); k++) bytes[k] = upper(bytes[k]);
  }
  auto form = [&](size_t i) {
    return std::string_view(bytes.data() + candidates[i].offset, candidates[i].length);
  };

  // Pass 1: a valid name keeps itself; when two host names make the same one, the bytewise
  // smaller host name has it.
  NameTable taken;
  taken.reserve(count);
  NameTable holder;
  holder.reserve(count);
  std::vector<uint32_t> pending;
  for (size_t i = 0; i < count; i++) {
    if (!candidates[i].exact || !is_valid_short_name(form(i))) {
      pending.push_back(uint32_t(i));
      continue;
    }
    if (holder.insert(form(i), uint32_t(i))) continue;
    uint32_t other = *holder.find(form(i));
    if (names[i] < names[other]) {
      holder.assign(form(i), uint32_t(i));
      pending.push_back(other);
    } else {
      pending.push_back(uint32_t(i));
    }
  }
  for (size_t i = 0; i < count; i++) {
    if (!candidates[i].exact || candidates[i].length > 12) continue;
    const uint32_t *h = holder.find(form(i));
    if (h != nullptr && *h == i) {
      set_name(out[i], form(i), false);
      taken.insert(form(i), 0);
    }
  }

  // Pass 2: every other name, in bytewise order of the host names.
  std::sort(pending.begin(), pending.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  NameTable next;
  for (uint32_t i : pending) set_name(out[i], make_alias(form(i), taken, next), true);
}

}  // namespace host
