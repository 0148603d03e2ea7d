// One getdents64 pass per listing: each name is typed from d_type (a stat only where the file
// system gives none) and judged as a DOS name as it is read, then lands in the listing's storage.
#include "platform/host/volumes/folder_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/host/names/text.h"

namespace host {

namespace {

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

// The length of NAME, which may be read 16 bytes on from its start.
size_t name_length(const char *name) {
#ifdef __SSE2__
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
  uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  if (zeros != 0) return size_t(__builtin_ctz(zeros));
  return 16 + strlen(name + 16);
#else
  return strlen(name);
#endif
}

// Long-name mode: a host name is its long name unless it holds a backslash, which would read
// as a separator. Judged here, on the reading thread, where its bytes are at hand: whether it
// holds one and whether it is ASCII. The 16 bytes from each multiple of 16 below LENGTH may be
// read: the buffer the names are gathered in has 16 to spare.
uint8_t judge_long_name(const char *name, size_t length) {
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  // Most names are shorter than 16 bytes, ASCII and without a backslash: one load and one test.
  if (length < 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
    unsigned want = (1u << length) - 1;
    unsigned odd = unsigned(_mm_movemask_epi8(_mm_or_si128(b, _mm_cmpeq_epi8(b, backslash))));
    if ((odd & want) == 0) return LONG_JUDGED | LONG_ASCII;
  }
#endif
  if (length > 0xFF) return 0;  // longer than a host name can be: left to the walk
  unsigned high = 0, slash = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last load masked to the name.
  size_t at = 0;
  for (; at + 16 <= length; at += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name + at));
    high |= unsigned(_mm_movemask_epi8(b));
    slash |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, backslash)));
  }
  if (at < length) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name + at));
    unsigned want = (1u << (length - at)) - 1;
    high |= unsigned(_mm_movemask_epi8(b)) & want;
    slash |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, backslash))) & want;
  }
#else
  for (size_t i = 0; i < length; i++) {
    high |= uint8_t(name[i]) >> 7;
    slash |= name[i] == '\\';
  }
#endif
  return slash != 0 ? LONG_JUDGED | LONG_NONE : high == 0 ? LONG_JUDGED | LONG_ASCII : LONG_JUDGED;
}

}  // namespace

namespace {

// same_as_dos_name, put in place in the lister's loop.
inline __attribute__((always_inline)) bool dos_name_but_for_case(std::string_view long_name,
                                                                 const Entry &e) {
  size_t length = long_name.size();
  if (length > 12) return false;  // "NAMENAME.EXT"
#if defined(__SSE2__)
  // Both names in 16 bytes, the long one padded with zeros; the entry's own bytes after its
  // name are read too, and its terminating zero is compared with the padding.
  static_assert(offsetof(Entry, name) == 0 && sizeof(Entry) >= 16);
  // Put in with fixed-size copies that overlap: a copy of a varying length is a library call.
  char padded[16] = {};
  const char *p = long_name.data();
  if (length >= 8) {
    memcpy(padded, p, 8);
    memcpy(padded + length - 8, p + length - 8, 8);
  } else if (length >= 4) {
    memcpy(padded, p, 4);
    memcpy(padded + length - 4, p + length - 4, 4);
  } else if (length != 0) {
    padded[0] = p[0];
    padded[length / 2] = p[length / 2];
    padded[length - 1] = p[length - 1];
  }
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(padded));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&e));
  __m128i small = _mm_and_si128(_mm_cmpgt_epi8(a, _mm_set1_epi8('a' - 1)),
                                _mm_cmplt_epi8(a, _mm_set1_epi8('z' + 1)));
  __m128i upper = _mm_sub_epi8(a, _mm_and_si128(small, _mm_set1_epi8(0x20)));
  __m128i same = _mm_cmpeq_epi8(upper, b);
  // Signed compares: bytes from 80h up are below 20h here.
  __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(b, _mm_set1_epi8(0x7F)));
  unsigned both = unsigned(_mm_movemask_epi8(_mm_and_si128(same, printable)));
  unsigned want = (1u << length) - 1;
  return (both & want) == want && (unsigned(_mm_movemask_epi8(same)) >> length & 1) != 0;
#else
  const char *name = e.name;
  bool same = true;
  for (size_t k = 0; k < length; k++) {
    uint8_t a = uint8_t(long_name[k]), b = uint8_t(name[k]);
    uint8_t upper = a >= 'a' && a <= 'z' ? uint8_t(a - 0x20) : a;
    same &= upper == b && uint8_t(b - 0x20) < 0x5F;
  }
  return same && name[length] == 0;
#endif
}

}  // namespace

bool same_as_dos_name(std::string_view long_name, const Entry &e) {
  return dos_name_but_for_case(long_name, e);
}

bool printable_dos_name(const Entry &e, size_t &length) {
#if defined(__SSE2__)
  // The name and the entry's bytes after it in 16; its zero is among the first 13.
  static_assert(offsetof(Entry, name) == 0 && sizeof(Entry) >= 16 && sizeof e.name == 13);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&e));
  unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
  length = size_t(__builtin_ctz(zeros | 1u << 12));
  __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(b, _mm_set1_epi8(0x7F)));
  unsigned want = (1u << length) - 1;
  return (unsigned(_mm_movemask_epi8(printable)) & want) == want;
#else
  bool printable = true;
  for (length = 0; e.name[length] != 0; length++)
    printable &= uint8_t(e.name[length] - 0x20) < 0x5F;
  return printable;
#endif
}

size_t dos_name_length(const Entry &e) {
#if defined(__SSE2__)
  // The name and the entry's bytes after it in 16; its zero is among the first 13.
  static_assert(offsetof(Entry, name) == 0 && sizeof(Entry) >= 16 && sizeof e.name == 13);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&e));
  unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
  return size_t(__builtin_ctz(zeros | 1u << 12));
#else
  return strnlen(e.name, sizeof e.name - 1);
#endif
}

Descriptor::~Descriptor() { close(fd); }

uint16_t error_from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return DOS_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    default: return DOS_READ_FAULT;
  }
}

int open_subfolder(int parent_fd, const char *name) {
  return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

uint16_t FolderLister::list(int fd, bool root, Listing &out, std::atomic<uint32_t> *progress) {
  // False once the listing is given up.
  auto step = [progress] {
    return progress == nullptr ||
           (progress->fetch_add(1, std::memory_order_relaxed) & kListingGivenUp) == 0;
  };
  // Nothing of a listing nobody wants is kept, nor what it made the buffers grow to.
  auto given_up = [this, &out] {
    out = Listing();
    if (raw_.capacity() > kKeptEntries || names_capacity_ > kKeptNameBytes) *this = FolderLister();
    return DOS_READ_FAULT;
  };
  out.entries.clear();
  out.storage.clear();
  // What a huge folder made them grow to is not kept for the small ones that follow.
  if (raw_.capacity() > kKeptEntries) *this = FolderLister();
  raw_.clear();
  namer_.clear();
  size_t used = 0, directories = 0;
  const bool judge = long_names_wanted();
  // Not cleared: the kernel writes what is read, so a small folder touches a page or two of it.
  // Both buffers have 16 bytes to spare, so that a short name is copied as 16 bytes.
  if (!buffer_) buffer_.reset(new char[kBufferBytes + 16]);
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer_.get(), kBufferBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    if (got == 0) break;
    if (!step()) return given_up();
    // A name is never longer than its record, so the names of this read fit in GOT more bytes.
    // Grown by what a read can add, never doubled: a huge folder's names are copied out whole
    // at the end, and the two copies together are what it costs at its peak.
    if (used + size_t(got) + 16 > names_capacity_) {
      size_t capacity = used + size_t(got) + 16;
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (used > 0) memcpy(grown.get(), names_.get(), used);
      names_ = std::move(grown);
      names_capacity_ = capacity;
    }
    char *names = names_.get();
    for (long pos = 0; pos < got;) {
      auto *d = reinterpret_cast<struct dirent64 *>(buffer_.get() + pos);
      pos += d->d_reclen;
      const char *name = d->d_name;
      if (is_dot_name(name)) continue;
      // The buffer has 16 bytes to spare after its last record: the end of a short name is
      // found, and the name judged as a DOS name, 16 bytes at a time.
      size_t length = name_length(name);
      uint8_t attributes = attributes_of(fd, name, d->d_type);
      directories += (attributes & DIRECTORY) != 0;
      uint32_t index = uint32_t(raw_.size());
      raw_.push_back({uint32_t(used), uint32_t(length), attributes, 0});
      namer_.add(std::string_view(name, length), index, true);
      if (length < 16)
        memcpy(names + used, name, 16);  // what follows its zero, the next name overwrites
      else
        memcpy(names + used, name, length + 1);
      used += length + 1;
      if (index % 1024 == 1023 && !step()) return given_up();
    }
  }
  // In a pass of its own, so that the loop above stays as tight without long names. An ASCII
  // name is its DOS name but for case when it keeps itself as that (it is no alias) and has no
  // last dot for the DOS name to drop: marked so here, and the aliases unmarked once known.
  if (judge)
    for (Raw &r : raw_) {
      const char *name = names_.get() + r.offset;
      uint8_t form = judge_long_name(name, r.length);
      if ((form & LONG_ASCII) != 0 && name[r.length - 1] != '.') form |= LONG_DOS_NAME;
      r.long_form = form;
    }
  // Into the listing in one piece, its exact size: appended name by name, the string grew
  // (and was copied) several times for every folder.
  if (used > 0) out.storage.assign(names_.get(), used);
  // Each reading thread keeps a lister: what a huge folder made this buffer grow to goes now.
  if (names_capacity_ > kKeptNameBytes) {
    names_.reset();
    names_capacity_ = 0;
  }

  struct HostNames {
    const std::vector<Raw> *raw;
    const char *storage;
  } host_names{&raw_, out.storage.data()};
  namer_.finish(
      [](const void *context, uint32_t index) {
        auto *names = static_cast<const HostNames *>(context);
        const Raw &r = (*names->raw)[index];
        return std::string_view(names->storage + r.offset, r.length);
      },
      &host_names);
  if (judge)
    for (uint32_t index : namer_.aliased()) raw_[index].long_form &= uint8_t(~LONG_DOS_NAME);
  if (!step()) return given_up();

  size_t dots = root ? 0 : 2;
  out.entries.resize(dots + raw_.size());
  if (!root) {
    strcpy(out.entries[0].name, ".");
    strcpy(out.entries[1].name, "..");
    out.entries[0].attributes = out.entries[1].attributes = DIRECTORY;
    // Walked by path alone: these two name no host entry of their own.
    out.entries[0].locator = out.entries[1].locator = UINT64_MAX;
    // Long-name mode: their names are their own, as the searches see at once.
    if (judge) {
      out.entries[0].long_form = out.entries[1].long_form = LONG_JUDGED | LONG_NONE | LONG_ASCII;
      out.entries[0].long_length = 1;
      out.entries[1].long_length = 2;
    }
  }
  // Directories first, then files, each in the bytewise order of the DOS names: one pass in
  // that order, each entry going to the next place of its kind (chosen without a branch, as
  // the kinds come mixed).
  size_t next_directory = dots, next_file = dots + directories;
  // Long-name mode has the loop to itself, so that without it nothing more is done per entry.
  auto place = [&](auto long_names) {
    for (const NamedEntry &n : namer_.sorted()) {
      const Raw &r = raw_[n.index()];
      size_t directory = (r.attributes & DIRECTORY) != 0;
      size_t k = directory ? next_directory : next_file;
      next_directory += directory;
      next_file += 1 - directory;
      Entry &e = out.entries[k];
      n.write_name(e.name);
      e.attributes = r.attributes;
      e.locator = r.offset;
      if constexpr (decltype(long_names)::value) {
        e.long_length = uint8_t(r.length);
        e.long_form = r.long_form;
      }
    }
  };
  if (judge)
    place(std::true_type());
  else
    place(std::false_type());
  return DOS_OK;
}

}  // namespace host
