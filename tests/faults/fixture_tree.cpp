// Tree builders and the fingerprint, over the system calls themselves: a name may hold any byte
// but the slash, and a FIFO or a device must never be opened to be looked at.
#include "tests/faults/fixture_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/escape.h"
#include "tests/support/process.h"

namespace faults {

namespace {

// Takes the reason from errno, so call it straight after the failed call, or set errno first as
// make_socket does. It never returns, so callers need no error path after it.
[[noreturn]] void fail(const std::string &what, const std::string &path) {
  throw std::runtime_error(what + " " + path + ": " + strerror(errno));
}

// Blanks and backslashes in hexadecimal too: a line's fields stay apart, and no two names show
// alike.
std::string shown(const std::string &bytes) { return support::escape_bytes(bytes, " \\"); }

// FNV-1a over the bytes of a regular file: an image of 33 MiB is one number, not a copy.
std::string content_hash(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  uint64_t hash = 0xCBF29CE484222325ull;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    // Xor first, then multiply; the unsigned product wraps modulo 2^64, which the hash relies on.
    for (ssize_t i = 0; i < got; i++) hash = (hash ^ buffer[size_t(i)]) * 0x100000001B3ull;
  }
  close(fd);
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void add_entry(const std::string &path, const std::string &relative,
               std::vector<std::string> &out) {
  struct stat st;
  // lstat describes a link itself instead of following it, so a link to "." is one line and the
  // recursion cannot loop.
  if (lstat(path.c_str(), &st) != 0) {
    out.push_back(shown(relative) + " <missing>");
    return;
  }
  std::ostringstream line;
  // The octal mode includes the type bits: a plain 0644 file shows 100644. The change time also
  // betrays a write whose modification time was set back.
  line << shown(relative) << " mode " << std::oct << st.st_mode << std::dec << " owner "
       << st.st_uid << ":" << st.st_gid << " size " << st.st_size << " c " << st.st_ctim.tv_sec
       << "." << st.st_ctim.tv_nsec << " m " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlink adds no terminating null, so the target is cut by the returned length.
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    line << " -> " << shown(n >= 0 ? std::string(target, size_t(n)) : "<unreadable>");
  } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
    line << " content " << content_hash(path);
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    line << " device " << major(st.st_rdev) << "," << minor(st.st_rdev);
  }
  out.push_back(line.str());
  if (!S_ISDIR(st.st_mode)) return;

  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) {
    out.push_back(shown(relative) + "/ <unreadable>");
    return;
  }
  std::vector<std::string> names;
  // All names are gathered and the folder closed before recursing, so a tree 200 levels deep still
  // holds one directory descriptor at a time.
  while (dirent *d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
  }
  closedir(dir);
  // readdir promises no order; sorting lets first_difference compare two fingerprints index by
  // index.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) add_entry(path + "/" + name, relative + "/" + name, out);
}

}  // namespace

void make_socket(const std::string &path) {
  support::make_parents(path);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The terminating null must fit too, hence >=: with Linux's 108-byte sun_path the longest path
  // is 107 bytes. No call has failed here, so errno is set by hand.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail("socket", path);
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket", path);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) fail("bind", path);
  // Closing the descriptor leaves the bound name in the tree.
  close(fd);
}

void make_null_device(const std::string &path) {
  support::make_parents(path);
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) fail("mknod", path);
}

bool can_make_devices(const std::string &dir) {
  std::string probe = dir + "/device-probe";
  if (mknod(probe.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return false;
  // The probe must be gone before the tree is built and fingerprinted, or it would be listed as an
  // entry.
  unlink(probe.c_str());
  return true;
}

void make_files(const std::string &dir, const char *format, int count) {
  make_dir(dir);
  char name[256];
  for (int i = 0; i < count; i++) {
    snprintf(name, sizeof name, format, i);
    std::string path = dir + "/" + name;
    // O_EXCL turns a repeated name into a failure, so COUNT files really exist afterwards.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", path);
    close(fd);
  }
}

// Both spellings must name the same folder. The DOS one has 61 characters; "\F0000.TXT" and CR LF
// make a line of 73 bytes, so 10,000 files give 730,000 bytes, above 524,288 (twice 256 KiB).
const char kLongFolderHost[] = "PPPPPPP1/PPPPPPP2/PPPPPPP3/PPPPPPP4/PPPPPPP5/PPPPPPP6/GONE";
const char kLongFolderDos[] =
    "C:\\PPPPPPP1\\PPPPPPP2\\PPPPPPP3\\PPPPPPP4\\PPPPPPP5\\PPPPPPP6\\GONE";

void make_long_listing(const std::string &root) {
  make_file(root + "/A/A.TXT");
  make_files(root + "/" + kLongFolderHost, "F%04d.TXT", kLongFolderFiles);
  make_file(root + "/" + kLongFolderHost + "/SUB/IN.TXT");
  make_file(root + "/ZED/Z.TXT");
}

std::vector<std::string> lines_of(const std::string &out) {
  std::vector<std::string> lines = support::split_lines(out, '\n');
  // Lines ending in a bare LF pass unchanged, so this also serves for standard error.
  for (std::string &line : lines)
    while (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

std::vector<std::string> fingerprint(const std::string &root) {
  std::vector<std::string> out;
  add_entry(root, ".", out);
  return out;
}

std::string first_difference(const std::vector<std::string> &before,
                             const std::vector<std::string> &after) {
  // Runs to the end of the longer list, so an entry added or lost at the end is set against
  // "<nothing>". A file created in a folder usually shows first as that folder's own line, whose
  // times changed.
  for (size_t i = 0; i < before.size() || i < after.size(); i++) {
    const std::string none = "<nothing>";
    const std::string &b = i < before.size() ? before[i] : none;
    const std::string &a = i < after.size() ? after[i] : none;
    if (a != b) return "before: " + b + "\n after: " + a;
  }
  return "";
}

}  // namespace faults
