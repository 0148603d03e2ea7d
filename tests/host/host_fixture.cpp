// The fixtures of the host layer's tests.
#include "tests/host/host_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/host/machine/drive_table.h"

namespace host_test {

// Turns short text descriptions into what a host test needs and wraps the DOS calls in plain C++
// types. Tree creates the entries on disk, and start() hands drive letters and folders to the
// machine, so it comes before the searches and directory calls made in this process. run_dirscan
// starts a separate process instead, which gets its drives from its own arguments and environment.
Tree::Tree(std::initializer_list<std::string> entries) : Tree(std::vector<std::string>(entries)) {}

Tree::Tree(const std::vector<std::string> &entries) {
  for (const std::string &e : entries) add(e);
}

void Tree::add(const std::string &entry) {
  // The arrow is looked for first, so a link whose target ends in '/' or '|' is still made as a
  // link. An entry must not be empty, because back() is called on it.
  if (size_t arrow = entry.find(" -> "); arrow != std::string::npos)
    support::make_link(at(entry.substr(0, arrow)), entry.substr(arrow + 4));
  else if (entry.back() == '/')
    support::make_dir(at(entry.substr(0, entry.size() - 1)));
  else if (entry.back() == '|')
    support::make_fifo(at(entry.substr(0, entry.size() - 1)));
  else
    support::make_file(at(entry));
}

void start(const std::vector<std::pair<char, std::string>> &drives, const std::string &cwd) {
  std::vector<std::string> strings;
  for (auto &[letter, path] : drives)
    strings.push_back(std::string("DIRSCAN_DRIVE_") + letter + "=" + path);
  std::vector<const char *> environment;
  // Pointers are taken only once all strings are in place; growing the vector later could move
  // them and leave the pointers dangling.
  for (auto &s : strings) environment.push_back(s.c_str());
  environment.push_back(nullptr);
  host::start_drives(environment.data(), cwd);
}

Found find_all(const std::string &pattern, uint8_t mask) {
  DTA dta;
  // The non-zero fill keeps bytes the search left unwritten from passing as a terminator or a zero
  // attribute.
  memset(&dta, 0xCC, sizeof dta);
  dos_set_dta(&dta);
  Found found;
  u16 result = dos_find_first(reinterpret_cast<const u8 *>(pattern.c_str()), mask);
  while (result == DOS_OK) {
    found.names.push_back(reinterpret_cast<const char *>(dta.FILENAME));
    found.attributes.push_back(dta.FILEATTRIBUTE);
    result = dos_find_next();
  }
  // If the first call already fails, the names stay empty and this holds its code.
  found.end = result;
  return found;
}

uint16_t change_directory(const std::string &path) {
  return dos_change_directory(reinterpret_cast<const u8 *>(path.c_str()));
}

std::string current_directory(uint8_t drive) {
  u8 area[81];
  memset(area, 0xCC, sizeof area);
  if (dos_get_current_directory(drive, area) != DOS_OK) return "<error>";
  return reinterpret_cast<const char *>(area);
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (auto &n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

Run run_dirscan(const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &cwd,
                bool as_nobody) {
  support::Command command;
  command.argv = {DIRSCAN_BINARY};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  command.env = environment;
  command.cwd = cwd;
  command.as_nobody = as_nobody;
  command.timeout_seconds = 60;
  Run run = support::run_program(command);
  // The failure is recorded without stopping the test, and the caller still gets the result.
  if (!run.problem().empty()) ADD_FAILURE() << "dirscan: " << run.problem();
  return run;
}

}  // namespace host_test
