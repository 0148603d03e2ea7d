// The drive table of the DOS machine the host layer plays: which folder or image each letter
// stands for, each drive's root and current directory, and the current drive. Tests set it up
// directly through start_drives.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Not a DOS error number: the drive is mapped but cannot be used. The program never sees it;
// the service that meets it ends the run with the drive's reason, last_refusal().
constexpr uint16_t drive_refused = 0xFFFF;

// Why the last lookup that gave drive_refused could not use its drive.
struct Refusal {
  std::string subject;  // the drive, "C:"
  std::string why;
};
const Refusal &last_refusal();
// What the last start_drives ignored and the user should hear of: drive variables whose name
// names no drive ("DIRSCAN_DRIVE_DD"), or a small letter beside the capital one.
const std::vector<Refusal> &drive_notices();

// Builds the drive table from ENVIRONMENT (entries "DIRSCAN_DRIVE_<letter>=<path>", ended by a
// null) and sets the start drive and directory from HOST_CWD. Replaces any earlier table and
// forgets every search. DOS_OK, or drive_refused when the start drive cannot be used.
// With LONG_NAMES the start directory may lie deeper than a DOS path reaches.
// GIVEN maps letters (capitals) before the environment, as the command line does.
uint16_t start_drives(const char *const *environment, const std::string &host_cwd,
                      bool long_names = false,
                      const std::vector<std::pair<char, std::string>> &given = {});

// Drive NUMBER (0 = A:), its volume opened when first asked for: DOS_OK and OUT set,
// DOS_INVALID_DRIVE when that letter is not mapped, drive_refused when it cannot be used.
uint16_t open_drive(uint8_t number, Drive *&out);
// Makes NODE, a directory of drive NUMBER, that drive's current directory: DOS_OK, or as
// open_drive.
uint16_t make_current(uint8_t number, NodePtr node);
uint8_t current_drive_number();
// The number of the drive whose volume is VOLUME, or -1; opens nothing.
int drive_of_volume(const Volume *volume);
// Drive NUMBER as the table holds it, opened or not (NUMBER below 26).
const Drive &drive_entry(uint8_t number);
void set_current_drive(uint8_t number);
// Makes drive NUMBER the current one when it can be used: DOS_OK, or as open_drive.
uint16_t select_drive(uint8_t number);

}  // namespace host
