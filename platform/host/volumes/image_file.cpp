// Image files, read-only, as every image kind opens and reads them.
#include "platform/host/volumes/image_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/names/text.h"

namespace host {

bool open_image_fd(const std::string &path, int &fd, uint64_t &size, std::string &why) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace host
