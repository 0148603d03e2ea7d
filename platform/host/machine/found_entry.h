// The entry the last find first or find next gave, kept for the output forms that say more of
// a match than its printed path (its host path, its entry as JSON). Kept only when one of them
// asks, so that a plain search pays nothing for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/machine/open_directory.h"

namespace host {

struct FoundEntry {
  NodePtr node;  // the directory whose listing holds it
  size_t index = 0;
};

// Turns the keeping on (or off).
void keep_found_entries(bool on);
extern bool keeping_found_entries;
void note_found(const NodePtr &node, size_t index);
// The last entry found, or a null node when none was.
const FoundEntry &last_found();

// Where an entry lies on the host: a folder drive's entry by its host path; an image drive's by
// the image file (with the file system's offset in it, when not 0) and the path inside it.
struct HostPlace {
  bool image = false;
  std::string host_path;   // folders: the host path of the entry
  std::string image_file;  // images: the image as the drive names it
  uint64_t offset = 0;     // images: where the file system begins in the image
  std::string inner_path;  // images: "/DIR/NAME", forward slashes, UTF-8
  char drive = 0;          // the drive letter
};
// The place of FOUND; with LONG_NAMES the path inside an image is made of long names. False
// when its drive is no longer known.
bool host_place(const FoundEntry &found, bool long_names, HostPlace &out);

}  // namespace host
