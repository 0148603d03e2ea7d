// Images inside compressed files and archives, read through libarchive into an unnamed file of
// their own, which the image kinds then read as any image. Small images stay in memory; one
// that grows past the in-memory bound moves to an unnamed file on disk. Neither ever has a name, so
// nothing is left behind however the program ends, by a signal included. The library is loaded
// when the first packed image is met: a run without one pays nothing for it, neither time nor
// address space.
#include "platform/host/volumes/packed_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/host/names/text.h"
#include "platform/host/volumes/image_file.h"

namespace host {
namespace {

// The most of an image held in memory; a floppy is 1.44 MB, a CD 650 MB.
std::atomic<uint64_t> in_memory{uint64_t{16} << 20};
constexpr size_t kPiece = 64 * 1024;
// Enough of a member to tell an image: its first sector and its CD volume descriptor.
constexpr size_t kHead = 16 * 2048 + 6;

// The library's calls, found once in the shared library.
struct Library {
#define DIRSCAN_ARCHIVE_CALLS(X)                                                   \
  X(archive_read_new)                                                              \
  X(archive_read_free)                                                             \
  X(archive_read_support_filter_all)                                               \
  X(archive_read_support_format_raw)                                               \
  X(archive_read_support_format_7zip)                                              \
  X(archive_read_support_format_cab)                                               \
  X(archive_read_support_format_cpio)                                              \
  X(archive_read_support_format_lha)                                               \
  X(archive_read_support_format_rar) X(archive_read_support_format_rar5)           \
      X(archive_read_support_format_tar) X(archive_read_support_format_zip)        \
          X(archive_read_open_fd) X(archive_read_open) X(archive_read_next_header) \
              X(archive_filter_count) X(archive_read_data) X(archive_error_string) \
                  X(archive_entry_filetype) X(archive_entry_pathname)
#define DIRSCAN_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  DIRSCAN_ARCHIVE_CALLS(DIRSCAN_ARCHIVE_POINTER)
#undef DIRSCAN_ARCHIVE_POINTER
  std::string problem;  // why it cannot be used, "" when it can
};

const Library &library() {
  static Library lib;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void *handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // A library or one it needs that could not be mapped is there: the address space is
      // what is short (ulimit -v), and installing it again would not help.
      const char *error = dlerror();
      std::string words = error != nullptr ? error : "";
      lib.problem = words.find("failed to map segment") != std::string::npos ||
                            words.find("annot allocate memory") != std::string::npos
                        ? "cannot unpack: no memory to load libarchive13 (" + words + ")"
                        : "cannot unpack: libarchive13 is not installed";
      return;
    }
#define DIRSCAN_ARCHIVE_FIND(name)                                      \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (lib.name == nullptr) lib.problem = "cannot unpack: libarchive13 lacks " #name;
    DIRSCAN_ARCHIVE_CALLS(DIRSCAN_ARCHIVE_FIND)
#undef DIRSCAN_ARCHIVE_FIND
  });
  return lib;
}

// Writes to an unnamed file of the program's own. A file size limit the caller set fails the
// write (EFBIG, and the image is named as one that cannot be unpacked) instead of ending the
// process by SIGXFSZ without a word, which is for what the caller's own files are written to:
// the signal is held while writing, and one this write raised is taken back.
bool write_fully(int fd, const uint8_t *bytes, size_t count) {
  sigset_t file_size, before, pending;
  sigemptyset(&file_size);
  sigaddset(&file_size, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &file_size, &before);
  sigpending(&pending);
  const bool waiting_before = sigismember(&pending, SIGXFSZ) == 1;
  bool written = true;
  while (count > 0) {
    ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  int error = errno;
  if (!written && error == EFBIG && !waiting_before) {
    struct timespec now = {0, 0};
    sigtimedwait(&file_size, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

// An unnamed file on disk, in $TMPDIR or /var/tmp or /tmp: made without a name where the
// system can, else named and unlinked at once.
int unnamed_disk_file() {
  std::vector<std::string> places;
  if (const char *tmp = getenv("TMPDIR"); tmp != nullptr && *tmp != 0) places.push_back(tmp);
  places.push_back("/var/tmp");
  places.push_back("/tmp");
  for (const std::string &dir : places) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/dirscan-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      unlink(name.c_str());
      return fd;
    }
  }
  return -1;
}

// Where an unpacked image goes: memory first, disk once it is large.
class Spill {
 public:
  ~Spill() {
    if (fd_ >= 0) close(fd_);
  }
  bool start(std::string &why) {
    fd_ = memfd_create("dirscan-image", MFD_CLOEXEC);
    if (fd_ < 0) fd_ = unnamed_disk_file();
    in_memory_ = true;
    size_ = 0;
    if (fd_ < 0) why = "no room for the unpacked image: " + system_error_text(errno);
    return fd_ >= 0;
  }
  bool add(const uint8_t *bytes, size_t count, std::string &why) {
    if (in_memory_ && size_ + count > in_memory.load(std::memory_order_relaxed) &&
        !move_to_disk(why))
      return false;
    if (!write_fully(fd_, bytes, count)) {
      why = "no room for the unpacked image: " + system_error_text(errno);
      return false;
    }
    size_ += count;
    return true;
  }
  void restart() {
    if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
    size_ = 0;
  }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  bool move_to_disk(std::string &why) {
    int disk = unnamed_disk_file();
    if (disk < 0) {
      why = "no room for the unpacked image: " + system_error_text(errno);
      return false;
    }
    std::vector<uint8_t> piece(kPiece);
    for (uint64_t at = 0; at < size_;) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - at));
      if (!read_fully(fd_, at, piece.data(), count) || !write_fully(disk, piece.data(), count)) {
        why = "no room for the unpacked image: " + system_error_text(errno);
        close(disk);
        return false;
      }
      at += count;
    }
    close(fd_);
    fd_ = disk;
    in_memory_ = false;
    return true;
  }
  int fd_ = -1;
  bool in_memory_ = true;
  uint64_t size_ = 0;
};

class Reader {
 public:
  Reader() : lib_(library()), a_(lib_.problem.empty() ? lib_.archive_read_new() : nullptr) {}
  ~Reader() {
    if (a_ != nullptr) lib_.archive_read_free(a_);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  // Opens FD from its start as an archive of members, or (RAW) as one compressed stream.
  bool open(int fd, bool raw, std::string &why) {
    if (!support(raw, why)) return false;
    if (lseek(fd, 0, SEEK_SET) != 0 || lib_.archive_read_open_fd(a_, fd, kPiece) != ARCHIVE_OK) {
      why = error();
      return false;
    }
    return true;
  }
  // Opens the bytes READ hands out (CLIENT its own) as one compressed stream.
  bool open_stream(void *client, archive_read_callback *read, std::string &why) {
    if (!support(true, why)) return false;
    if (lib_.archive_read_open(a_, client, nullptr, read, nullptr) != ARCHIVE_OK) {
      why = error();
      return false;
    }
    return true;
  }
  // Up to COUNT bytes of the member's data: the count, 0 at its end, -1 on damage.
  ssize_t read(uint8_t *out, size_t count, std::string &why) {
    la_ssize_t got = lib_.archive_read_data(a_, out, count);
    if (got < 0) why = error();
    return got;
  }
  // The next member: 1 one is there, 0 the end, -1 damage (WHY set).
  int next(archive_entry *&entry, std::string &why) {
    int r = lib_.archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return 1;
    why = error();
    return -1;
  }
  // Whether any filter other than "none" stands between the file and the format.
  bool compressed() const { return lib_.archive_filter_count(a_) > 1; }
  // The library's own words, begun in lower case as every message is.
  std::string error() const {
    const char *text = a_ != nullptr ? lib_.archive_error_string(a_) : nullptr;
    std::string words = text != nullptr ? text : "not a readable archive";
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = char(words[0] + 0x20);
    return words;
  }

 private:
  bool support(bool raw, std::string &why) {
    if (a_ == nullptr) {
      why = lib_.problem.empty() ? "out of memory" : lib_.problem;
      return false;
    }
    lib_.archive_read_support_filter_all(a_);
    if (raw) {
      lib_.archive_read_support_format_raw(a_);
    } else {
      lib_.archive_read_support_format_7zip(a_);
      lib_.archive_read_support_format_cab(a_);
      lib_.archive_read_support_format_cpio(a_);
      lib_.archive_read_support_format_lha(a_);
      lib_.archive_read_support_format_rar(a_);
      lib_.archive_read_support_format_rar5(a_);
      lib_.archive_read_support_format_tar(a_);
      lib_.archive_read_support_format_zip(a_);
    }
    return true;
  }

  const Library &lib_;
  archive *a_;
};

enum class Packing { none, compressed, archive };

Packing packing_of(const uint8_t *head, size_t length) {
  struct Magic {
    size_t at;
    const char *bytes;
    size_t length;
    Packing kind;
  };
  static const Magic magics[] = {
      {0, "\x1f\x8b", 2, Packing::compressed},  // gzip
      {0, "BZh", 3, Packing::compressed},       // bzip2
      {0,
       "\xfd"
       "7zXZ\x00",
       6, Packing::compressed},                         // xz
      {0, "\x5d\x00\x00", 3, Packing::compressed},      // lzma
      {0, "\x28\xb5\x2f\xfd", 4, Packing::compressed},  // zstd
      {0, "\x04\x22\x4d\x18", 4, Packing::compressed},  // lz4
      {0, "PK\x03\x04", 4, Packing::archive},           // zip
      {0, "PK\x05\x06", 4, Packing::archive},           // an empty zip
      {0, "7z\xbc\xaf\x27\x1c", 6, Packing::archive},   // 7z
      {0, "Rar!\x1a\x07", 6, Packing::archive},         // rar
      {0, "MSCF", 4, Packing::archive},                 // cab
      {0, "070707", 6, Packing::archive},               // cpio
      {0, "07070", 5, Packing::archive},                // cpio, new forms
      {257, "ustar", 5, Packing::archive},              // tar
  };
  for (const Magic &m : magics)
    if (length >= m.at + m.length && std::memcmp(head + m.at, m.bytes, m.length) == 0)
      return m.kind;
  return Packing::none;
}

// What unpack made of a member.
enum Unpacked { kDamaged = -1, kNoImage = 0, kImage = 1, kNotRead = 2 };

// The rest of a member of OUTER as a stream of its own, the bytes already read from it (HEAD)
// first: what a compressed image inside an archive is read from, a piece at a time.
struct MemberStream {
  MemberStream(Reader &from, const std::vector<uint8_t> &first) : outer(from), head(first) {}
  Reader &outer;
  const std::vector<uint8_t> &head;
  bool head_given = false;
  std::vector<uint8_t> piece = std::vector<uint8_t>(kPiece);
  std::string why;  // the outer archive's damage, "" while there is none
};

la_ssize_t read_member(archive *, void *client, const void **buffer) {
  auto &stream = *static_cast<MemberStream *>(client);
  if (!stream.head_given) {
    stream.head_given = true;
    *buffer = stream.head.data();
    return static_cast<la_ssize_t>(stream.head.size());
  }
  ssize_t got = stream.outer.read(stream.piece.data(), stream.piece.size(), stream.why);
  *buffer = stream.piece.data();
  return got < 0 ? ARCHIVE_FATAL : got;
}

int unpack(Reader &reader, Spill &spill, bool whole, std::string &why, bool nested);

// A member's data, itself unpacked, that is packed again: not unpacked a third time. (The
// library peels a chain of compressions at once, so this is an archive in a compressed member.)
int passed_over(const std::vector<uint8_t> &head, std::string &why) {
  why = packing_of(head.data(), head.size()) == Packing::archive
            ? "an archive inside an archive: not searched"
            : "packed twice: not searched";
  return kNotRead;
}

// The member READER stands at, whose first bytes HEAD are a compressed file's or an archive's:
// a compressed image is unpacked from it as it is read, with the bounds of any other. An
// archive or a compressed file inside that is not unpacked again (kNotRead, WHY set): its
// images would be found only by unpacking it whole.
int unpack_nested(Reader &reader, const std::vector<uint8_t> &head, Spill &spill, bool whole,
                  std::string &why) {
  MemberStream stream(reader, head);
  Reader inner;
  archive_entry *entry = nullptr;
  std::string inner_why;
  bool opened =
      inner.open_stream(&stream, read_member, inner_why) && inner.next(entry, inner_why) == 1;
  if (!stream.why.empty()) {
    why = stream.why;
    return kDamaged;
  }
  if (!opened) {
    why = inner_why;
    return kNotRead;
  }
  if (!inner.compressed()) {
    // No filter took it: an archive, or bytes that only begin as a compressed file does.
    if (packing_of(head.data(), head.size()) != Packing::archive) return kNoImage;
    why = "an archive inside an archive: not searched";
    return kNotRead;
  }
  int got = unpack(inner, spill, whole, inner_why, true);
  if (!stream.why.empty()) {
    why = stream.why;
    return kDamaged;
  }
  if (got == kDamaged) {
    why = inner_why;
    return kNotRead;
  }
  if (got == kNotRead) why = inner_why;
  return got;
}

// Unpacks the member READER stands at into SPILL, when its first bytes are an image's (or
// always, with WHOLE); a compressed image in it too, unless it is itself read from inside one
// (NESTED). kDamaged with WHY when READER's data is, kNotRead with WHY for a member that holds
// packed data that is not unpacked.
int unpack(Reader &reader, Spill &spill, bool whole, std::string &why, bool nested) {
  spill.restart();
  std::vector<uint8_t> piece(kPiece);
  std::vector<uint8_t> head;
  bool judged = false;
  for (;;) {
    ssize_t got = reader.read(piece.data(), piece.size(), why);
    if (got < 0) return kDamaged;
    if (got == 0) break;
    if (!judged) {
      head.insert(head.end(), piece.begin(), piece.begin() + got);
      if (head.size() >= kHead) {
        judged = true;
        // An image as it stands is one, whatever its boot code holds.
        if (!looks_like_image(head.data(), head.size())) {
          if (is_packed(head.data(), head.size()))
            return nested ? passed_over(head, why) : unpack_nested(reader, head, spill, whole, why);
          if (!whole) return kNoImage;
        }
      }
    }
    if (!spill.add(piece.data(), static_cast<size_t>(got), why)) return kDamaged;
  }
  if (!judged && !looks_like_image(head.data(), head.size())) {
    if (is_packed(head.data(), head.size()))
      return nested ? passed_over(head, why) : unpack_nested(reader, head, spill, whole, why);
    if (!whole) return kNoImage;
  }
  return kImage;
}

}  // namespace

bool is_packed(const uint8_t *head, size_t length) {
  return packing_of(head, length) != Packing::none;
}

const char kNoImageInside[] = "no disk image inside";

void bound_unpacked_in_memory(uint64_t bytes) { in_memory.store(bytes, std::memory_order_relaxed); }

bool load_unpacker(std::string &why) {
  why = library().problem;
  return why.empty();
}

bool each_packed_image(int fd, const std::string &member, const ImageTaker &take, std::string &why,
                       const PassedOver &passed) {
  if (!library().problem.empty()) {
    why = library().problem;
    return false;
  }
  Spill spill;
  if (!spill.start(why)) return false;
  archive_entry *entry = nullptr;
  Reader members;
  std::string member_why;
  // A compressed image that begins with zeros reads as an empty tar: an archive without a
  // single member is taken as one stream instead.
  bool seen = false;
  if (members.open(fd, false, member_why)) {
    bool any = false;
    int r;
    while ((r = members.next(entry, member_why)) == 1) {
      seen = true;
      if (library().archive_entry_filetype(entry) != AE_IFREG) continue;
      const char *text = library().archive_entry_pathname(entry);
      std::string name = text != nullptr ? text : "";
      bool named = !member.empty() && member == name;
      if (!member.empty() && !named) continue;
      int got = unpack(members, spill, named, why, false);
      if (got == kDamaged) return false;  // WHY says what broke
      if (got == kNotRead && named) return false;
      if (got == kNotRead) {
        if (passed) passed(name, why);
        continue;
      }
      if (got == kNoImage) continue;
      any = true;
      if (!take(name, spill.fd(), spill.size()) || named) return true;
    }
    if (r < 0 && seen) {
      why = member_why;
      return false;
    }
    if (seen) {
      if (!any) why = member.empty() ? kNoImageInside : member + ": no such member";
      return any;
    }
  }
  if (!member.empty()) {
    why = "not an archive";
    return false;
  }
  // Not an archive of members: one compressed stream, or nothing libarchive knows.
  Reader stream;
  if (!stream.open(fd, true, why) || stream.next(entry, why) != 1) return false;
  if (!stream.compressed()) {
    why = "not a compressed file or an archive";
    return false;
  }
  int got = unpack(stream, spill, false, why, true);
  if (got == kNoImage) why = kNoImageInside;
  if (got != kImage) return false;
  take("", spill.fd(), spill.size());
  return true;
}

}  // namespace host
