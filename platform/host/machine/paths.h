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

}  // namespace host
