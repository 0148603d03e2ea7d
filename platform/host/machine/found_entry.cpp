// The last entry found and where it lies on the host.
#include "platform/host/machine/found_entry.h"

#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/long_names.h"
#include "platform/host/names/code_page.h"
#include "platform/host/volumes/host_folder_volume.h"

namespace host {

namespace {

FoundEntry found;

// Appends the name the host knows entry INDEX of NODE by: a folder's host name, an image's long
// name (with LONG_NAMES) or 8.3 name, in UTF-8.
void append_host_name(const Node &node, size_t index, bool folder, bool long_names,
                      std::string &out) {
  const Listing &listing = node.listing;
  const Entry &e = listing.entries[index];
  if (folder) {
    out.append(e.locator < listing.storage.size() ? listing.storage.data() + e.locator
                                                  : e.name);  // "." and ".." have no host name
    return;
  }
  if (long_names) {
    std::string scratch;
    out.append(long_name_of(node, index, scratch));
    return;
  }
  // Most 8.3 names are printable ASCII, the same bytes in UTF-8: those go in whole.
  size_t length = 0;
  while (uint8_t(e.name[length]) >= 0x20 && uint8_t(e.name[length]) < 0x7F) length++;
  if (e.name[length] == 0)
    out.append(e.name, length);
  else
    cp437_text_to_utf8(e.name, out);
}

// The drive VOLUME belongs to, or -1; the last one found is tried first, as every match of a
// search asks for the same.
int drive_number(const Volume *volume) {
  static int last = -1;
  if (last >= 0) {
    const Drive &d = drive_entry(uint8_t(last));
    if (d.opened && d.volume.get() == volume) return last;
  }
  last = drive_of_volume(volume);
  return last;
}

// The place of NODE itself, made from its parent's the first time it is asked for in a mode.
const std::string &node_place(Node &node, const Drive &drive, bool folder, bool long_names) {
  if (node.host_place_mode == int8_t(long_names)) return node.host_place;
  std::string place;
  if (node.parent) {
    Node &parent = *node.parent;
    place = node_place(parent, drive, folder, long_names);
    node.inner_start = parent.inner_start;
    place += '/';
    append_host_name(parent, node.index_in_parent, folder, long_names, place);
  } else if (folder) {
    // The drive's folder as given, without its trailing slashes; "/" gives none at all.
    place = drive.source;
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    if (place == "/") place.clear();
    node.inner_start = 0;
  } else {
    place = drive.source;
    if (uint64_t offset = node.volume->file_system_offset(); offset != 0)
      place += "@@" + std::to_string(offset);
    place += "::";
    node.inner_start = uint32_t(place.size());
  }
  node.host_place = std::move(place);
  node.host_place_mode = int8_t(long_names);
  return node.host_place;
}

// Appends the place of ENTRY to OUT and says where its own name begins: its drive's number,
// or -1 (nothing appended) when the drive is no longer known.
int append_place(const FoundEntry &entry, bool long_names, std::string &out, size_t &name_start) {
  if (!entry.node) return -1;
  int number = drive_number(entry.node->volume);
  if (number < 0) return -1;
  const Drive &drive = drive_entry(uint8_t(number));
  bool folder = drive.kind == Drive::Kind::folder;
  out += node_place(*entry.node, drive, folder, long_names);
  out += '/';
  name_start = out.size();
  append_host_name(*entry.node, entry.index, folder, long_names, out);
  return number;
}

}  // namespace

bool keeping_found_entries = false;

void keep_found_entries(bool on) {
  keeping_found_entries = on;
  found = FoundEntry();
}

void note_found(const NodePtr &node, size_t index) {
  // Most matches are in the directory of the one before: its count is touched only on a change.
  if (found.node != node) found.node = node;
  found.index = index;
  found.device = false;
}

void note_device_found() {
  found.node.reset();
  found.index = 0;
  found.device = true;
}

const FoundEntry &last_found() { return found; }

bool append_host_path(const FoundEntry &entry, bool long_names, std::string &out) {
  size_t name_start;
  return append_place(entry, long_names, out, name_start) >= 0;
}

bool host_place(const FoundEntry &entry, bool long_names, HostPlace &out) {
  out.text.clear();
  int number = append_place(entry, long_names, out.text, out.name_start);
  if (number < 0) return false;
  const Node &node = *entry.node;
  const Drive &drive = drive_entry(uint8_t(number));
  bool folder = drive.kind == Drive::Kind::folder;
  out.drive = char('A' + number);
  out.image = !folder;
  out.inner_start = node.inner_start;
  out.image_length = folder ? 0 : drive.source.size();
  out.offset = folder ? 0 : node.volume->file_system_offset();
  out.directory = folder && node.dir ? folder_descriptor(*node.dir) : -1;
  return true;
}

}  // namespace host
