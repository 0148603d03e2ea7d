// Runs the dirscan program on image drives as a user would: a clean environment, no standard
// input, and at most one second of processor time, so that a walk that goes round fails its
// test instead of holding it up.
#pragma once
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace fat_test {

struct Drive {
  char letter;
  std::string value;  // what DIRSCAN_DRIVE_<letter> holds: an image, maybe with "@N"
};

// dirscan ARGS with DRIVES mapped; C: is the folder CWD unless DRIVES maps it.
support::RunResult run_dirscan(const std::vector<Drive> &drives,
                               const std::vector<std::string> &args, const std::string &cwd,
                               bool as_nobody = false);

// "" when RESULT is a run that ended by itself within its limits, else what went wrong.
std::string run_problem(const support::RunResult &result);

}  // namespace fat_test
