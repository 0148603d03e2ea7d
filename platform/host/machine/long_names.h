// Long-name mode over the host drives: paths of long names and aliases, and the long name of
// each entry as the long-name services give it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/machine/open_directory.h"
#include "platform/platform.h"

namespace host {

// The longest path below a drive's root in long-name mode, in characters.
constexpr size_t longest_long_path = 259;
// The characters of UTF-8 TEXT, as the long-name path limit counts them.
size_t long_characters(std::string_view text);
// The name of entry INDEX of NODE's listing in long-name mode, UTF-8: its long name, or its 8.3
// name where it has none. SCRATCH may hold the bytes.
std::string_view long_name_of(const Node &node, size_t index, std::string &scratch);
// The long-name path of NODE below its drive's root, components joined by backslashes (kept
// in the node once made).
const std::string &long_path_of(Node &node);
// Resolves the long-name path TEXT (UTF-8, "d:" allowed) to a directory, as
// resolve_directory does for DOS paths.
uint16_t resolve_long_directory(std::string_view text, uint8_t &drive, NodePtr &out);

// The long-name services, as platform.h describes them: DOS_OK, a DOS error number, or
// drive_refused as open_drive gives it.
uint16_t long_change_directory(const uint8_t *path);
uint16_t long_get_current_directory(uint8_t drive, uint8_t *area);
uint16_t long_find_first(const uint8_t *pattern, uint8_t mask, uint8_t required,
                         LONGFINDDATA *record, uint16_t *handle);
uint16_t long_find_next(uint16_t handle, LONGFINDDATA *record);
void long_find_close(uint16_t handle);

}  // namespace host
