// DOS paths on the host drives, resolved to open directories.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/host/machine/open_directory.h"

namespace host {

// Resolves the DOS path TEXT (CP437, a "d:" prefix allowed) to a directory; nothing after the
// prefix means the drive's current directory.
// DOS_OK with DRIVE and OUT set, or a DOS error number.
uint16_t resolve_directory(std::string_view text, uint8_t &drive, NodePtr &out);

// The current directory of DRIVE (0 the current drive, 1 = A:) into AREA, without drive or
// leading backslash: DOS_OK, or as open_drive.
uint16_t get_current_directory(uint8_t drive, uint8_t *area);
// Makes the directory PATH names the current directory of its drive: DOS_OK or an error.
uint16_t change_directory(const uint8_t *path);

}  // namespace host
