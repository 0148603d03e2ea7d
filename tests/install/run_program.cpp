// The commands here (cmake, cpack, man, dpkg) need the caller's PATH and locale, so a run starts
// from this process's environment; only drive variables are dropped, so that none leaks in.
#include "tests/install/run_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace install_test {

namespace fs = std::filesystem;

Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const fs::path &cwd) {
  e2e::RunRequest request;
  request.argv = argv;
  for (char **e = environ; *e != nullptr; e++)
    if (std::strncmp(*e, "DIRSCAN_DRIVE_", 14) != 0) request.env.emplace_back(*e);
  request.env.insert(request.env.end(), env.begin(), env.end());
  request.cwd = cwd.string();
  request.timeout_seconds = 120;
  return e2e::run_program(request);
}

std::string describe(const std::vector<std::string> &argv, const Outcome &outcome) {
  std::ostringstream text;
  text << "command:";
  for (const auto &a : argv) text << " [" << a << "]";
  text << "\nexit status: " << outcome.status;
  if (outcome.signal != 0) text << " (signal " << outcome.signal << ")";
  if (outcome.timed_out) text << " (killed at the deadline)";
  if (outcome.flooded) text << " (killed for flooding its output)";
  if (!outcome.failure.empty()) text << " (" << outcome.failure << ")";
  text << "\nstandard output:\n"
       << e2e::escape_bytes(outcome.out) << "\nstandard error:\n"
       << e2e::escape_bytes(outcome.err);
  return text.str();
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "dirscan-install-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const fs::path &file, const std::string &contents) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace install_test
