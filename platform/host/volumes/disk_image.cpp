// Which kind of image a file is, told by its content, never by its name: a hybrid CD image
// carries a partition table too, and is a CD unless a partition is asked for.
#include <unistd.h>

#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/iso_image.h"
#include "platform/host/volumes/volume.h"

namespace host {

std::unique_ptr<Volume> open_disk_image(const std::string &path, int partition, std::string &why) {
  int fd;
  uint64_t size;
  if (partition == 0 && open_image_fd(path, fd, size, why)) {
    if (holds_iso9660(fd, size)) return open_iso_image(fd, size, why);
    close(fd);
  }
  // The FAT reader names every other failure, that of opening the file included.
  return open_fat_image(path, partition, why);
}

}  // namespace host
