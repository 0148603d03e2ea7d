// The DOS command tail rebuilt from a Linux argument vector.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The longest tail the program segment prefix holds (127 bytes with the closing CR).
constexpr size_t longest_command_tail = 126;

// In long-name mode the tail stays UTF-8 and may be longer: a drive, a path of 259 characters
// and a name of 255, each character up to four bytes, quotes and blanks around them.
constexpr size_t longest_long_command_tail = 4096;

// Joins ARGUMENTS (UTF-8) into a DOS command tail in code page 437 (UTF-8 with LONG_NAMES): one
// blank between them, an argument that holds a blank or a tab, or is empty, in double quotes
// (single quotes when it holds a double quote). With LONG_NAMES, double quotes around a whole
// argument or whole parts of it between backslashes are dropped first, as a Windows command
// line drops them. False when the tail would be longer than longest_command_tail
// (longest_long_command_tail), or when the first argument holds blanks and both kinds of quote
// (no quoting carries it), with WHY set when given.
bool build_command_tail(const std::vector<std::string_view> &arguments, std::string &tail,
                        bool long_names = false, std::string *why = nullptr);

}  // namespace host
