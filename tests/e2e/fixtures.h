// Small named directory trees described as data, and the two ways of making one a drive: a host
// folder or a FAT image built with mkfs.fat and mtools. Each kind expresses an attribute its own
// way; a tree that asks for something a kind cannot express is refused, never half-built.
#pragma once
#include <string>
#include <vector>

namespace e2e {

// The volume kinds a drive letter can stand for, as bits so that a case can name several.
enum Kind : unsigned {
  kFolder = 1u << 0,   // a host folder
  kImage = 1u << 1,    // a FAT12 floppy image, the kind DOSBox mounts as it stands
  kImage16 = 1u << 2,  // a FAT16 image, no partition table
  kImage32 = 1u << 3,  // a FAT32 image, no partition table
  kImages = kImage | kImage16 | kImage32,
  kAllKinds = kFolder | kImages,
};
inline constexpr Kind kEveryKind[] = {kFolder, kImage, kImage16, kImage32};
const char *kind_name(Kind kind);

enum class NodeType {
  kDirectory,
  kFile,
  kSymlink,  // folders only: a symbolic link whose text is Node::target
  kFifo,     // folders only
};

// How an attribute is made: on an image with mattrib, on a folder by its name or its mode.
enum NodeFlag : unsigned {
  kHidden = 1u << 0,    // images only (on a folder a name beginning with a dot is hidden)
  kSystem = 1u << 1,    // images only (on a folder links and FIFOs are system)
  kReadOnly = 1u << 2,  // image: mattrib +r; folder: no write permission for anyone
  kNoAccess = 1u << 3,  // folders only: mode 000, so that an unprivileged user cannot list it
};

struct Node {
  // Below the root, components separated by '/'. On a folder it is the host name; on an image
  // it is the 8.3 name as it is stored, blanks included.
  const char *path = nullptr;
  NodeType type = NodeType::kFile;
  unsigned flags = 0;
  const char *target = nullptr;
};

struct Tree {
  const char *name = nullptr;
  std::vector<Node> nodes = {};
  const char *label = nullptr;  // images only: written with mlabel after every other entry
};

// "" when TREE can be built as KIND, else why not: what each builder checks before it starts.
std::string check_tree(const Tree &tree, Kind kind);

// Builds TREE as a host folder at DIR (which must not exist yet). Returns "" or why it failed.
std::string build_folder(const Tree &tree, const std::string &dir);

// Builds TREE as a FAT image of KIND (one of kImages) in the file IMAGE. Every directory's entries
// are created in the order a host folder lists them (directories, then files, each bytewise by
// name), so that one expected output holds for both kinds. Returns "" or why it failed.
std::string build_image(const Tree &tree, const std::string &image, Kind kind);

}  // namespace e2e
