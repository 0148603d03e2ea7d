// Small named trees in a temporary folder, the DOS machine set up over them in this process,
// and dirscan itself run as a child, for the host layer's tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace host_test {

// A temporary folder holding ENTRIES, each a path below it: "DIR/" a folder, "NAME" an empty
// file, "NAME -> TARGET" a symbolic link, "NAME|" a FIFO. Parents are made as needed.
class Tree {
 public:
  Tree(std::initializer_list<std::string> entries);
  explicit Tree(const std::vector<std::string> &entries);
  const std::string &root() const { return dir_.path(); }
  std::string at(const std::string &relative) const { return dir_.file(relative); }
  void add(const std::string &entry);

 private:
  support::TempDir dir_;
};

// Sets the machine up with DRIVES ({'C', folder}, ...) as if started in host folder CWD.
void start(const std::vector<std::pair<char, std::string>> &drives, const std::string &cwd);

// What a whole search gives: the names in order and the code that ended it.
struct Found {
  std::vector<std::string> names;
  std::vector<uint8_t> attributes;
  uint16_t end = 0;
};
Found find_all(const std::string &pattern, uint8_t mask);

// Change directory and get current directory on the machine.
uint16_t change_directory(const std::string &path);
std::string current_directory(uint8_t drive = 0);

// The names joined with blanks, for messages and comparisons.
std::string joined(const std::vector<std::string> &names);

// dirscan run as a child with ARGUMENTS, only ENVIRONMENT ("NAME=value") set, in folder CWD,
// with no standard input. A run that does not end by itself within a minute fails the test.
using Run = support::RunResult;
// AS_NOBODY runs it as user nobody (the caller must be root).
Run run_dirscan(const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &cwd,
                bool as_nobody = false);

}  // namespace host_test
