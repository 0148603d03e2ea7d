// The dirscan runner of the image tests, over the end-to-end process runner. The processor
// time limit is set by the shell that then becomes dirscan (ulimit -t), so dirscan itself is
// what is limited.
#include "tests/fat/fat_run.h"

#include <csignal>
#include <cstring>
#include <set>

namespace fat_test {

support::RunResult run_dirscan(const std::vector<Drive> &drives,
                               const std::vector<std::string> &args, const std::string &cwd,
                               bool as_nobody) {
  support::Command request;
  // With sh -c, the first word after the script becomes $0 and the rest become "$@", so the
  // program path and each argument reach exec unsplit and need no quoting. If ulimit fails, &&
  // keeps dirscan from starting without its limit.
  request.argv = {"/bin/sh", "-c", "ulimit -t 1 && exec \"$0\" \"$@\"",
                  as_nobody ? support::reachable_by_everyone(DIRSCAN_BINARY) : DIRSCAN_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  for (const Drive &d : drives)
    request.env.push_back(std::string("DIRSCAN_DRIVE_") + d.letter + "=" + d.value);
  request.cwd = cwd;
  request.timeout_seconds = 20;
  request.as_nobody = as_nobody;
  return support::run_program(request);
}

support::RunResult run_dirscan_in_mode(const std::vector<Drive> &drives, const char *mode,
                                       const std::string &spec) {
  std::vector<std::string> args = {spec};
  // An empty mode is left out, since passing it would hand dirscan an empty argument.
  if (*mode != 0) args.insert(args.begin(), mode);
  return run_dirscan(drives, args, "/");
}

std::string run_problem(const support::RunResult &result) {
  if (std::string problem = result.problem(); !problem.empty()) return problem;
  // ulimit -t sets both the soft and the hard limit, so the kernel may send either signal; this
  // must come before the general signal case.
  if (result.signal == SIGXCPU || result.signal == SIGKILL)
    return "more than one second of processor time";
  if (!result.exited) return std::string("ended by signal ") + strsignal(result.signal);
  return "";
}

std::vector<std::string> listed_twice(const std::string &out) {
  std::set<std::string> seen;
  std::vector<std::string> twice;
  // Splitting at LF leaves the CR on each line. "C:\A\." matches, but "C:\A\.." ends in two dots
  // and does not. A line seen three times is returned twice.
  for (const std::string &line : support::split_lines(out, '\n'))
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, "\\.\r") == 0 &&
        !seen.insert(line).second)
      twice.push_back(line);
  return twice;
}

}  // namespace fat_test
