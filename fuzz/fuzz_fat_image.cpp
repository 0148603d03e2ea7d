// Random and mutated disk images opened as drive C: and walked the way the program walks a
// drive, through the same DOS services: every directory entered, listed and left again, on the
// bare file system and on every partition of a partition table. The walk must end, stay
// inside the DOS limits, and leave the image exactly as it was.
//
// An input is an image. One that begins with "ZGAP" carries one run of zeros inside it (u32
// offset, u32 length, then the bytes), so that a FAT32 image, whose FAT alone takes 256 KiB,
// still fits a seed of a few KiB. An image that cannot be opened as it stands is tried again
// grown with zeros to 64 MiB, so that a seed can stop behind its last used cluster.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/dos_walk.h"
#include "platform/host/machine/drive_table.h"
#include "platform/host/volumes/partition_table.h"
#include "platform/host/volumes/volume.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kGrownSize = uint64_t{64} << 20;
constexpr uint32_t kLongestGap = 4u << 20;
constexpr size_t kMostPartitionsWalked = 6;

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The image lives in memory, behind a path like any other image's.
struct ImageFile {
  int fd = memfd_create("fuzz_fat_image", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // The pieces written, to prove afterwards that nothing else was.
  struct Piece {
    uint64_t offset;
    const uint8_t *bytes;
    size_t size;
  };
  std::vector<Piece> pieces;
  uint64_t size = 0;

  void write(const uint8_t *data, size_t count, uint32_t gap_at, uint32_t gap) {
    check(ftruncate(fd, 0) == 0, "memfd truncated");
    pieces.clear();
    size_t first = std::min<size_t>(gap_at, count);
    pieces.push_back({0, data, first});
    pieces.push_back({uint64_t(first) + gap, data + first, count - first});
    size = uint64_t(count) + gap;
    check(ftruncate(fd, off_t(size)) == 0, "memfd sized");
    for (const Piece &p : pieces)
      if (p.size != 0)
        check(pwrite(fd, p.bytes, p.size, off_t(p.offset)) == ssize_t(p.size), "memfd written");
  }
  void grow(uint64_t to) {
    check(ftruncate(fd, off_t(to)) == 0, "memfd grown");
    size = to;
  }
  bool read(uint64_t offset, uint8_t *out, size_t count) const {
    return pread(fd, out, count, off_t(offset)) == ssize_t(count);
  }
  void check_untouched() const {
    struct stat st;
    check(fstat(fd, &st) == 0 && uint64_t(st.st_size) == size, "the image keeps its size");
    std::vector<uint8_t> now;
    for (const Piece &p : pieces) {
      if (p.size == 0) continue;
      now.resize(p.size);
      check(read(p.offset, now.data(), p.size), "the image reads back");
      check(memcmp(now.data(), p.bytes, p.size) == 0, "the image is never written");
    }
  }
};

// Opens partition PARTITION of the image as drive C: and walks all of it. False when the image
// is refused (as the program would refuse the drive, with a message).
bool walk_drive(const ImageFile &image, int partition) {
  std::string why;
  // The drive's own opener: what it refuses, the drive table would refuse too.
  if (!host::open_disk_image(image.path, partition, why)) return false;
  std::string value = "DIRSCAN_DRIVE_C=" + image.path;
  if (partition != 0) value += "@" + std::to_string(partition);
  const char *environment[] = {value.c_str(), nullptr};
  host::start_drives(environment, "/");
  Walk w;
  w.most_directories = image.size / 32 + 2;  // one slot names each directory at least once
  walk("\\", w, 0);
  host::start_drives(nullptr, "/");  // closes the volume
  return true;
}

// Walks the image as a whole and each of its partitions; false when the image as a whole was
// refused.
bool walk_image(const ImageFile &image) {
  bool opened = walk_drive(image, 0);
  uint8_t first[512] = {};
  if (!image.read(0, first, sizeof first) || !host::is_partition_table(first)) return opened;
  auto read_sector = [&](uint64_t sector, uint8_t *out) {
    memset(out, 0, 512);
    return sector < image.size / 512 && image.read(sector * 512, out, 512);
  };
  std::vector<host::Partition> partitions = host::read_partitions(first, read_sector);
  for (size_t i = 0; i < partitions.size() && i < kMostPartitionsWalked; i++)
    walk_drive(image, partitions[i].number);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ImageFile image;
  check(image.fd >= 0, "memfd made");
  uint32_t gap_at = 0, gap = 0;
  if (size >= 12 && memcmp(data, "ZGAP", 4) == 0) {
    gap_at = le32(data + 4);
    gap = std::min(le32(data + 8), kLongestGap);
    data += 12;
    size -= 12;
  }
  image.write(data, size, gap_at, gap);
  if (!walk_image(image) && image.size < kGrownSize) {
    image.grow(kGrownSize);
    walk_image(image);
  }
  image.check_untouched();
  return 0;
}
