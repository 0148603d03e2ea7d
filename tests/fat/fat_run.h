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

// The same for the one file specification SPEC, with the option MODE ("--lfn") put before it
// unless MODE is "", from the root folder.
support::RunResult run_dirscan_in_mode(const std::vector<Drive> &drives, const char *mode,
                                       const std::string &spec);

// "" when RESULT is a run that ended by itself within its limits, else what went wrong.
std::string run_problem(const support::RunResult &result);

// The lines of OUT (a walk's, CR LF ended) that name a directory's "." entry and come a second
// time or more: each listing of a directory but the root holds its "." once.
std::vector<std::string> listed_twice(const std::string &out);

}  // namespace fat_test
