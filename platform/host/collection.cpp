// A collection searched in one run: the file specification once per image, each image the
// drive of a DOS machine of its own. The machine is one per process, so every input file is
// searched by a worker process, as many at once as there are cores, and every image in it by a
// child of that worker; what each writes goes to an unnamed file and is copied out, every line
// naming its image, in the order of the inputs, whatever order they end in.
#include "platform/host/collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "platform/host/names/text.h"
#include "platform/host/terminal/command_tail.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/options.h"
#include "platform/host/terminal/result_forms.h"
#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/packed_image.h"
#include "program/program.h"

namespace host {

namespace {

// Enough of a file to tell an image or a packed file by: its first sector and the CD volume
// descriptor at 32 KiB.
constexpr size_t kHead = 16 * 2048 + 6;

bool write_text(int fd, const std::string &text) {
  return write_all(fd, text.data(), text.size()) == 0;
}

// An unnamed file in memory for what a process writes.
int capture_file() {
  int fd = memfd_create("dirscan-output", MFD_CLOEXEC);
  return fd;
}

// Each line FD holds, from its start, its end included, handed to TAKE a piece at a time; a
// last line without an end too.
template <typename Take>
void each_line(int fd, char end_byte, Take take) {
  std::string carry;
  char piece[65536];
  for (uint64_t at = 0;;) {
    ssize_t got = pread(fd, piece, sizeof piece, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += static_cast<uint64_t>(got);
    carry.append(piece, static_cast<size_t>(got));
    size_t from = 0;
    for (size_t end; (end = carry.find(end_byte, from)) != std::string::npos; from = end + 1)
      take(std::string_view(carry).substr(from, end + 1 - from));
    carry.erase(0, from);
  }
  if (!carry.empty()) take(std::string_view(carry));
}

// Copies all that FD holds, from its start, to TO: 0, or the errno of the write that failed.
int copy_out(int fd, int to) {
  char piece[65536];
  uint64_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, piece, sizeof piece, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    at += static_cast<uint64_t>(got);
    if (int error = write_all(to, piece, static_cast<size_t>(got))) return error;
  }
}

// A host path or member name as it stands in a line: '\' and ':' escaped with '\', control
// bytes as \xNN, so that the "::" between the parts of a line can never come from inside one.
std::string escaped(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == ':') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The status of a run over several: trouble over everything, then a match over none.
int combined(int a, int b) {
  if (a == EXIT_TROUBLE || b == EXIT_TROUBLE) return EXIT_TROUBLE;
  if (a == EXIT_MATCHES || b == EXIT_MATCHES) return EXIT_MATCHES;
  return EXIT_NO_MATCH;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    return code == EXIT_MATCHES || code == EXIT_NO_MATCH ? code : EXIT_TROUBLE;
  }
  return EXIT_TROUBLE;
}

pid_t wait_child(pid_t pid, int &status) {
  for (;;) {
    pid_t got = waitpid(pid, &status, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct Search {
  std::string tail;  // the DOS command tail: the file specification
  char letter;       // the drive each image becomes
  char line_end;     // the last byte of each line the search writes
  ResultForm form;   // what each line is
  ProgramRunner run;
};

// Searches one image in a child: DRIVE_VALUE becomes the drive; its lines go to standard
// output and its messages to standard error of this process, each led by PREFIX.
int search_image(const Search &search, const std::string &drive_value, const std::string &host,
                 const std::string &member) {
  std::string prefix = escaped(host);
  if (!member.empty()) prefix += "::" + escaped(member);
  int out = capture_file(), err = capture_file();
  if (out < 0 || err < 0) {
    write_text(2, "dirscan: " + prefix + ": " + system_error_text(errno) + "\n");
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return EXIT_TROUBLE;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A search whose worker has gone has nobody to hand its lines to.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(EXIT_TROUBLE);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::string value = std::string("DIRSCAN_DRIVE_") + search.letter + "=" + drive_value;
    search.run({value}, search.tail);
  }
  int status = 0;
  int result = EXIT_TROUBLE;
  if (pid < 0) {
    write_text(2, "dirscan: " + prefix + ": " + system_error_text(errno) + "\n");
  } else if (wait_child(pid, status) == pid) {
    result = status_of(status);
    if (WIFSIGNALED(status))
      write_text(2, "dirscan: " + prefix + ": search ended by signal " +
                        std::to_string(WTERMSIG(status)) + "\n");
  }
  // Every line led by its image; a message keeps "dirscan: " in front.
  std::string tagged;
  // The drive as the search names it, in a host path and in JSON, which the collection names
  // by its image and member instead.
  const std::string own_place = drive_value + "::";
  std::string own_image = "\"image\":", image_fields = "\"image\":";
  append_json_string(drive_value, own_image);
  append_json_string(host, image_fields);
  if (!member.empty()) {
    image_fields += ",\"member\":";
    append_json_string(member, image_fields);
  }
  int kept = 0;  // 0, or the errno of the write that failed
  // Only whole lines are kept: a write cut short (a file size limit) is taken back to the end
  // of the last line it wrote whole.
  auto keep = [&] {
    if (kept != 0 || tagged.empty()) return;
    off_t before = lseek(1, 0, SEEK_CUR);
    kept = write_all(1, tagged.data(), tagged.size());
    off_t after = lseek(1, 0, SEEK_CUR);
    if (kept == 0 || before < 0 || after < before) return;
    size_t written = std::min(tagged.size(), static_cast<size_t>(after - before));
    size_t last_end = tagged.rfind(search.line_end, written == 0 ? 0 : written - 1);
    off_t whole =
        before +
        (last_end == std::string::npos || written == 0 ? 0 : static_cast<off_t>(last_end + 1));
    if (ftruncate(1, whole) == 0) lseek(1, whole, SEEK_SET);
  };
  each_line(out, search.line_end, [&](std::string_view line) {
    // A last line without its end is one the search was stopped in: no path.
    if (line.empty() || line.back() != search.line_end) return;
    switch (search.form) {
      case ResultForm::printed:
        tagged += prefix;
        tagged += "::";
        tagged += line;
        break;
      case ResultForm::host_path:
        tagged += prefix;
        tagged += "::";
        tagged +=
            line.substr(0, own_place.size()) == own_place ? line.substr(own_place.size()) : line;
        break;
      case ResultForm::json: {
        size_t at = line.find(own_image);
        if (at == std::string_view::npos) {
          tagged += line;
        } else {
          tagged += line.substr(0, at);
          tagged += image_fields;
          tagged += line.substr(at + own_image.size());
        }
        break;
      }
    }
    if (tagged.size() >= 65536) {
      keep();
      tagged.clear();
    }
  });
  keep();
  tagged.clear();
  static constexpr std::string_view kOwn = "dirscan: ";
  // A message about the drive names it by its value, which PREFIX says better (a packed image's
  // value is a descriptor of this process): the drive letter alone stays.
  const std::string own_drive = std::string(1, search.letter) + ": " + drive_value + ": ";
  bool lines_lost_told = false;
  each_line(err, '\n', [&](std::string_view line) {
    if (line.substr(0, kOwn.size()) != kOwn) {
      tagged += prefix + ": " + std::string(line);
      return;
    }
    std::string_view rest = line.substr(kOwn.size());
    // The search's standard output is the file its lines are kept in for their turn.
    static constexpr std::string_view kOutput = "standard output: ";
    if (rest.substr(0, kOutput.size()) == kOutput) {
      tagged += std::string(kOwn) + prefix + ": its lines could not be kept: ";
      tagged += rest.substr(kOutput.size());
      lines_lost_told = true;
      return;
    }
    tagged += std::string(kOwn) + prefix + "::";
    if (rest.substr(0, own_drive.size()) == own_drive) {
      tagged += own_drive.substr(0, 3);
      rest.remove_prefix(own_drive.size());
    }
    tagged += rest;
  });
  // Lines that could not be kept for their turn (a limit on file size) are lines lost.
  if (kept != 0) {
    if (!lines_lost_told)
      tagged +=
          "dirscan: " + prefix + ": its lines could not be kept: " + system_error_text(kept) + "\n";
    result = EXIT_TROUBLE;
  }
  write_text(2, tagged);
  close(out);
  close(err);
  return result;
}

// The worker for one input file: every image in it, in archive order. An archive or compressed
// file FOUND_IN_A_FOLDER that holds no image is no part of the collection: passed over without
// a word, as a file of any other kind is there.
[[noreturn]] void search_file(const Search &search, const std::string &path,
                              bool found_in_a_folder) {
  int fd;
  uint64_t size;
  std::string why;
  if (!open_image_fd(path, fd, size, why)) {
    write_text(2, "dirscan: " + escaped(path) + ": " + why + "\n");
    _exit(EXIT_TROUBLE);
  }
  uint8_t head[512] = {};
  size_t length = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!read_fully(fd, 0, head, length)) length = 0;
  if (!is_packed(head, length)) {
    close(fd);
    _exit(search_image(search, path, path, ""));
  }
  int status = -1;
  bool unpacked = each_packed_image(
      fd, "",
      [&](const std::string &member, int image, uint64_t) {
        int one = search_image(search, "/proc/self/fd/" + std::to_string(image), path, member);
        status = status < 0 ? one : combined(status, one);
        return true;
      },
      why,
      // A member that may hold images and cannot be read is one the search missed.
      [&](const std::string &member, const std::string &passed_why) {
        write_text(2,
                   "dirscan: " + escaped(path) + "::" + escaped(member) + ": " + passed_why + "\n");
        status = EXIT_TROUBLE;
      });
  if (!unpacked && found_in_a_folder && status < 0 && why == kNoImageInside) _exit(EXIT_NO_MATCH);
  // Members passed over have been named each: the file has no image that could be read.
  if (!unpacked && status == EXIT_TROUBLE && why == kNoImageInside) _exit(EXIT_TROUBLE);
  if (!unpacked) {
    write_text(2, "dirscan: " + escaped(path) + ": " + why + "\n");
    status = EXIT_TROUBLE;
  }
  _exit(status < 0 ? EXIT_TROUBLE : status);
}

// Whether the file at PATH holds an image or a packed file, by its first bytes; UNREAD when
// it could not be opened or read, so nobody knows.
bool holds_image(const std::string &path, std::string &why, bool &unread) {
  unread = true;
  int fd;
  uint64_t size;
  if (!open_image_fd(path, fd, size, why)) return false;
  std::vector<uint8_t> head(kHead);
  size_t length = static_cast<size_t>(std::min<uint64_t>(size, kHead));
  bool read = read_fully(fd, 0, head.data(), length);
  close(fd);
  if (!read) {
    why = "read error";
    return false;
  }
  unread = false;
  if (looks_like_image(head.data(), length) || is_packed(head.data(), length)) return true;
  why = "not a disk image, a compressed file or an archive";
  return false;
}

// Every file below the folder DIR that holds an image, into FOUND. Links to folders are not
// followed, so that no folder is searched twice and no loop is walked.
void gather_folder(const std::string &dir, std::vector<std::string> &found, int &status) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    write_text(2, "dirscan: " + escaped(dir) + ": " + system_error_text(errno) + "\n");
    status = EXIT_TROUBLE;
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string &name : names) {
    std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      gather_folder(path, found, status);
      continue;
    }
    if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
    if (!S_ISREG(st.st_mode)) continue;
    std::string why;
    bool unread;
    // Inside a folder, a file that is no image is simply not one of the collection; one that
    // cannot be read may be an image, and is named.
    if (holds_image(path, why, unread)) {
      found.push_back(path);
    } else if (unread) {
      write_text(2, "dirscan: " + escaped(path) + ": " + why + "\n");
      status = EXIT_TROUBLE;
    }
  }
}

// Whether the progress line stands on the terminal, for a signal that ends the run.
volatile sig_atomic_t progress_drawn = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A signal that ends the run (Ctrl-C, a reader gone) ends it with the line cleared, then as
// the signal itself would: the handler has been reset, and the raise goes straight through.
void clear_progress_and_end(int signal) {
  if (progress_drawn != 0) {
    static const char kClear[] = "\r\033[K";
    ssize_t ignored = write(2, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  raise(signal);
}

// The progress line, on a terminal that is not where the lines go.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total) {
    shown_ = isatty(2) == 1 && isatty(1) != 1;
    if (!shown_) return;
    for (int signal : kEndingSignals) {
      struct sigaction inherited {};
      // A signal the caller ignores stays ignored.
      if (sigaction(signal, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_DFL) continue;
      struct sigaction clearing {};
      clearing.sa_handler = clear_progress_and_end;
      clearing.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigemptyset(&clearing.sa_mask);
      sigaction(signal, &clearing, nullptr);
    }
  }
  // In a worker: its signals end it as they would, with nothing written to the terminal.
  static void forget_in_child() {
    progress_drawn = 0;
    for (int signal : kEndingSignals) {
      struct sigaction now {};
      if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == clear_progress_and_end)
        ::signal(signal, SIG_DFL);
    }
  }
  // Counted in input files: how many images an archive holds is known only once it is read.
  void show(size_t done, const std::string &reading) {
    if (!shown_) return;
    std::string line = "dirscan: " + std::to_string(done) + "/" + std::to_string(total_) +
                       " files" + (reading.empty() ? "" : ", " + reading);
    struct winsize size = {};
    size_t width = ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (line.size() > width) {
      // Cut where a character begins, never inside one of a name's UTF-8 sequences.
      line.resize(width);
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
        line.pop_back();
      if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    }
    // Each worker that ends wakes the wait: the same line is not drawn again over itself.
    if (drawn_ && line == last_) return;
    progress_drawn = 1;
    write_text(2, "\r\033[K" + line);
    drawn_ = true;
    last_ = line;
  }
  void clear() {
    progress_drawn = 0;
    if (shown_ && drawn_) write_text(2, "\r\033[K");
    drawn_ = false;
  }

 private:
  size_t total_;
  bool shown_ = false, drawn_ = false;
  std::string last_;  // the line drawn last
};

size_t usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace

int run_collection(const std::vector<std::string_view> &operands, ProgramRunner run, char line_end,
                   bool long_names, ResultForm form) {
  if (operands.size() < 2) {
    write_text(2, std::string("dirscan: --images: give the file specification, then the images, "
                              "archives and folders to search\n") +
                      help_pointer + "\n");
    return EXIT_TROUBLE;
  }
  // Lines go out from this process alone: a reader that goes away ends it as it ends a
  // plain run, by SIGPIPE, or, where the caller ignores that, with a message and status 2.
  struct sigaction inherited {};
  sigaction(SIGPIPE, nullptr, &inherited);
  start_console(inherited.sa_handler != SIG_IGN);
  Search search;
  search.run = run;
  search.line_end = line_end;
  search.form = form;
  std::string tail_why;
  if (!build_command_tail({operands[0]}, search.tail, long_names, &tail_why)) {
    write_text(2, "dirscan: " + tail_why + "\n");
    return EXIT_TROUBLE;
  }
  // The drive the file specification names, read from the tail as the program reads its first
  // parameter: blanks before it, an opening quote and blanks inside it are not part of it.
  std::string_view filespec = search.tail;
  auto skip_blanks = [&filespec] {
    while (!filespec.empty() && (filespec[0] == ' ' || filespec[0] == '\t'))
      filespec.remove_prefix(1);
  };
  skip_blanks();
  if (!filespec.empty() && (filespec[0] == '"' || filespec[0] == '\'')) filespec.remove_prefix(1);
  skip_blanks();
  search.letter =
      filespec.size() >= 2 && filespec[1] == ':' && isalpha(static_cast<unsigned char>(filespec[0]))
          ? ascii_upper(filespec[0])
          : 'C';

  int status = -1;
  bool trouble = false;
  std::vector<std::string> inputs;
  std::set<std::string> named;  // given as such, not found in a folder
  for (size_t i = 1; i < operands.size(); i++) {
    std::string path(operands[i]);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      write_text(2, "dirscan: " + escaped(path) + ": " + system_error_text(errno) + "\n");
      trouble = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int folder_status = 0;
      gather_folder(path, inputs, folder_status);
      trouble |= folder_status == EXIT_TROUBLE;
      continue;
    }
    std::string why;
    bool unread;
    if (!holds_image(path, why, unread)) {
      write_text(2, "dirscan: " + escaped(path) + ": " + why + "\n");
      trouble = true;
      continue;
    }
    inputs.push_back(path);
    named.insert(path);
  }
  // Host paths in byte order, each once.
  std::sort(inputs.begin(), inputs.end());
  // Loaded once here, the unpacker is there in every worker without a load of its own; where
  // it cannot be loaded, each packed input says so itself.
  std::string unpacker_why;
  load_unpacker(unpacker_why);
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());

  struct Job {
    pid_t pid = -1;
    int out = -1, err = -1;
    bool done = false;
    int status = EXIT_TROUBLE;
    std::string why;  // a worker that could not be started: the message, said in its turn
  };
  std::vector<Job> jobs(inputs.size());
  std::map<pid_t, size_t> running;
  const size_t most = std::max<size_t>(1, usable_cores());
  // The workers' unpacked images share 32 MiB of memory, each up to the 16 MiB of a single
  // search and never below 2 MiB, which a floppy fits in; what is more goes to disk.
  bound_unpacked_in_memory(
      std::clamp<uint64_t>((uint64_t{32} << 20) / most, uint64_t{2} << 20, uint64_t{16} << 20));
  // Every input started and not yet copied out holds two descriptors here until its turn,
  // however long the one before it takes: no more are started ahead than the descriptors
  // allowed leave room for, with some kept for the rest of the run.
  size_t ahead = jobs.size();
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    ahead = files.rlim_cur > 32 ? static_cast<size_t>(files.rlim_cur - 32) / 2 : 1;
  size_t next_start = 0, next_out = 0;
  Progress progress(inputs.size());
  // Starts the worker of input I: false when it must wait for a descriptor another gives back.
  auto start = [&](size_t i) {
    Job &job = jobs[i];
    job.out = capture_file();
    job.err = job.out >= 0 ? capture_file() : -1;
    pid_t pid = job.out >= 0 && job.err >= 0 ? fork() : -1;
    if (pid == 0) {
      // The other inputs' files are the parent's to copy out.
      for (const Job &other : jobs)
        for (int fd : {other.out, other.err})
          if (fd >= 0 && fd != job.out && fd != job.err) close(fd);
      // A worker whose collection has ended (its reader gone, a signal) stops with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      Progress::forget_in_child();
      // What the worker and its searches write goes to files of their own, not to the
      // caller's: one that grows past the caller's file size limit is named, not a signal
      // that ends the worker without a word.
      signal(SIGXFSZ, SIG_IGN);
      dup2(job.out, 1);
      dup2(job.err, 2);
      close(job.out);
      close(job.err);
      search_file(search, inputs[i], named.count(inputs[i]) == 0);
    }
    if (pid < 0) {
      int error = errno;
      if (job.out >= 0) close(job.out);
      if (job.err >= 0) close(job.err);
      job.out = job.err = -1;
      // Out of descriptors or processes while others run: one of them gives some back.
      if (!running.empty() && (error == EMFILE || error == ENFILE || error == EAGAIN)) return false;
      job.done = true;
      job.status = EXIT_TROUBLE;
      job.why = "dirscan: " + escaped(inputs[i]) + ": " + system_error_text(error) + "\n";
      return true;
    }
    job.pid = pid;
    running[pid] = i;
    return true;
  };
  while (next_out < jobs.size()) {
    while (next_start < jobs.size() && running.size() < most && next_start - next_out < ahead &&
           start(next_start))
      next_start++;
    if (!jobs[next_out].done) {
      progress.show(next_out, inputs[next_out]);
      int wait_status = 0;
      pid_t pid = waitpid(-1, &wait_status, 0);
      if (pid < 0) {
        if (errno == EINTR) continue;
        // No child is left to wait for: whatever runs no more cannot end either.
        for (auto &[child, index] : running) jobs[index].done = true;
        running.clear();
        continue;
      }
      auto it = running.find(pid);
      if (it == running.end()) continue;
      jobs[it->second].done = true;
      jobs[it->second].status = status_of(wait_status);
      running.erase(it);
      continue;
    }
    // The next in order is done: its lines and messages, then it is forgotten.
    Job &job = jobs[next_out];
    if (job.out >= 0) {
      if (int error = copy_out(job.out, 1)) {
        progress.clear();
        standard_output_failed(error);
      }
    }
    if (job.err >= 0) {
      struct stat st;
      if (fstat(job.err, &st) == 0 && st.st_size > 0) progress.clear();
      copy_out(job.err, 2);
    }
    if (!job.why.empty()) {
      progress.clear();
      write_text(2, job.why);
    }
    if (job.out >= 0) close(job.out);
    if (job.err >= 0) close(job.err);
    job.out = job.err = -1;
    status = status < 0 ? job.status : combined(status, job.status);
    next_out++;
  }
  progress.clear();
  if (status < 0) status = EXIT_NO_MATCH;
  if (trouble) status = EXIT_TROUBLE;
  return status;
}

}  // namespace host
