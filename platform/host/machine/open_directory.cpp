// Opening a subdirectory by its DOS name: the parent's directory names are put in a table on
// the first lookup, and a child already open is shared rather than opened twice.
#include "platform/host/machine/open_directory.h"

#include <cstring>

#include "platform/host/names/text.h"

namespace host {

Node::~Node() {
  if (parent) parent->open_children.erase(index_in_parent);
}

uint16_t Node::ensure_listed() {
  if (!listed) {
    list_error = volume->list(*dir, listing);
    listed = true;
  }
  return list_error;
}

uint16_t Node::open_child(const NodePtr &self, std::string_view name, NodePtr &out,
                          size_t longest) {
  if (uint16_t error = self->ensure_listed(); error != DOS_OK) return error;
  const Listing &listing = self->listing;
  if (!self->indexed) {
    size_t count = 0;
    for (const Entry &e : listing.entries) count += (e.attributes & DIRECTORY) != 0;
    self->subdirectories.reserve(count);
    for (size_t i = 0; i < listing.entries.size(); i++) {
      const Entry &e = listing.entries[i];
      if ((e.attributes & (DIRECTORY | VOLUME)) == DIRECTORY && !is_dot_name(e.name))
        self->subdirectories.insert(e.name, uint32_t(i));
    }
    self->indexed = true;
  }
  const uint32_t *found = self->subdirectories.find(name);
  if (found == nullptr) return DOS_PATH_NOT_FOUND;
  uint32_t index = *found;
  if (auto it = self->open_children.find(index); it != self->open_children.end()) {
    if (NodePtr alive = it->second.lock()) {
      out = alive;
      return DOS_OK;
    }
  }
  const Entry &entry = listing.entries[index];
  size_t length = self->path.size() + (self->path.empty() ? 0 : 1) + strlen(entry.name);
  if (length > longest) return DOS_PATH_NOT_FOUND;
  Opened opened;
  if (uint16_t error = self->volume->open(*self->dir, listing, entry, opened); error != DOS_OK)
    return error;
  auto node = std::make_shared<Node>();
  node->parent = self;
  node->volume = self->volume;
  node->dir = std::move(opened.dir);
  if (opened.listed) {
    node->listing = std::move(opened.listing);
    node->listed = true;
  }
  node->index_in_parent = index;
  node->path = self->path;
  if (!node->path.empty()) node->path += '\\';
  node->path += entry.name;
  self->open_children[index] = node;
  out = std::move(node);
  return DOS_OK;
}

}  // namespace host
