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
#include "platform/host/services.h"
#include "platform/host/terminal/command_tail.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/help.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/host/terminal/options.h"
#include "program/program.h"

extern char **environ;

namespace {

int print(int fd, const std::string &text) {
  return host::write_all(fd, text.data(), text.size()) == 0 ? 0 : EXIT_TROUBLE;
}

PSP prefix;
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
  host::start_console(inherited.sa_handler != SIG_IGN);
  std::string cwd;
  if (char *here = getcwd(nullptr, 0)) {
    cwd = here;
    free(here);
  }
  std::vector<const char *> variables;
  for (const std::string &v : environment) variables.push_back(v.c_str());
  variables.push_back(nullptr);
  uint16_t started = host::start_drives(variables.data(), cwd);
  for (const host::Refusal &notice : host::drive_notices()) host::warn(notice.subject, notice.why);
  host::answer(started);
  host::start_keyboard();

  prefix.INT20H = 0x20CD;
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
  host::Options options;
  std::string error;
  if (!host::read_options(arguments, options, error)) {
    print(2, "dirscan: " + error + "\n" + host::help_pointer + "\n");
    return EXIT_TROUBLE;
  }
  if (options.help) return print(1, host::help_text());
  if (options.version) return print(1, host::version_text());

  if (options.images) return host::run_collection(options.operands, run_program);

  std::string tail;
  if (!host::build_command_tail(options.operands, tail)) {
    print(2, "dirscan: command line too long\n");
    return EXIT_TROUBLE;
  }
  std::vector<std::string> environment;
  for (char **e = environ; e != nullptr && *e != nullptr; e++) environment.push_back(*e);
  run_program(environment, tail);
}
