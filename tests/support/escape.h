// Bytes shown so that every one is visible, for failure messages and fingerprints.
#pragma once
#include <string>

namespace support {

// Every control byte and every byte above 7Eh as \r, \n or \xNN; so too each byte of ALSO (a
// fingerprint passes " \\", so that no two names can show alike). Otherwise a backslash stays
// as it is, since DOS paths are full of them.
std::string escape_bytes(const std::string &bytes, const char *also = "");

// The same, one output line to a line, each indented, "(nothing)" for no bytes at all: for
// failure messages that set actual and expected output side by side.
std::string escape_lines(const std::string &bytes);

}  // namespace support
