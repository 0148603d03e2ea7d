// Runs the Linux build with nothing of the caller's environment but PATH, so that no drive
// mapping of the developer's leaks into a comparison.
#include "tests/dos/linux_program.h"

#include <cstdlib>
#include <regex>

#include "tests/support/escape.h"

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

void expect_agreement(const Outcome &dos_run, const support::RunResult &linux_run, int status,
                      const std::vector<Drive> &drives, Tally &tally) {
  EXPECT_EQ(linux_run.status, status)
      << "Linux:\n"
      << support::escape_lines(linux_run.out) << support::escape_lines(linux_run.err);
  EXPECT_EQ(dos_run.errorlevel, linux_run.status);
  Comparable lines = comparable(dos_run.out, linux_run.out, drives, &tally);
  EXPECT_EQ(lines.dos, lines.linux) << "DOS (as DOSBox wrote it):\n"
                                    << support::escape_lines(dos_run.out) << "Linux (as written):\n"
                                    << support::escape_lines(linux_run.out);
  // The Linux program adds what to set for an invalid drive; DOS has nothing to set.
  static const std::regex advice(
      ": set DIRSCAN_DRIVE_([A-Z]) to a folder or a disk image, or give --drive \\1=VALUE\n");
  EXPECT_EQ(lf_line_ends(dos_run.err), std::regex_replace(linux_run.err, advice, "\n"));
  if (status == 0) {
    EXPECT_NE(lines.linux, "");
  }
}

}  // namespace dos_test
