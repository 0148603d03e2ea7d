// Builds the named trees as host folders and as FAT images. Images are made with mtools only,
// except for names holding a blank, which mtools would store as long names: those are created
// under a stand-in byte and patched to the blank in the raw directory slot afterwards.
#include "tests/e2e/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/fat_image.h"
#include "tests/support/files.h"

namespace e2e {

namespace fs = std::filesystem;

const char *kind_name(Kind kind) {
  switch (kind) {
    case kFolder: return "folder";
    case kImage: return "fat12";
    case kImage16: return "fat16";
    case kImage32: return "fat32";
    default: return "kinds";
  }
}

namespace {

// mtools stores a name holding this byte as it stands; it is swapped for the blank afterwards.
constexpr char kBlankStandIn = '$';

std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every node's parent must be a directory of the tree, and no path may come twice.
std::string check_shape(const Tree &tree) {
  std::map<std::string, NodeType> types;
  for (const Node &node : tree.nodes) {
    std::string path = node.path;
    if (path.empty() || path.front() == '/' || path.back() == '/')
      return std::string("bad node path '") + node.path + "'";
    if (!types.emplace(path, node.type).second) return "node '" + path + "' given twice";
  }
  for (const Node &node : tree.nodes) {
    std::string parent = parent_of(node.path);
    if (parent.empty()) continue;
    auto it = types.find(parent);
    if (it == types.end() || it->second != NodeType::kDirectory)
      return "the parent of '" + std::string(node.path) + "' is not a directory of the tree";
  }
  return "";
}

std::string file_content(const Node &node) { return std::string(node.path) + "\r\n"; }

// An 8.3 name as DOS stores it: upper case, 1 to 8 bytes, optionally a dot and 1 to 3 bytes,
// no byte DOS forbids. A blank is allowed (it is patched in), but not first and not with the
// stand-in byte.
bool storable_short_name(const std::string &name) {
  if (name.empty() || name.front() == ' ' || name.front() == '.') return false;
  if (name.find(kBlankStandIn) != std::string::npos) return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext) {
    if (c < 0x20 || (c >= 'a' && c <= 'z') || strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)
      return false;
  }
  return true;
}

std::string stand_in(std::string path) {
  std::replace(path.begin(), path.end(), ' ', kBlankStandIn);
  return path;
}

// KIND's image kind; null for a folder.
const support::ImageKind *image_kind(Kind kind) {
  switch (kind) {
    case kImage: return &support::kFat12;
    case kImage16: return &support::kFat16;
    case kImage32: return &support::kFat32;
    default: return nullptr;
  }
}

}  // namespace

std::string check_tree(const Tree &tree, Kind kind) {
  if (std::string why = check_shape(tree); !why.empty()) return why;
  if (kind == kFolder) {
    if (tree.label != nullptr) return "a host folder has no volume label";
    for (const Node &node : tree.nodes) {
      if ((node.flags & (kHidden | kSystem)) != 0)
        return std::string("'") + node.path +
               "': a folder makes hidden and system entries by name and kind, not by flag";
    }
    return "";
  }
  if ((kind & kImages) == 0 || (kind & (kind - 1)) != 0) return "not one volume kind";
  for (const Node &node : tree.nodes) {
    if (node.type == NodeType::kSymlink || node.type == NodeType::kFifo)
      return std::string("'") + node.path + "': a FAT image holds no links or FIFOs";
    if ((node.flags & kNoAccess) != 0)
      return std::string("'") + node.path + "': a FAT image has no permissions";
    if (!storable_short_name(leaf_of(node.path)))
      return std::string("'") + node.path + "' is not a name a FAT image stores as it stands";
  }
  return "";
}

std::string build_folder(const Tree &tree, const std::string &dir) {
  if (std::string why = check_tree(tree, kFolder); !why.empty()) return why;
  if (mkdir(dir.c_str(), 0755) != 0) return "mkdir " + dir + ": " + strerror(errno);
  for (const Node &node : tree.nodes) {
    std::string host = dir + "/" + node.path;
    switch (node.type) {
      case NodeType::kDirectory:
        if (mkdir(host.c_str(), 0755) != 0) return "mkdir " + host + ": " + strerror(errno);
        break;
      case NodeType::kFile: try { support::make_file(host, file_content(node));
        } catch (const std::exception &e) {
          return e.what();
        }
        break;
      case NodeType::kSymlink:
        if (node.target == nullptr) return "link '" + host + "' has no target";
        if (symlink(node.target, host.c_str()) != 0)
          return "symlink " + host + ": " + strerror(errno);
        break;
      case NodeType::kFifo:
        if (mkfifo(host.c_str(), 0644) != 0) return "mkfifo " + host + ": " + strerror(errno);
        break;
    }
  }
  // Modes last and deepest first, so that nothing above is locked before its content exists.
  std::vector<const Node *> ordered;
  for (const Node &node : tree.nodes) ordered.push_back(&node);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Node *a, const Node *b) { return strlen(a->path) > strlen(b->path); });
  for (const Node *node : ordered) {
    if ((node->flags & (kReadOnly | kNoAccess)) == 0) continue;
    bool is_dir = node->type == NodeType::kDirectory;
    mode_t mode = (node->flags & kNoAccess) != 0 ? 0 : is_dir ? 0555 : 0444;
    std::string host = dir + "/" + node->path;
    if (chmod(host.c_str(), mode) != 0) return "chmod " + host + ": " + strerror(errno);
  }
  return "";
}

std::string build_image(const Tree &tree, const std::string &image, Kind kind) {
  if (std::string why = check_tree(tree, kind); !why.empty()) return why;
  const support::ImageKind *image_kind_ = image_kind(kind);
  if (image_kind_ == nullptr) return std::string("not an image kind: ") + kind_name(kind);
  // Each directory's children: directories first, then files, each bytewise by name.
  std::map<std::string, std::vector<const Node *>> children;
  for (const Node &node : tree.nodes) children[parent_of(node.path)].push_back(&node);
  for (auto &[parent, list] : children) {
    std::sort(list.begin(), list.end(), [](const Node *a, const Node *b) {
      bool a_dir = a->type == NodeType::kDirectory, b_dir = b->type == NodeType::kDirectory;
      if (a_dir != b_dir) return a_dir;
      return leaf_of(a->path) < leaf_of(b->path);
    });
  }
  try {
    support::FatImage fat(image);
    fat.format(*image_kind_);
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
      std::string dir = pending.front();
      pending.erase(pending.begin());
      for (const Node *node : children[dir]) {
        if (node->type == NodeType::kDirectory) {
          fat.mkdir(stand_in(node->path));
          pending.push_back(node->path);
        } else {
          fat.put(stand_in(node->path), file_content(*node));
        }
      }
    }
    for (const Node &node : tree.nodes) {
      std::string flags;
      if ((node.flags & kHidden) != 0) flags += " +h";
      if ((node.flags & kSystem) != 0) flags += " +s";
      if ((node.flags & kReadOnly) != 0) flags += " +r";
      if (!flags.empty()) fat.attrib(flags, stand_in(node.path));
    }
    if (tree.label != nullptr) fat.label(tree.label);

    // Names with a blank: every slot that holds the stand-in form gets the blank back.
    for (const Node &node : tree.nodes) {
      std::string leaf = leaf_of(node.path);
      if (leaf.find(' ') == std::string::npos) continue;
      const std::string from = support::slot_name(stand_in(leaf)), to = support::slot_name(leaf);
      for (int n = 0;; n++) {
        uint64_t slot;
        try {
          slot = fat.find_slot(from);
        } catch (const std::exception &) {
          if (n == 0) return "no directory slot for '" + std::string(node.path) + "' to patch";
          break;
        }
        support::patch(image, slot, to);
      }
    }
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

}  // namespace e2e
