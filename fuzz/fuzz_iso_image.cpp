// Random and mutated CD-ROM images opened as drive C: and walked as the program walks a drive.
// The walk must end, stay inside the DOS limits, and leave the image as it was.
//
// An input is an image from its volume descriptors on: the 32 KiB in front of them, which the
// reader never looks at, are zeros, so that a seed is a few KiB.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/dos_walk.h"
#include "platform/host/machine/drive_table.h"
#include "platform/host/volumes/volume.h"
#include "platform/platform.h"

namespace {

constexpr size_t kSystemArea = 16 * 2048;

struct ImageFile {
  int fd = memfd_create("fuzz_iso_image", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  uint64_t size = 0;
  std::vector<uint8_t> written;

  void write(const uint8_t *data, size_t count) {
    check(ftruncate(fd, 0) == 0, "memfd truncated");
    written.assign(kSystemArea, 0);
    written.insert(written.end(), data, data + count);
    size = written.size();
    check(pwrite(fd, written.data(), written.size(), 0) == ssize_t(written.size()),
          "memfd written");
  }
  void check_untouched() const {
    std::vector<uint8_t> now(written.size() + 1);
    check(pread(fd, now.data(), now.size(), 0) == ssize_t(written.size()),
          "the image keeps its size");
    check(memcmp(now.data(), written.data(), written.size()) == 0, "the image is never written");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ImageFile image;
  check(image.fd >= 0, "memfd made");
  image.write(data, size);
  // Walked as the program walks without long names and with them: the reader takes the
  // records apart in two ways.
  for (bool long_names : {false, true}) {
    host::want_long_names(long_names);
    std::string why;
    if (!host::open_disk_image(image.path, 0, why)) break;
    std::string value = "DIRSCAN_DRIVE_C=" + image.path;
    const char *environment[] = {value.c_str(), nullptr};
    host::start_drives(environment, "/");
    Walk w;
    // Each directory is named by a record of at least 34 bytes.
    w.most_directories = image.size / 34 + 2;
    walk("\\", w, 0);
    host::start_drives(nullptr, "/");
  }
  image.check_untouched();
  return 0;
}
