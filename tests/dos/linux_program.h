// The Linux program run on the same drives as a DOSBox session, and the tests' common answer to
// a machine without DOSBox.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dos_differences.h"
#include "tests/dos/dosbox_session.h"
#include "tests/support/process.h"

namespace dos_test {

struct HostDrive {
  char letter;
  std::string path;  // a folder or an image
};

// dirscan with ARGS, its drives exactly DRIVES, started in the host folder CWD.
support::RunResult run_linux(const std::vector<std::string> &args,
                             const std::vector<HostDrive> &drives, const std::string &cwd);

// The checks of a comparison table's row: the Linux run ended with STATUS, DOS ended with the
// same errorlevel, and both wrote the same lines (once DRIVES' documented emulator differences
// are taken out, counted in TALLY) and the same messages. A row that should find something
// must find something, or the comparison proves little.
void expect_agreement(const Outcome &dos_run, const support::RunResult &linux_run, int status,
                      const std::vector<Drive> &drives, Tally &tally);

}  // namespace dos_test

// CI installs DOSBox (scripts/setup --test), so there a missing one fails; elsewhere the test
// is skipped with the reason.
#define DOS_TEST_NEED_DOSBOX()                                                      \
  do {                                                                              \
    if (!::dos_test::dosbox_available()) {                                          \
      const char *ci = getenv("CI");                                                \
      if (ci != nullptr && *ci != 0) FAIL() << "dosbox is not installed";           \
      GTEST_SKIP() << "dosbox is not installed (scripts/setup --test installs it)"; \
    }                                                                               \
  } while (0)
