// What stands above the machine's answers: a drive that cannot be used ends the run.
#pragma once
#include <cstdint>

namespace host {

// RESULT, a machine's answer; when it is drive_refused, the run ends here instead, with
// "dirscan: <drive>: <why>" and status 2.
uint16_t answer(uint16_t result);

}  // namespace host
