// A host folder as a DOS volume. Each directory is one descriptor opened relative to its
// parent's, never following a link, so nothing outside the folder can be reached; a listing is
// one getdents64 pass, typed from the entries themselves, with a stat only where they cannot say.
#include "platform/host/host_folder_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/short_names.h"

namespace host {

namespace {

class FolderDirectory : public Directory {
 public:
  FolderDirectory(int fd, bool root) : fd(fd), root(root) {}
  ~FolderDirectory() override { close(fd); }
  const int fd;
  const bool root;
  bool read_before = false;  // a second listing must start over from the beginning
};

uint16_t error_from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return DOS_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return DOS_PATH_NOT_FOUND;
    default: return DOS_READ_FAULT;
  }
}

// DOS attributes of an entry of type TYPE (a d_type) named NAME in directory FD.
uint8_t attributes_of(int fd, const char *name, unsigned char type) {
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ARCHIVE;
    type = S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISREG(st.st_mode) ? DT_REG
           : S_ISLNK(st.st_mode) ? DT_LNK
                                 : DT_CHR;
  }
  uint8_t hidden = name[0] == '.' ? HIDDEN : 0;
  switch (type) {
    case DT_DIR: return DIRECTORY | hidden;
    case DT_REG: return ARCHIVE | hidden;
    case DT_LNK:
      // A link counts as what it names; a link to a directory is listed but never entered,
      // and a dangling one is a file.
      if (fstatat(fd, name, &st, 0) != 0) return ARCHIVE | hidden;
      if (S_ISDIR(st.st_mode)) return DIRECTORY | SYSTEM | hidden;
      if (S_ISREG(st.st_mode)) return ARCHIVE | hidden;
      return SYSTEM | hidden;
    default: return SYSTEM | hidden;
  }
}

struct Raw {
  uint32_t offset;  // of the host name in the listing's storage
  uint32_t length;
  unsigned char type;
  uint8_t attributes;
};

class FolderVolume : public Volume {
 public:
  explicit FolderVolume(int fd) : root_(std::make_shared<FolderDirectory>(fd, true)) {}

  std::shared_ptr<Directory> root() override { return root_; }

  uint16_t list(Directory &dir, Listing &out) override {
    auto &folder = static_cast<FolderDirectory &>(dir);
    out.entries.clear();
    out.storage.clear();
    raw_.clear();
    if (folder.read_before && lseek(folder.fd, 0, SEEK_SET) < 0) return error_from_errno(errno);
    folder.read_before = true;
    if (buffer_.empty()) buffer_.resize(256 * 1024);
    for (;;) {
      long got = syscall(SYS_getdents64, folder.fd, buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return error_from_errno(errno);
      }
      if (got == 0) break;
      for (long pos = 0; pos < got;) {
        auto *d = reinterpret_cast<struct dirent64 *>(buffer_.data() + pos);
        pos += d->d_reclen;
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        size_t length = strlen(name);
        raw_.push_back({uint32_t(out.storage.size()), uint32_t(length), d->d_type, 0});
        out.storage.append(name, length + 1);
      }
    }

    names_.clear();
    for (const Raw &r : raw_) names_.emplace_back(out.storage.data() + r.offset, r.length);
    make_short_names(names_, short_, &order_);

    size_t dots = folder.root ? 0 : 2;
    out.entries.resize(dots + raw_.size());
    if (!folder.root) {
      strcpy(out.entries[0].name, ".");
      strcpy(out.entries[1].name, "..");
      out.entries[0].attributes = out.entries[1].attributes = DIRECTORY;
      // Walked by path alone: these two name no host entry of their own.
      out.entries[0].locator = out.entries[1].locator = UINT64_MAX;
    }
    for (Raw &r : raw_)
      r.attributes = attributes_of(folder.fd, out.storage.data() + r.offset, r.type);
    // Directories first, then files, each in the bytewise order of the DOS names.
    size_t k = dots;
    for (int files = 0; files < 2; files++) {
      for (uint32_t i : order_) {
        if (bool(raw_[i].attributes & DIRECTORY) == bool(files)) continue;
        Entry &e = out.entries[k++];
        memcpy(e.name, short_[i].name, sizeof e.name);
        e.attributes = raw_[i].attributes;
        e.locator = raw_[i].offset;
      }
    }
    return DOS_OK;
  }

  uint16_t open(Directory &parent, const Listing &listing, const Entry &entry,
                std::shared_ptr<Directory> &out) override {
    auto &folder = static_cast<FolderDirectory &>(parent);
    if (!(entry.attributes & DIRECTORY) || (entry.attributes & SYSTEM) ||
        entry.locator >= listing.storage.size())
      return DOS_PATH_NOT_FOUND;
    const char *name = listing.storage.data() + entry.locator;
    int fd = openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return error_from_errno(errno);
    out = std::make_shared<FolderDirectory>(fd, false);
    return DOS_OK;
  }

 private:
  std::shared_ptr<Directory> root_;
  std::vector<char> buffer_;
  std::vector<Raw> raw_;
  std::vector<uint32_t> order_;
  std::vector<std::string_view> names_;
  std::vector<ShortName> short_;
};

}  // namespace

std::unique_ptr<Volume> open_host_folder(const std::string &path, std::string &why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + strerror(errno);
    return nullptr;
  }
  return std::make_unique<FolderVolume>(fd);
}

long find_host_name(const Listing &listing, std::string_view name) {
  for (size_t i = 0; i < listing.entries.size(); i++) {
    const Entry &e = listing.entries[i];
    if (e.name[0] == '.' && (e.name[1] == 0 || (e.name[1] == '.' && e.name[2] == 0))) continue;
    if (e.locator < listing.storage.size() &&
        name == std::string_view(listing.storage.data() + e.locator))
      return long(i);
  }
  return -1;
}

}  // namespace host
