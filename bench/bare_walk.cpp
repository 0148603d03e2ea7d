// bare_walk: the benchmark's yardstick, the least work a tree walker can do on Linux. One thread,
// openat and getdents64 into one buffer per level, the type from d_type (no stat unless the file
// system gives none), every path written through one output buffer.
//
// It walks what dirscan walks: every directory except those whose name begins with a dot, and
// never through a link. It prints every entry's path, or with --suffix only the names that end
// in the suffix, compared without regard to ASCII case (".TXT" stands in for *.TXT). --twice
// and --stat price two designs a walker can choose: reading each directory twice, and a stat of
// every entry; --links what a walker pays that tells what each symbolic link names (a stat
// through it), as dirscan must for its attributes. --threads N is the floor for a walker on N
// cores: N threads share out the directories with no order kept at all, so that what remains is the
// kernel's own scaling.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

class Output {
 public:
  ~Output() { flush(); }
  void add(const char *bytes, size_t count) {
    if (used_ + count > sizeof buffer_) flush();
    if (count > sizeof buffer_) {
      write_all(bytes, count);
      return;
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
  }
  void flush() {
    write_all(buffer_, used_);
    used_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  void write_all(const char *bytes, size_t count) {
    while (count > 0 && !failed_) {
      ssize_t done = write(1, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        failed_ = true;
        break;
      }
      bytes += done;
      count -= static_cast<size_t>(done);
    }
  }
  char buffer_[1 << 18];
  size_t used_ = 0;
  bool failed_ = false;
};

struct Walk {
  Output out;
  std::string path;
  const char *suffix = nullptr;
  size_t suffix_length = 0;
  uint64_t entries = 0, dirs = 1, matches = 0, linked_directories = 0;
  bool trouble = false;
  bool twice = false, stat_every = false, stat_links = false;
  // One name list per level, kept between directories so that the walk stops allocating soon.
  std::vector<std::string> children;

  bool matches_suffix(const char *name, size_t length) const {
    if (suffix == nullptr) return true;
    if (length < suffix_length) return false;
    const char *tail = name + length - suffix_length;
    for (size_t i = 0; i < suffix_length; i++) {
      char a = tail[i], b = suffix[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  }

  void complain(const char *what) {
    std::fprintf(stderr, "bare_walk: %s: %s\n", path.c_str(), what);
    trouble = true;
  }

  void directory(int fd, size_t depth) {
    if (children.size() <= depth) children.resize(depth + 1);
    children[depth].clear();
    alignas(8) char buffer[1 << 15];
    size_t base = path.size();
    if (twice) {
      while (syscall(SYS_getdents64, fd, buffer, sizeof buffer) > 0) {
      }
      if (lseek(fd, 0, SEEK_SET) != 0) complain(std::strerror(errno));
    }
    for (;;) {
      long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        complain(std::strerror(errno));
        break;
      }
      for (long at = 0; at < got;) {
        auto *entry = reinterpret_cast<LinuxDirent64 *>(buffer + at);
        at += entry->d_reclen;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        size_t length = std::strlen(name);
        entries++;
        if (matches_suffix(name, length)) {
          matches++;
          path.push_back('/');
          path.append(name, length);
          path.push_back('\n');
          out.add(path.data(), path.size());
          path.resize(base);
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || stat_every) {
          struct stat st;
          if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK && stat_links) {
          // What the link names, as a walker needs that lists a link to a directory as one;
          // it is still not entered.
          struct stat st;
          if (fstatat(fd, name, &st, 0) == 0) linked_directories += S_ISDIR(st.st_mode);
        }
        if (type == DT_DIR && name[0] != '.') {
          children[depth].append(name, length + 1);
        }
      }
    }
    // The names are read before any directory is entered, as dirscan does it.
    std::string names;
    names.swap(children[depth]);
    for (size_t at = 0; at < names.size();) {
      const char *name = names.data() + at;
      size_t length = std::strlen(name);
      at += length + 1;
      path.push_back('/');
      path.append(name, length);
      int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        complain(std::strerror(errno));
      } else {
        dirs++;
        directory(inner, depth + 1);
        close(inner);
      }
      path.resize(base);
    }
    names.clear();
    names.swap(children[depth]);
  }
};

// The unordered walk on several threads: a shared stack of directories still to read, each
// named by its parent's descriptor and its name, so that no path is looked up twice.
struct SharedFd {
  explicit SharedFd(int fd) : fd(fd) {}
  ~SharedFd() { close(fd); }
  int fd;
};

struct Job {
  std::shared_ptr<SharedFd> parent;
  std::string name, path;
};

class ParallelWalk {
 public:
  ParallelWalk(const char *suffix, size_t threads) : suffix_(suffix), threads_(threads) {}

  bool run(int root_fd, const std::string &root) {
    pending_.push_back({nullptr, std::string(), root});
    root_fd_ = root_fd;
    busy_ = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < threads_; i++) threads.emplace_back([this] { work(); });
    for (auto &t : threads) t.join();
    return !trouble_;
  }
  uint64_t entries = 0, dirs = 0, matches = 0;

 private:
  void work() {
    Walk walk;  // its output buffer and suffix test; its own walk is not used
    walk.suffix = suffix_;
    walk.suffix_length = suffix_ ? std::strlen(suffix_) : 0;
    alignas(8) static thread_local char buffer[1 << 15];
    uint64_t my_entries = 0, my_dirs = 0, my_matches = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !pending_.empty() || busy_ == 0; });
      if (pending_.empty()) break;
      Job job = std::move(pending_.back());
      pending_.pop_back();
      busy_++;
      hold.unlock();
      int fd = job.parent ? openat(job.parent->fd, job.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : dup(root_fd_);
      std::vector<Job> found;
      if (fd < 0) {
        std::fprintf(stderr, "bare_walk: %s: %s\n", job.path.c_str(), std::strerror(errno));
        trouble_ = true;
      } else {
        my_dirs++;
        auto self = std::make_shared<SharedFd>(fd);
        std::string path = job.path;
        size_t base = path.size();
        for (;;) {
          long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
          if (got <= 0) break;
          for (long at = 0; at < got;) {
            auto *entry = reinterpret_cast<LinuxDirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            size_t length = std::strlen(name);
            my_entries++;
            if (walk.matches_suffix(name, length)) {
              my_matches++;
              path.push_back('/');
              path.append(name, length);
              path.push_back('\n');
              walk.out.add(path.data(), path.size());
              path.resize(base);
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
              struct stat st;
              if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR && name[0] != '.')
              found.push_back({self, name, job.path + "/" + name});
          }
        }
      }
      hold.lock();
      busy_--;
      for (Job &j : found) pending_.push_back(std::move(j));
      if (!found.empty() || busy_ == 0) changed_.notify_all();
    }
    entries += my_entries;
    dirs += my_dirs;
    matches += my_matches;
    hold.unlock();
    walk.out.flush();
    if (walk.out.failed()) trouble_ = true;
  }

  const char *suffix_;
  size_t threads_;
  int root_fd_ = -1;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Job> pending_;
  size_t busy_ = 0;
  std::atomic<bool> trouble_{false};
};

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: bare_walk [--suffix SUFFIX] [--stats] [--twice] [--stat] [--links] [--threads N]\n"
      "                 DIR\n"
      "Prints the path of every entry below DIR (with --suffix, of those whose name ends\n"
      "in SUFFIX, ignoring case); --stats adds the counts on standard error. --twice\n"
      "reads every directory twice, --stat takes the type of every entry from a stat,\n"
      "--links stats what every symbolic link names (one thread only).\n"
      "--threads N walks on N threads in no order.\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  static Walk walk;
  bool stats = false;
  size_t threads = 0;
  const char *root = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--suffix") == 0 && i + 1 < argc) {
      walk.suffix = argv[++i];
      walk.suffix_length = std::strlen(walk.suffix);
    } else if (std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else if (std::strcmp(argv[i], "--twice") == 0) {
      walk.twice = true;
    } else if (std::strcmp(argv[i], "--stat") == 0) {
      walk.stat_every = true;
    } else if (std::strcmp(argv[i], "--links") == 0) {
      walk.stat_links = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::strtoul(argv[++i], nullptr, 10);
      if (threads == 0) usage();
    } else if (argv[i][0] == '-' || root != nullptr) {
      usage();
    } else {
      root = argv[i];
    }
  }
  if (root == nullptr || (threads > 0 && walk.stat_links)) usage();
  walk.path = root;
  while (!walk.path.empty() && walk.path.back() == '/') walk.path.pop_back();  // "/" walks as ""
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "bare_walk: %s: %s\n", root, std::strerror(errno));
    return 2;
  }
  if (threads > 0) {
    ParallelWalk parallel(walk.suffix, threads);
    bool fine = parallel.run(fd, walk.path);
    close(fd);
    if (stats)
      std::fprintf(stderr, "entries=%llu dirs=%llu matches=%llu\n",
                   static_cast<unsigned long long>(parallel.entries),
                   static_cast<unsigned long long>(parallel.dirs),
                   static_cast<unsigned long long>(parallel.matches));
    return fine ? 0 : 1;
  }
  walk.directory(fd, 0);
  close(fd);
  walk.out.flush();
  if (walk.out.failed()) {
    std::fprintf(stderr, "bare_walk: write error\n");
    return 2;
  }
  if (stats)
    std::fprintf(stderr, "entries=%llu dirs=%llu matches=%llu\n",
                 static_cast<unsigned long long>(walk.entries),
                 static_cast<unsigned long long>(walk.dirs),
                 static_cast<unsigned long long>(walk.matches));
  if (stats && walk.stat_links)
    std::fprintf(stderr, "links to directories=%llu\n",
                 static_cast<unsigned long long>(walk.linked_directories));
  return walk.trouble ? 1 : 0;
}
