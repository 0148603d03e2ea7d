// Running a program as a user runs it from a shell, and the scratch folders those runs need.
// The runner itself is the end-to-end tests' one; this only gives it the caller's environment.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/process.h"

namespace install_test {

// What came back from a run: both outputs, the exit status, and why a run went wrong.
using Outcome = e2e::RunResult;

// Runs ARGV (ARGV[0] searched on PATH) in CWD, or in this process's folder when CWD is empty,
// with standard input from /dev/null and a deadline of two minutes. The environment is this
// process's without any DIRSCAN_DRIVE_ variable, plus ENV ("NAME=value" each).
Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                    const std::filesystem::path &cwd = {});

// The command line and what came back, for a failure message.
std::string describe(const std::vector<std::string> &argv, const Outcome &outcome);

// A fresh folder under the system's temporary folder, removed with all it holds at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &file);
void write_file(const std::filesystem::path &file, const std::string &contents);

}  // namespace install_test
