// Opening a subdirectory by its DOS name: a short listing is scanned, a long one's directory
// names are put in a table on the first lookup, and a child already open is shared rather
// than opened twice.
#include "platform/host/machine/open_directory.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/names/text.h"
#include "platform/host/volumes/kept_blocks.h"

namespace host {

const Entry *last_entry_found = nullptr;

namespace {

// Listings up to this long are scanned for a subdirectory's name rather than indexed: a walk
// looks up every subdirectory once, and a host folder lists its directories first.
constexpr size_t kScannedEntries = 64;

bool is_subdirectory(const Entry &e) {
  return (e.attributes & (DIRECTORY | VOLUME)) == DIRECTORY && !is_dot_name(e.name);
}

// The entry index of the first subdirectory of NODE named NAME, or -1.
long subdirectory_index(Node &node, std::string_view name) {
  const std::vector<Entry> &entries = node.listing.entries;
  if (entries.size() <= kScannedEntries) {
    if (name.size() >= sizeof Entry::name) return -1;
#if defined(__SSE2__)
    // An entry's name and its zero against NAME's, one load and one test an entry: the name
    // lies at the start of the entry, with more of the entry behind it.
    static_assert(offsetof(Entry, name) == 0 && sizeof(Entry) >= 16);
    char wanted[16] = {};
    for (size_t k = 0; k < name.size(); k++) wanted[k] = name[k];
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wanted));
    const unsigned compared = (1u << (name.size() + 1)) - 1;
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry &e = entries[i];
      __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&e));
      unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(have, want)));
      if ((same & compared) == compared && is_subdirectory(e)) return long(i);
    }
#else
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry &e = entries[i];
      if (e.name[name.size()] == 0 && memcmp(e.name, name.data(), name.size()) == 0 &&
          is_subdirectory(e))
        return long(i);
    }
#endif
    return -1;
  }
  if (!node.indexed) {
    size_t count = 0;
    for (const Entry &e : entries) count += (e.attributes & DIRECTORY) != 0;
    node.subdirectories.reserve(count);
    for (size_t i = 0; i < entries.size(); i++)
      if (is_subdirectory(entries[i])) node.subdirectories.insert(entries[i].name, uint32_t(i));
    node.indexed = true;
  }
  const uint32_t *found = node.subdirectories.find(name);
  return found != nullptr ? long(*found) : -1;
}

// A walk opens a folder and lets it go again some 12,000 times in a tree of 200,000 files: the
// nodes it lets go, their listings' buffers and their counts' blocks are kept for the next
// folder instead of going back to the heap. As many as the walk's chain can hold: coming back
// up from the bottom of a deep narrow tree, it lets go of one node per level, and goes as deep
// again in the next branch. A node whose buffers grew past a small folder's size is freed, so
// what is kept stays small.
constexpr size_t kKeptNodes = kKeptBlocks;
constexpr size_t kKeptEntries = 512;
constexpr size_t kKeptBytes = 16 * 1024;

struct KeptNodes {
  Node *nodes[kKeptNodes];
  size_t count;
};

KeptNodes &kept_nodes() {
  static thread_local KeptNodes kept;
  return kept;
}

// Whether NODE's buffers are no bigger than a small folder needs, so keeping it costs little.
bool worth_keeping(const Node &node) {
  return !node.indexed && !node.long_indexed && node.listing.entries.capacity() <= kKeptEntries &&
         node.listing.storage.capacity() <= kKeptBytes &&
         node.listing.long_names.capacity() <= kKeptEntries &&
         node.known_long_names.capacity() <= kKeptEntries &&
         node.converted_names.capacity() <= kKeptBytes && node.open_children.capacity() <= 16;
}

struct NodeRecycler {
  void operator()(Node *node) const;
};

}  // namespace

void NodeRecycler::operator()(Node *node) const {
  if (!worth_keeping(*node)) {
    delete node;
    return;
  }
  // Its parent is let go of last, as that may bring the parent back here too.
  NodePtr parent = node->forget();
  KeptNodes &kept = kept_nodes();
  if (kept.count == kKeptNodes) {
    delete node;
    return;
  }
  kept.nodes[kept.count++] = node;
}

NodePtr Node::forget() {
  leave_parent();
  volume = nullptr;
  dir.reset();
  index_in_parent = 0;
  path.clear();
  path_canonical = -1;
  listed = false;
  list_error = DOS_OK;
  listing.entries.clear();
  listing.storage.clear();
  listing.long_names.clear();
  indexed = false;
  subdirectories.clear();
  open_children.clear();
  long_indexed = false;
  long_path_known = false;
  long_path.clear();
  if (!long_subdirectories.empty()) long_subdirectories.clear();
  known_long_names.clear();
  converted_names.clear();
  host_place_mode = -1;
  inner_start = 0;
  host_place.clear();
  return std::move(parent);
}

NodePtr Node::make() {
  KeptNodes &kept = kept_nodes();
  Node *node = kept.count > 0 ? kept.nodes[--kept.count] : new Node();
  return NodePtr(node, NodeRecycler{}, KeptAllocator<Node>{});
}

Node::~Node() { leave_parent(); }

void Node::leave_parent() {
  if (!parent) return;
  auto &open = parent->open_children;
  for (size_t i = 0; i < open.size(); i++) {
    if (open[i].first == index_in_parent) {
      open[i] = std::move(open.back());
      open.pop_back();
      break;
    }
  }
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
  long found = subdirectory_index(*self, name);
  if (found < 0) return DOS_PATH_NOT_FOUND;
  // A damaged image can list two subdirectories of one name. The walk changes directory by
  // the name a find gave, and the name leads to the first: entering that again for the second
  // would go through the same tree once more, and with repeats on every level the work would
  // grow level by level. The second is refused instead.
  if (found_a_later_twin(*self, uint32_t(found), [&](size_t last) {
        const Entry &e = self->listing.entries[last];
        return name.size() < sizeof e.name && e.name[name.size()] == 0 &&
               memcmp(e.name, name.data(), name.size()) == 0;
      }))
    return REPEATED_DIRECTORY;
  return open_child_at(self, uint32_t(found), out, longest);
}

uint16_t Node::open_child_at(const NodePtr &self, uint32_t index, NodePtr &out, size_t longest) {
  const Listing &listing = self->listing;
  for (auto &[open_index, child] : self->open_children) {
    if (open_index != index) continue;
    if (NodePtr alive = child.lock()) {
      out = alive;
      return DOS_OK;
    }
  }
  const Entry &entry = listing.entries[index];
  size_t name_length = dos_name_length(entry);
  size_t length = self->path.size() + (self->path.empty() ? 0 : 1) + name_length;
  if (length > longest) return DOS_PATH_NOT_FOUND;
  // The volume lists into the new node's kept buffers, or trades them for a listing read
  // ahead (the reader that made it lists into them next): the walk frees no other thread's.
  NodePtr node = Node::make();
  Opened opened(node->listing);
  if (uint16_t error = self->volume->open(*self->dir, listing, entry, opened); error != DOS_OK)
    return error;
  node->parent = self;
  node->volume = self->volume;
  node->dir = std::move(opened.dir);
  node->listed = opened.listed;
  node->index_in_parent = index;
  // Made at its final length in one go: appended piece by piece, it grew twice per folder.
  node->path.resize(length);
  char *path = node->path.data();
  memcpy(path, self->path.data(), self->path.size());
  if (!self->path.empty()) path[self->path.size()] = '\\';
  memcpy(path + length - name_length, entry.name, name_length);
  // One that died without leaving (its destructor runs later) may still hold the index.
  bool replaced = false;
  for (auto &[open_index, child] : self->open_children) {
    if (open_index == index) {
      child = node;
      replaced = true;
      break;
    }
  }
  if (!replaced) self->open_children.emplace_back(index, node);
  out = std::move(node);
  return DOS_OK;
}

}  // namespace host
