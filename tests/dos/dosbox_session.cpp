// The batch a session writes, and what each step left in Y:\O\<step>.*. Errorlevels come from
// `if errorlevel`, one appended line per level reached: DOSBox opens a redirection even when the
// IF is false, so a file must be appended to, never overwritten.
#include "tests/dos/dosbox_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace dos_test {

namespace fs = std::filesystem;

namespace {

// Levels probed; 255 is what DOSTOOL ends with when it cannot do its job.
const int kLevels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};

// Sound and every device a run does not need are off; cycles=max lets the walk run at speed.
const char kConfiguration[] =
    "[sdl]\nfullscreen=false\noutput=surface\n"
    "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
    "[cpu]\ncore=auto\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[sblaster]\nsbtype=none\n"
    "[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[midi]\nmpu401=none\n"
    "[autoexec]\n";

// FOUND tells a missing file from an empty one: both give "", but only the missing one clears
// FOUND. Binary mode keeps DOS's CR LF pairs, so the tests can compare exact bytes.
std::string read_file(const std::string &path, bool &found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string step_file(size_t step, const char *extension) {
  return "Y:\\O\\" + std::to_string(step) + "." + extension;
}

// The batch language gives these bytes a meaning of its own (redirection, pipes, variables,
// line ends): a step holding one would not run as written.
void check_typable(const std::string &text) {
  // One bad character anywhere refuses the whole text, and the exception leaves before the caller
  // has queued the line that would hold it.
  for (char c : text)
    if (c == '<' || c == '>' || c == '|' || c == '%' || c == '\r' || c == '\n' || c == 0)
      throw std::invalid_argument("a DOS batch line cannot carry [" + text + "] as it stands");
}

}  // namespace

const Programs &programs() {
  static const Programs found = {DIRSCAN_COM_FILE, DOSTOOL_COM_FILE};
  return found;
}

bool dosbox_available() {
  const char *path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  // Empty PATH entries are skipped, so the current directory is not searched through them.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/dosbox").c_str(), X_OK) == 0) return true;
  return false;
}

Session::Session() {
  if (temp_.path().empty()) throw std::runtime_error("no temporary directory");
  tools_ = temp_.path() + "/tools";
  // Creates the tools folder as well as O, so this comes before the copies. O has to exist by the
  // time the batch runs, because a DOS redirection creates a file but not its directory.
  fs::create_directories(tools_ + "/O");
  fs::copy_file(programs().dirscan_com, tools_ + "/DIRSCAN.COM");
  fs::copy_file(programs().dostool_com, tools_ + "/DOSTOOL.COM");
  support::make_file(temp_.path() + "/dosbox.conf", kConfiguration);
  // First in the batch, so that the lines after it are not echoed as they run.
  command("@echo off");
}

// Only queues batch lines; nothing is mounted until run(). LETTER counts as mounted for the calls
// that follow, which is how a later mount() of it knows to release it first.
void Session::mount(char letter, Medium medium, const std::string &path) {
  unmount(letter);
  check_typable(path);
  std::string quoted = "\"" + path + "\"";
  switch (medium) {
    case Medium::kFolder: command(std::string("mount ") + letter + " " + quoted); break;
    case Medium::kFloppy:
      command(std::string("imgmount ") + letter + " " + quoted + " -t floppy");
      break;
    case Medium::kHardDisk:
      command(std::string("imgmount ") + letter + " " + quoted + " -t hdd -fs fat");
      break;
    case Medium::kCdRom:
      command(std::string("imgmount ") + letter + " " + quoted + " -t iso");
      break;
  }
  letters_.push_back(letter);
}

// A letter that is not mounted at this point of the batch is ignored, so mount() can call this
// every time.
void Session::unmount(char letter) {
  auto it = std::find(letters_.begin(), letters_.end(), letter);
  if (it == letters_.end()) return;
  // The drive may be the current one, which cannot go.
  command("Y:");
  command(std::string("mount -u ") + letter);
  letters_.erase(it);
}

void Session::command(const std::string &line) { batch_.push_back(line); }

void Session::start_in(char drive, const std::string &dir) {
  // DOS keeps a current directory for each drive, and "cd C:\" resets that of C: without making C:
  // current. This clears what earlier steps left behind.
  for (char letter : letters_) command(std::string("cd ") + letter + ":\\");
  command(std::string(1, drive) + ":");
  if (!dir.empty()) {
    check_typable(dir);
    // The path names no drive, so it applies to the one made current just above. DIR comes without
    // a leading backslash: "DOS\OLD" gives "cd \DOS\OLD".
    command("cd \\" + dir);
  }
}

size_t Session::add_step(const std::string &command_line, bool keep_errors, int kib) {
  size_t step = outcomes_.size();
  outcomes_.emplace_back();
  keeps_errors_.push_back(keep_errors);
  std::string line = command_line + " > " + step_file(step, "OUT");
  if (keep_errors)
    line = (kib != 0 ? "Y:\\DOSTOOL.COM ERRMEM " + std::to_string(kib) + " "
                     : std::string("Y:\\DOSTOOL.COM ERR ")) +
           step_file(step, "ERR") + " " + line;
  command(line);
  // "if errorlevel N" holds for N and everything above it, so an exit status of 2 appends 0, 1 and
  // 2. The levels must stay in ascending order, because run() takes the last one as the result.
  for (int level : kLevels)
    command("if errorlevel " + std::to_string(level) + " echo " + std::to_string(level) + " >> " +
            step_file(step, "EL"));
  return step;
}

size_t Session::dirscan(const std::string &tail) {
  check_typable(tail);
  return add_step("Y:\\DIRSCAN.COM " + tail, true);
}

size_t Session::dirscan_in_memory(int kib, const std::string &tail) {
  check_typable(tail);
  return add_step("Y:\\DIRSCAN.COM " + tail, true, kib);
}

size_t Session::dirscan_plain(const std::string &tail) {
  check_typable(tail);
  return add_step("Y:\\DIRSCAN.COM " + tail, false);
}

// COMMAND_LINE cannot bring its own redirection or pipe, since add_step() adds the one that fills
// the OUT file.
size_t Session::capture(const std::string &command_line) {
  check_typable(command_line);
  return add_step(command_line, false);
}

std::string Session::run(int timeout_seconds) {
  std::string text;
  for (const std::string &line : batch_) text += line + "\r\n";
  // The last line of the batch: DONE.TXT exists only if everything before it was run through.
  text += "echo done > Y:\\O\\DONE.TXT\r\n";
  support::make_file(tools_ + "/RUN.BAT", text);

  support::Command request;
  request.argv = {"dosbox", "-conf", temp_.path() + "/dosbox.conf"};
  request.argv.insert(request.argv.end(),
                      {"-c", "mount y \"" + tools_ + "\"", "-c", "call Y:\\RUN.BAT", "-c", "exit"});
  // Headless: no display, no sound, and nothing read from or written to the user's own setup.
  const char *path = getenv("PATH");
  request.env = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                 "HOME=" + temp_.path(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  request.timeout_seconds = timeout_seconds;
  support::RunResult result = support::run_program(request);

  std::string log = "\n--- dosbox said:\n" + result.out + result.err;
  if (!result.failure.empty()) return "dosbox could not be started: " + result.failure;
  if (result.timed_out)
    return "dosbox did not finish within " + std::to_string(timeout_seconds) + " s" + log;
  bool found = false;
  // Only FOUND matters here; the content is dropped.
  read_file(tools_ + "/O/DONE.TXT", found);
  if (!found) return "the batch did not run to its end" + log;

  for (size_t step = 0; step < outcomes_.size(); step++) {
    Outcome &outcome = outcomes_[step];
    std::string base = tools_ + "/O/" + std::to_string(step);
    outcome.out = read_file(base + ".OUT", found);
    if (!found) return "step " + std::to_string(step) + " left no output file" + log;
    if (keeps_errors_[step]) outcome.err = read_file(base + ".ERR", found);
    std::istringstream levels(read_file(base + ".EL", found));
    // The last number read wins, which is the highest level reached. With no number to read,
    // errorlevel stays -1.
    for (int level; levels >> level;) outcome.errorlevel = level;
  }
  return "";
}

std::string tail_from_args(const std::vector<std::string> &args) {
  std::string tail;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &arg = args[i];
    if (i > 0) tail += ' ';
    // The arguments *.TXT, a b and an empty one give: *.TXT "a b" "". A double quote alone does
    // not cause quoting; it only changes the mark when a blank, a tab or emptiness asks for one.
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    char mark = arg.find('"') != std::string::npos ? '\'' : '"';
    if (quote) tail += mark;
    tail += arg;
    if (quote) tail += mark;
  }
  return tail;
}

}  // namespace dos_test
