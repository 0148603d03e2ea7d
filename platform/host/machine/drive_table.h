// The drive table of the DOS machine the host layer plays: which folder or image each letter
// stands for, each drive's root and current directory, and the current drive. Tests set it up
// directly through start_drives.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/machine/open_directory.h"
#include "platform/host/volumes/volume.h"

namespace host {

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

}  // namespace host
