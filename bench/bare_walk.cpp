// bare_walk: the benchmark's yardstick, the least work a tree walker can do on Linux. One thread,
// openat and getdents64 into one buffer per level, the type from d_type (no stat unless the file
// system gives none), every path written through one output buffer.
//
// It walks what dirscan walks: every directory except those whose name begins with a dot, and
// never through a link. It prints every entry's path, or with --suffix only the names that end
// in the suffix, compared without regard to ASCII case (".TXT" stands in for *.TXT). --twice
// and --stat price two designs a walker can choose: reading each directory twice, and a stat of
// every entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
  uint64_t entries = 0, dirs = 1, matches = 0;
  bool trouble = false;
  bool twice = false, stat_every = false;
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

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bare_walk [--suffix SUFFIX] [--stats] [--twice] [--stat] DIR\n"
               "Prints the path of every entry below DIR (with --suffix, of those whose name ends\n"
               "in SUFFIX, ignoring case); --stats adds the counts on standard error. --twice\n"
               "reads every directory twice, --stat takes the type of every entry from a stat.\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  static Walk walk;
  bool stats = false;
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
    } else if (argv[i][0] == '-' || root != nullptr) {
      usage();
    } else {
      root = argv[i];
    }
  }
  if (root == nullptr) usage();
  walk.path = root;
  while (!walk.path.empty() && walk.path.back() == '/') walk.path.pop_back();  // "/" walks as ""
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "bare_walk: %s: %s\n", root, std::strerror(errno));
    return 2;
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
  return walk.trouble ? 1 : 0;
}
