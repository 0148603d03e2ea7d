// The fixtures of the host layer's tests.
#include "tests/host/host_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/host/machine/dos_machine.h"

namespace host_test {

namespace {

void make_parents(const std::string &path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  // A folder made unreadable by a test must be opened up again to be removed.
  chmod(path, 0755);
  return remove(path);
}

void open_up(const std::string &root) {
  nftw(
      root.c_str(),
      [](const char *path, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR) chmod(path, 0755);
        (void)st;
        return 0;
      },
      16, FTW_PHYS);
}

}  // namespace

Tree::Tree(std::initializer_list<std::string> entries) : Tree(std::vector<std::string>(entries)) {}

Tree::Tree(const std::vector<std::string> &entries) {
  char pattern[] = "/tmp/dirscan-host-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const std::string &e : entries) add(e);
}

void Tree::add(const std::string &entry) {
  size_t arrow = entry.find(" -> ");
  if (arrow != std::string::npos) {
    std::string path = at(entry.substr(0, arrow));
    make_parents(path);
    if (symlink(entry.substr(arrow + 4).c_str(), path.c_str()) != 0)
      throw std::runtime_error("symlink " + path);
  } else if (entry.back() == '/') {
    std::string path = at(entry.substr(0, entry.size() - 1));
    make_parents(path + "/");
  } else if (entry.back() == '|') {
    std::string path = at(entry.substr(0, entry.size() - 1));
    make_parents(path);
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
  } else {
    std::string path = at(entry);
    make_parents(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("create " + path);
    close(fd);
  }
}

Tree::~Tree() {
  open_up(root_);
  nftw(root_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

void start(const std::vector<std::pair<char, std::string>> &drives, const std::string &cwd) {
  std::vector<std::string> strings;
  for (auto &[letter, path] : drives)
    strings.push_back(std::string("DIRSCAN_DRIVE_") + letter + "=" + path);
  std::vector<const char *> environment;
  for (auto &s : strings) environment.push_back(s.c_str());
  environment.push_back(nullptr);
  host::start_drives(environment.data(), cwd);
}

Found find_all(const std::string &pattern, uint8_t mask) {
  DTA dta;
  memset(&dta, 0xCC, sizeof dta);
  dos_set_dta(&dta);
  Found found;
  u16 result = dos_find_first(reinterpret_cast<const u8 *>(pattern.c_str()), mask);
  while (result == DOS_OK) {
    found.names.push_back(reinterpret_cast<const char *>(dta.FILENAME));
    found.attributes.push_back(dta.FILEATTRIBUTE);
    result = dos_find_next();
  }
  found.end = result;
  return found;
}

uint16_t change_directory(const std::string &path) {
  return dos_change_directory(reinterpret_cast<const u8 *>(path.c_str()));
}

std::string current_directory(uint8_t drive) {
  u8 area[81];
  memset(area, 0xCC, sizeof area);
  if (dos_get_current_directory(drive, area) != DOS_OK) return "<error>";
  return reinterpret_cast<const char *>(area);
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (auto &n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

Run run_dirscan(const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &cwd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<const char *> argv{DIRSCAN_BINARY};
    for (auto &a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::vector<const char *> envp;
    for (auto &e : environment) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    execve(DIRSCAN_BINARY, const_cast<char **>(argv.data()), const_cast<char **>(envp.data()));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Run run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace host_test
