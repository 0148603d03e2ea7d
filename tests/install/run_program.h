// Running a program as a user runs it from a shell, and the scratch folders those runs need.
// Kept apart from the checks so that every test reads as what it runs and what it expects.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace install_test {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs ARGV (ARGV[0] searched on PATH) in CWD, or in this process's folder when CWD is empty,
// with standard input from /dev/null. The environment is this process's without any
// DIRSCAN_DRIVE_ variable, plus ENV ("NAME=value" each).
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
