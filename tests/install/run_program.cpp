// The commands here (cmake, man, dpkg-parsechangelog) need the caller's PATH and locale, so a
// run starts from this process's environment; only drive variables are dropped, so that none
// leaks in.
#include "tests/install/run_program.h"

#include <sstream>

#include "tests/support/escape.h"

namespace install_test {

Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::filesystem::path &cwd) {
  support::Command command;
  command.argv = argv;
  // A variable given in ENV takes the place of the caller's: a program reads the first of two,
  // and a build that sets LC_ALL=C.UTF-8 would otherwise turn the man page's quotes typographic.
  for (const std::string &e : support::caller_environment()) {
    std::string name = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (const std::string &given : env)
      replaced = replaced || given.compare(0, name.size(), name) == 0;
    if (!replaced) command.env.push_back(e);
  }
  command.env.insert(command.env.end(), env.begin(), env.end());
  command.cwd = cwd.string();
  command.timeout_seconds = 120;
  return support::run_program(command);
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
       << support::escape_bytes(outcome.out) << "\nstandard error:\n"
       << support::escape_bytes(outcome.err);
  return text.str();
}

}  // namespace install_test
