// Runs the Linux build with nothing of the caller's environment but PATH, so that no drive
// mapping of the developer's leaks into a comparison.
#include "tests/dos/linux_program.h"

#include <cstdlib>

namespace dos_test {

support::RunResult run_linux(const std::vector<std::string> &args,
                             const std::vector<HostDrive> &drives, const std::string &cwd) {
  support::Command request;
  request.argv = {DIRSCAN_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  const char *path = getenv("PATH");
  request.env = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin")};
  for (const HostDrive &drive : drives)
    request.env.push_back(std::string("DIRSCAN_DRIVE_") + drive.letter + "=" + drive.path);
  request.cwd = cwd;
  request.timeout_seconds = 20;
  return support::run_program(request);
}

}  // namespace dos_test
