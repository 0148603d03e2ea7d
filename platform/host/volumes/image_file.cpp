// Image files, read-only, as every image kind opens and reads them.
#include "platform/host/volumes/image_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/host/names/text.h"

namespace host {

bool open_image_fd(const std::string &path, int &fd, uint64_t &size, std::string &why) {
  // Without O_NONBLOCK a FIFO's open waits for a writer that may never come; it is no image
  // and is refused below. Reads of files and block devices then wait as usual.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = system_error_text(errno);
    return false;
  }
  struct stat st;
  int error = 0;
  size = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) error = errno;
  } else {
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a disk image";
    close(fd);
    return false;
  }
  int flags = error == 0 ? fcntl(fd, F_GETFL) : 0;
  if (error == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  if (error != 0) {
    why = system_error_text(error);
    close(fd);
    return false;
  }
  return true;
}

bool read_fully(int fd, uint64_t offset, void *out, size_t count) {
  auto *bytes = static_cast<uint8_t *>(out);
  while (count > 0) {
    ssize_t got = pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

void judge_long_names(Listing &out) {
  Entry *entries = out.entries.data();
  const size_t count = out.entries.size();
  const size_t named = std::min(out.long_names.size(), count);
  // None: the 8.3 name stands.
  auto plain = [](Entry &e) {
    size_t length;
    if (printable_dos_name(e, length)) {
      e.long_form = LONG_JUDGED | LONG_NONE | LONG_ASCII;
      e.long_length = static_cast<uint8_t>(length);
    }
  };
  for (size_t i = 0; i < named; i++) {
    Entry &e = entries[i];
    uint32_t at = out.long_names[i];
    if (at == 0) {
      plain(e);
      continue;
    }
    std::string_view text(out.storage.data() + at - 1);
    if (text.size() > 0xFF) continue;  // its length does not fit: left to the searches
    uint64_t any = 0;
    size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + k, 8);
      any |= word;
    }
    for (; k < text.size(); k++) any |= static_cast<uint8_t>(text[k]);
    uint8_t form = LONG_JUDGED | LONG_LISTED;
    if ((any & 0x8080808080808080u) == 0) {
      form |= LONG_ASCII;
      if (text.size() <= 12 && same_as_dos_name(text, e)) form |= LONG_DOS_NAME;
    }
    e.long_form = form;
    e.long_length = static_cast<uint8_t>(text.size());
  }
  // Past the last entry with a long name, none has one.
  for (size_t i = named; i < count; i++) plain(entries[i]);
}

}  // namespace host
