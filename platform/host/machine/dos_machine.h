// The state of the DOS machine the host layer plays: the drive table, each drive's open
// directories and current directory. The service functions of platform.h work on it; tests
// set it up directly through start_drives.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host/names/name_table.h"
#include "platform/host/names/text.h"
#include "platform/host/volumes/volume.h"

namespace host {

// An open directory of a drive, and its listing once read. A drive's current directory holds
// its chain of parents, a search holds the directory it lists; one that neither reaches is
// closed and its listing freed.
struct Node {
  std::shared_ptr<Node> parent;  // null for the root
  Volume *volume = nullptr;
  std::shared_ptr<Directory> dir;
  uint32_t index_in_parent = 0;  // its own entry in the parent's listing
  std::string path;              // below the root in DOS form: "A\B", "" for the root

  bool listed = false;
  uint16_t list_error = DOS_OK;
  Listing listing;
  bool indexed = false;
  NameTable subdirectories;  // directory names -> entry index, built on the first lookup
  std::unordered_map<uint32_t, std::weak_ptr<Node>> open_children;  // by entry index

  ~Node();
  // Reads the listing once: DOS_OK or the volume's error.
  uint16_t ensure_listed();
  // The subdirectory NAME (a DOS name, upper case), opened: DOS_OK and OUT set, or an error.
  static uint16_t open_child(const std::shared_ptr<Node> &self, std::string_view name,
                             std::shared_ptr<Node> &out);
};
using NodePtr = std::shared_ptr<Node>;

struct Drive {
  enum class Kind : uint8_t { unmapped, folder, image, broken };
  Kind kind = Kind::unmapped;
  std::string source;   // the host path
  int partition = 0;    // images: which one
  std::string problem;  // broken: why it cannot be a drive
  bool opened = false;
  std::unique_ptr<Volume> volume;
  NodePtr root, current;
};

// Builds the drive table from ENVIRONMENT (entries "DIRSCAN_DRIVE_<letter>=<path>", ended by a
// null) and sets the start drive and directory from HOST_CWD. Replaces any earlier table and
// forgets every search.
void start_drives(const char *const *environment, const std::string &host_cwd);

// Drive NUMBER (0 = A:) opened and ready, or null when that letter is not mapped. A drive
// whose volume cannot be opened ends the program here, with a message naming it.
Drive *usable_drive(uint8_t number);
uint8_t current_drive_number();
void set_current_drive(uint8_t number);

// Resolves the DOS path TEXT (CP437, a "d:" prefix allowed) to a directory; nothing after the
// prefix means the drive's current directory.
// DOS_OK with DRIVE and OUT set, or a DOS error number.
uint16_t resolve_directory(std::string_view text, uint8_t &drive, NodePtr &out);

// Forgets every search (a new drive table invalidates them).
void reset_searches();

}  // namespace host
