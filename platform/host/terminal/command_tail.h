// The DOS command tail rebuilt from a Linux argument vector.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The longest tail the program segment prefix holds (127 bytes with the closing CR).
constexpr size_t longest_command_tail = 126;

// Joins ARGUMENTS (UTF-8) into a DOS command tail in code page 437: one blank between them, an
// argument that holds a blank or a tab, or is empty, in double quotes (single quotes when it
// holds a double quote). False when the tail would be longer than longest_command_tail.
bool build_command_tail(const std::vector<std::string_view> &arguments, std::string &tail);

}  // namespace host
