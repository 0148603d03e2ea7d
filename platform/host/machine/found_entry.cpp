// The last entry found and where it lies on the host.
#include "platform/host/machine/found_entry.h"

#include <vector>

#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/long_names.h"
#include "platform/host/names/code_page.h"

namespace host {

namespace {

FoundEntry found;

// The name the host knows entry INDEX of NODE by: a folder's host name, an image's long name
// (with LONG_NAMES) or 8.3 name, in UTF-8.
std::string host_name(const Node &node, size_t index, bool folder, bool long_names) {
  const Listing &listing = node.listing;
  const Entry &e = listing.entries[index];
  if (folder) {
    if (e.locator < listing.storage.size()) return listing.storage.data() + e.locator;
    return e.name;  // "." and ".."
  }
  std::string scratch;
  if (long_names) return std::string(long_name_of(node, index, scratch));
  cp437_text_to_utf8(e.name, scratch);
  return scratch;
}

}  // namespace

bool keeping_found_entries = false;

void keep_found_entries(bool on) {
  keeping_found_entries = on;
  found = FoundEntry();
}

void note_found(const NodePtr &node, size_t index) {
  found.node = node;
  found.index = index;
}

const FoundEntry &last_found() { return found; }

bool host_place(const FoundEntry &entry, bool long_names, HostPlace &out) {
  if (!entry.node) return false;
  int number = drive_of_volume(entry.node->volume);
  if (number < 0) return false;
  const Drive &drive = drive_entry(uint8_t(number));
  bool folder = drive.kind == Drive::Kind::folder;
  std::vector<std::string> parts;
  parts.push_back(host_name(*entry.node, entry.index, folder, long_names));
  for (const Node *n = entry.node.get(); n->parent; n = n->parent.get())
    parts.push_back(host_name(*n->parent, n->index_in_parent, folder, long_names));
  std::string inner;
  for (size_t k = parts.size(); k-- > 0;) inner += "/" + parts[k];
  out = HostPlace();
  out.drive = char('A' + number);
  out.image = !folder;
  if (folder) {
    std::string root = drive.source;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    out.host_path = root == "/" ? inner : root + inner;
  } else {
    out.image_file = drive.source;
    out.offset = entry.node->volume->file_system_offset();
    out.inner_path = inner;
  }
  return true;
}

}  // namespace host
