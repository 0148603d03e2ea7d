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

bool forbidden(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return strchr(" \"*+,/:;<=>?[\\]|", c) != nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

struct Candidate {
  std::string form;  // code page 437, upper case, a single trailing dot dropped
  bool exact;        // every character had its place in the code page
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
std::string make_alias(const std::string &form, NameTable &taken, NameTable &next) {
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
  for (size_t i = 0; i < count; i++) {
    Candidate &c = candidates[i];
    c.exact = utf8_to_cp437(names[i], c.form);
    if (!c.form.empty() && c.form.back() == '.') c.form.pop_back();
    for (char &ch : c.form) ch = upper(ch);
  }

  // Pass 1: a valid name keeps itself; when two host names make the same one, the bytewise
  // smaller host name has it.
  NameTable taken;
  taken.reserve(count);
  NameTable holder;
  holder.reserve(count);
  std::vector<uint32_t> pending;
  for (size_t i = 0; i < count; i++) {
    Candidate &c = candidates[i];
    if (!c.exact || !is_valid_short_name(c.form)) {
      pending.push_back(uint32_t(i));
      continue;
    }
    if (holder.insert(c.form, uint32_t(i))) continue;
    uint32_t other = *holder.find(c.form);
    if (names[i] < names[other]) {
      holder.assign(c.form, uint32_t(i));
      pending.push_back(other);
    } else {
      pending.push_back(uint32_t(i));
    }
  }
  for (size_t i = 0; i < count; i++) {
    const uint32_t *h = holder.find(candidates[i].form);
    if (h != nullptr && *h == i) {
      set_name(out[i], candidates[i].form, false);
      taken.insert(candidates[i].form, 0);
    }
  }

  // Pass 2: every other name, in bytewise order of the host names.
  std::sort(pending.begin(), pending.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  NameTable next;
  for (uint32_t i : pending) set_name(out[i], make_alias(candidates[i].form, taken, next), true);
}

}  // namespace host
