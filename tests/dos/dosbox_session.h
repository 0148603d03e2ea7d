// One DOSBox session that runs many steps: the drives are mounted, one batch file runs every
// step in order, and each step's standard output, standard error and errorlevel come back in
// files on a tools drive. DOSBox costs most of a second to start, so steps are batched.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/support/files.h"

namespace dos_test {

// What a drive letter stands for under DOSBox.
enum class Medium {
  kFolder,    // a host folder (mount)
  kFloppy,    // a bare FAT12 floppy image (imgmount -t floppy)
  kHardDisk,  // a partitioned disk image (imgmount -t hdd -fs fat)
  kCdRom,     // an ISO 9660 image (imgmount -t iso)
};

struct Outcome {
  std::string out;      // standard output, bytes as DOS wrote them
  std::string err;      // handle 2, when the step captured it
  int errorlevel = -1;  // the highest of 0..9 and 255 that `if errorlevel` took; -1 unknown
};

// The programs a session puts on its tools drive; found beside the test binary by the build.
struct Programs {
  std::string dirscan_com;
  std::string dostool_com;
};
const Programs &programs();

// Whether a dosbox program is on PATH.
bool dosbox_available();

class Session {
 public:
  Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // From this point of the batch on, LETTER is the host folder or image PATH (a letter that
  // stood for something else is unmounted first).
  void mount(char letter, Medium medium, const std::string &path);
  void unmount(char letter);

  // A batch line as it stands.
  void command(const std::string &line);
  // Every mounted drive back to its root, then DRIVE current, in DIR ("" for its root).
  void start_in(char drive, const std::string &dir = "");

  // DIRSCAN.COM with TAIL typed behind its name, through DOSTOOL so that handle 2 is kept too.
  size_t dirscan(const std::string &tail);
  // The same with at most KIB kibibytes of memory free for it.
  size_t dirscan_in_memory(int kib, const std::string &tail);
  // DIRSCAN.COM straight from the batch file, as a user runs it: output and errorlevel.
  size_t dirscan_plain(const std::string &tail);
  // Any DOS command line; its standard output and errorlevel are kept.
  size_t capture(const std::string &command_line);

  // Runs DOSBox once over every step. Returns "" or why the session did not complete.
  std::string run(int timeout_seconds = 120);

  const Outcome &outcome(size_t step) const { return outcomes_.at(step); }
  const std::string &work_dir() const { return temp_.path(); }

 private:
  size_t add_step(const std::string &command_line, bool keep_errors, int kib = 0);

  support::TempDir temp_;      // the tools drive, the configuration, and HOME for DOSBox
  std::string tools_;          // mounted as Y:
  std::vector<char> letters_;  // mounted at this point of the batch, Y: aside
  std::vector<std::string> batch_;
  std::vector<Outcome> outcomes_;
  std::vector<bool> keeps_errors_;
};

// The DOS command tail that stands for ARGS, built the way the Linux program builds its own
// from argv: joined by one blank, an argument holding a blank or tab, or empty, in double
// quotes (single quotes when it holds a double quote).
std::string tail_from_args(const std::vector<std::string> &args);

}  // namespace dos_test
