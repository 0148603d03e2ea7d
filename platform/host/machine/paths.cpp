// DOS paths on the host drives. A path is first made whole as text (".", "..", 8.3 cutting,
// upper case), then walked from the deepest directory of the drive's current chain that it
// shares, so stepping one level down from the current directory costs a single lookup.
#include "platform/host/machine/paths.h"

#include <cstring>

#include "platform/host/machine/drive_table.h"
#include "platform/host/names/text.h"

namespace host {

namespace {

// Adds COMPONENT, as DOS would look it up, to TARGET: DOS_OK or an error.
uint16_t add_component(std::string_view component, std::string &target) {
  if (component == ".") return DOS_OK;
  if (component == "..") {
    // Never above the root.
    size_t cut = target.rfind('\\');
    target.erase(cut == std::string::npos ? 0 : cut);
    return DOS_OK;
  }
  if (component.find_first_of("?*") != std::string_view::npos) return DOS_PATH_NOT_FOUND;
  if (component.back() == '.') {
    component.remove_suffix(1);
    if (component.empty() || component.back() == '.') return DOS_FILE_NOT_FOUND;
  }
  // Cut to 8.3 as DOS does: ABCDEFGHIJ.TEXT is ABCDEFGH.TEX.
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (base.size() > 8) base = base.substr(0, 8);
  if (ext.size() > 3) ext = ext.substr(0, 3);
  char name[13];
  size_t length = 0;
  for (char c : base) name[length++] = ascii_upper(c);
  if (dot != std::string_view::npos) {
    name[length++] = '.';
    for (char c : ext) name[length++] = ascii_upper(c);
  }
  if (!target.empty()) target += '\\';
  target.append(name, length);
  return DOS_OK;
}

// Whether REST, a path after its leading separator, reads already as add_component would write
// it: components between single backslashes, each in upper case and within 8.3, with no
// wildcard and no dot first or last. The walk names every folder so, by its absolute path.
bool canonical(std::string_view rest) {
  // The bytes add_component would change or refuse: wildcards, the other separator, small
  // letters.
  static constexpr auto refused = [] {
    struct Table {
      bool at[256] = {};
    } table;
    for (int c = 'a'; c <= 'z'; c++) table.at[c] = true;
    table.at[uint8_t('?')] = table.at[uint8_t('*')] = table.at[uint8_t('/')] = true;
    return table;
  }();
  const char *at = rest.data(), *end = at + rest.size();
  while (at < end) {
    const char *start = at, *dot = nullptr;
    for (; at < end && *at != '\\'; at++) {
      if (refused.at[uint8_t(*at)]) return false;
      if (*at == '.' && dot == nullptr) dot = at;
    }
    size_t length = size_t(at - start);
    if (length == 0 || *start == '.' || at[-1] == '.') return false;
    size_t base = dot != nullptr ? size_t(dot - start) : length;
    if (base > 8 || length - base > 4) return false;  // the dot and three after it
    if (at < end && ++at == end) return false;        // a closing backslash
  }
  return true;
}

// Whether NODE's path is canonical, judged once per node from its parent's judgement and its
// own last component.
bool canonical_path(Node &node) {
  if (node.path_canonical < 0) {
    bool yes;
    if (!node.parent) {
      yes = canonical(node.path);
    } else {
      size_t cut = node.parent->path.size() + (node.parent->path.empty() ? 0 : 1);
      yes = canonical_path(*node.parent) && node.path.size() > cut &&
            canonical(std::string_view(node.path).substr(cut));
    }
    node.path_canonical = yes ? 1 : 0;
  }
  return node.path_canonical == 1;
}

// Whether directory path PREFIX is PATH or one of its parents.
bool leads_to(std::string_view prefix, std::string_view path) {
  if (prefix.empty()) return true;
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '\\');
}

}  // namespace

uint16_t resolve_directory(std::string_view text, uint8_t &drive, NodePtr &out) {
  uint8_t number = current_drive_number();
  if (has_drive_prefix(text)) {
    char letter = ascii_upper(text[0]);
    if (letter < 'A' || letter > 'Z') return DOS_PATH_NOT_FOUND;
    number = uint8_t(letter - 'A');
    text.remove_prefix(2);
  }
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK)
    return error == drive_refused ? error : uint16_t(DOS_PATH_NOT_FOUND);
  if (text.size() > longest_dos_path) return DOS_PATH_NOT_FOUND;

  // The current directory itself (a search there names no directory).
  if (text.empty()) {
    if (d->current->path.size() > longest_dos_path) return DOS_PATH_NOT_FOUND;
    drive = number;
    out = d->current;
    return DOS_OK;
  }

  // The two steps a walk takes, by canonical absolute path: back to the current directory or
  // one of its parents, and down into a subdirectory of the current directory. Both are
  // answered from the current chain, without a look at any other part of the path.
  if (text[0] == '\\') {
    std::string_view rest = text.substr(1);
    for (const NodePtr *up = &d->current; *up; up = &(*up)->parent) {
      Node &node = **up;
      if (node.path.size() < rest.size()) break;  // parents only get shorter
      if (node.path.size() == rest.size() &&
          memcmp(node.path.data(), rest.data(), rest.size()) == 0) {
        if (!canonical_path(node)) break;
        drive = number;
        out = *up;
        return DOS_OK;
      }
    }
    Node &here = *d->current;
    size_t known = here.path.size();
    std::string_view name = rest;
    if (known == 0 || (rest.size() > known + 1 && rest[known] == '\\' &&
                       memcmp(rest.data(), here.path.data(), known) == 0)) {
      if (known != 0) name.remove_prefix(known + 1);
      if (!name.empty() && memchr(name.data(), '\\', name.size()) == nullptr && canonical(name) &&
          canonical_path(here)) {
        NodePtr next;
        if (uint16_t error = Node::open_child(d->current, name, next); error != DOS_OK)
          return error;
        // Its path is this canonical one and the canonical name: judged here already, and not
        // again when the walk goes down from it.
        next->path_canonical = 1;
        drive = number;
        out = std::move(next);
        return DOS_OK;
      }
    }
  }

  // Any other canonical absolute path is taken as it stands, and the part of it the current
  // chain already holds is not read again.
  std::string_view target;
  std::string made;
  Node *start = nullptr;
  if (text[0] == '\\') {
    std::string_view rest = text.substr(1);
    Node *near = d->current.get();
    while (!leads_to(near->path, rest)) near = near->parent.get();
    std::string_view tail = rest.substr(near->path.size());
    bool whole = canonical_path(*near);
    if (whole && !near->path.empty() && !tail.empty()) {
      tail.remove_prefix(1);            // the backslash after the known part
      if (tail.empty()) whole = false;  // a closing backslash
    }
    if (whole && canonical(tail)) {
      target = rest;
      start = near;
    }
  }
  if (start == nullptr) {
    // Room for the longest path a component can make.
    made.reserve(longest_dos_path + 16);
    if (!is_separator(text[0])) made = d->current->path;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = pos;
      while (end < text.size() && !is_separator(text[end])) end++;
      if (end > pos) {
        if (uint16_t error = add_component(text.substr(pos, end - pos), made); error != DOS_OK)
          return error;
      }
      pos = end + 1;
    }
    target = made;
  }
  if (target.size() > longest_dos_path) return DOS_PATH_NOT_FOUND;

  NodePtr node = d->current;
  while (node.get() != start && !leads_to(node->path, target)) node = node->parent;
  size_t pos = node->path.size();
  while (pos < target.size()) {
    if (target[pos] == '\\') pos++;
    size_t end = target.find('\\', pos);
    if (end == std::string::npos) end = target.size();
    NodePtr next;
    uint16_t error = Node::open_child(node, std::string_view(target).substr(pos, end - pos), next);
    if (error != DOS_OK) return error;
    node = std::move(next);
    pos = end;
  }
  drive = number;
  out = std::move(node);
  return DOS_OK;
}

uint16_t get_current_directory(uint8_t drive, uint8_t *area) {
  uint8_t number = drive == 0 ? current_drive_number() : uint8_t(drive - 1);
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK) return error;
  const std::string &path = d->current->path;
  // Long-name mode may stand deeper than DOS can name; the area is DOS's own size.
  if (path.size() > host::longest_dos_path) {
    area[0] = 0;
    return DOS_PATH_NOT_FOUND;
  }
  memcpy(area, path.data(), path.size());
  area[path.size()] = 0;
  return DOS_OK;
}

uint16_t change_directory(const uint8_t *path) {
  std::string_view text(reinterpret_cast<const char *>(path));
  if (text.empty()) return DOS_FILE_NOT_FOUND;
  uint8_t drive;
  NodePtr node;
  if (uint16_t error = resolve_directory(text, drive, node); error != DOS_OK) return error;
  return make_current(drive, std::move(node));
}

}  // namespace host
