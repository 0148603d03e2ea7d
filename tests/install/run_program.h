// Running a program as a user runs it from a shell. The runner itself is the tests' one; this
// only gives it the caller's environment.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace install_test {

using support::make_file;
using support::read_file;

// What came back from a run: both outputs, the exit status, and why a run went wrong.
using Outcome = support::RunResult;

// Runs ARGV (ARGV[0] searched on PATH) in CWD, or in this process's folder when CWD is empty,
// with standard input from /dev/null and a deadline of two minutes. The environment is this
// process's without any DIRSCAN_DRIVE_ variable, with ENV ("NAME=value" each) in place of the
// caller's variables of those names.
Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                    const std::filesystem::path &cwd = {});

// The command line and what came back, for a failure message.
std::string describe(const std::vector<std::string> &argv, const Outcome &outcome);

}  // namespace install_test
