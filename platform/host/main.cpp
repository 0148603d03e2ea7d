// dirscan on Linux: reads its options and answers --help and --version itself, otherwise builds the
// DOS machine (drive table, console, keyboard), hands the program its command tail in a program
// segment prefix and lets it run to its end.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/collection.h"
#include "platform/host/machine/drive_table.h"
#include "platform/host/machine/found_entry.h"
#include "platform/host/names/text.h"
#include "platform/host/services.h"
#include "platform/host/terminal/command_tail.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/help.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/host/terminal/options.h"
#include "program/program.h"

extern char **environ;

namespace {

// Help and version on standard output, or a message to standard error: a failed write there
// is named as the listing's would be.
int print(int fd, const std::string &text) {
  int error = host::write_all(fd, text.data(), text.size());
  if (error == 0) return 0;
  if (fd == 1) {
    std::string line = "dirscan: standard output: " + host::system_error_text(error) + "\n";
    host::write_all(2, line.data(), line.size());
  }
  return EXIT_TROUBLE;
}

PSP prefix;
// What the command line asked for, for the run of the program.
host::Options options;
}  // namespace

// A standard descriptor closed by the caller is held by /dev/null opened for reading only:
// a directory opened later can then never become "standard output", and every write to it
// still fails as it would on a closed descriptor.
static void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) close(held);
    }
}

// The DOS machine over ENVIRONMENT's drives, and the program run on it with TAIL to its end.
[[noreturn]] static void run_program(const std::vector<std::string> &environment,
                                     const std::string &tail) {
  // A closed pipe shows up as EPIPE on write, which the console answers itself: by SIGPIPE
  // after restoring the terminal, or, when the caller ignores SIGPIPE, with a message.
  struct sigaction inherited {};
  sigaction(SIGPIPE, nullptr, &inherited);
  signal(SIGPIPE, SIG_IGN);
  host::OutputMode output;
  output.long_names = options.long_names;
  output.end = options.line_end;
  output.form = options.form;
  // Host paths and JSON are for host tools: LF ends unless NUL was asked for.
  if (options.form != host::ResultForm::printed && output.end == host::LineEnd::crlf)
    output.end = host::LineEnd::lf;
  host::keep_found_entries(options.form != host::ResultForm::printed);
  host::start_console(inherited.sa_handler != SIG_IGN, output);
  std::string cwd;
  if (char *here = getcwd(nullptr, 0)) {
    cwd = here;
    free(here);
  }
  std::vector<const char *> variables;
  for (const std::string &v : environment) variables.push_back(v.c_str());
  variables.push_back(nullptr);
  // --drive comes before the environment; the last one for a letter counts.
  std::vector<std::pair<char, std::string>> given;
  for (auto &[letter, value] : options.drives) {
    for (auto it = given.begin(); it != given.end(); ++it)
      if (it->first == letter) {
        given.erase(it);
        break;
      }
    given.emplace_back(letter, std::string(value));
  }
  uint16_t started = host::start_drives(variables.data(), cwd, options.long_names, given);
  for (const host::Refusal &notice : host::drive_notices()) host::warn(notice.subject, notice.why);
  host::answer(started);
  for (auto &[letter, value] : given) {
    host::Drive *drive;
    if (host::open_drive(uint8_t(letter - 'A'), drive) != host::drive_refused) continue;
    print(2, "dirscan: option '--drive': " + std::string(1, letter) + "=" + value + ": " +
                 host::last_refusal().why + "\n");
    host::end_process(EXIT_TROUBLE);
  }
  host::start_keyboard();

  prefix.INT20H = 0x20CD;
  if (options.long_names) {
    // The long tail is handed over whole; the prefix holds only DOS's 126 characters.
    std::string long_tail = tail;
    run_with_long_names(&prefix, reinterpret_cast<u8 *>(long_tail.data()), u16(long_tail.size()));
  }
  prefix.COMMANDTAIL[0] = u8(tail.size());
  memcpy(prefix.COMMANDTAIL + 1, tail.data(), tail.size());
  prefix.COMMANDTAIL[1 + tail.size()] = '\r';
  ENTRYPOINT(&prefix);
}

int main(int argc, char **argv) {
  host::guard_process();
  hold_closed_standard_descriptors();
  // argv[0] is the program's name; a caller may leave even that out (argc 0).
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  if (!host::read_options(arguments, options, error)) {
    print(2, "dirscan: " + error + "\n" + host::help_pointer + "\n");
    return EXIT_TROUBLE;
  }
  if (options.help) return print(1, host::help_text());
  if (options.version) return print(1, host::version_text());

  // Each image is the drive of its own search: a drive mapped for all of them would stand in
  // the image's place, or beside it in every search.
  if (options.images && !options.drives.empty()) {
    print(2, std::string(
                 "dirscan: --drive maps a drive of one search; with --images each image is the "
                 "drive\n") +
                 host::help_pointer + "\n");
    return EXIT_TROUBLE;
  }
  if (options.images)
    return host::run_collection(options.operands, run_program,
                                options.line_end == host::LineEnd::nul ? '\0' : '\n',
                                options.long_names, options.form);

  std::string tail;
  std::string why;
  if (!host::build_command_tail(options.operands, tail, options.long_names, &why)) {
    print(2, "dirscan: " + why + "\n");
    return EXIT_TROUBLE;
  }
  std::vector<std::string> environment;
  for (char **e = environ; e != nullptr && *e != nullptr; e++) environment.push_back(*e);
  run_program(environment, tail);
}
