// The checks every installed copy of the program must pass, wherever it was put: the version,
// and a small tree searched with the exact bytes and exit status a user gets.
#pragma once
#include <string>

namespace install_test {

void expect_program_works(const std::string &program);

// Whether the install rules take DIRSCAN.COM (DIRSCAN_COM_FILE names it then).
inline bool dos_program_installed() { return DIRSCAN_COM_FILE[0] != 0; }

}  // namespace install_test
