// The entry the last find first or find next gave, kept for the output forms that say more of
// a match than its printed path (its host path, its entry as JSON). Kept only when one of them
// asks, so that a plain search pays nothing for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/machine/open_directory.h"

namespace host {

struct FoundEntry {
  NodePtr node;  // the directory whose listing holds it
  size_t index = 0;
  bool device = false;  // a device name (NUL, CON): no entry, no node
};

// Turns the keeping on (or off).
void keep_found_entries(bool on);
extern bool keeping_found_entries;
void note_found(const NodePtr &node, size_t index);
// The last find gave a device name.
void note_device_found();
// The last entry found, or a null node when none was.
const FoundEntry &last_found();

// Where an entry lies on the host: a folder drive's entry by its host path; an image drive's by
// the image file (with the file system's offset in it, when not 0) and the path inside it. Kept
// by the caller from one match to the next, so that TEXT is written over, not made anew.
struct HostPlace {
  bool image = false;
  char drive = 0;  // the drive letter
  // Folders: the host path. Images: the image as the drive names it, "@@OFFSET" when the file
  // system does not begin the image, "::" and the path inside ("/DIR/NAME", forward slashes).
  std::string text;
  size_t inner_start = 0;   // images: where the path inside begins in TEXT
  size_t image_length = 0;  // images: the image's own name at the start of TEXT
  uint64_t offset = 0;      // images: where the file system begins in the image
  // Folders: the open directory that holds the entry, for calls relative to it (-1 when there
  // is none), and the entry's own name at the end of TEXT.
  int directory = -1;
  size_t name_start = 0;

  std::string_view image_file() const { return std::string_view(text).substr(0, image_length); }
  std::string_view inner_path() const { return std::string_view(text).substr(inner_start); }
  const char *name() const { return text.c_str() + name_start; }
};
// The place of FOUND; with LONG_NAMES the path inside an image is made of long names. False
// when its drive is no longer known. Each directory's part is made once, from its parent's;
// a match adds only its own name.
bool host_place(const FoundEntry &found, bool long_names, HostPlace &out);
// Appends the text of that place alone (HostPlace's TEXT): false, and nothing appended, when
// its drive is no longer known.
bool append_host_path(const FoundEntry &found, bool long_names, std::string &out);

}  // namespace host
