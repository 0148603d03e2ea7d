// What every image kind does with its file: open it read-only with its size (a regular file or
// a block device), read whole ranges of it with positioned reads, take its little-endian
// fields apart, and tell its kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/volumes/volume.h"

namespace host {

// Opens PATH read-only: true with FD and SIZE set, or false with WHY ("no such file or
// directory", "is a directory", ...).
bool open_image_fd(const std::string &path, int &fd, uint64_t &size, std::string &why);

// The whole of COUNT bytes at OFFSET of FD, or false.
bool read_fully(int fd, uint64_t offset, void *out, size_t count);

// The little-endian 16 and 32-bit fields at P, as every on-disk structure of a PC stores them.
inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Long-name mode: what the long-name searches need of each entry's long name, judged once as
// a directory is read (in a pass of its own, so that the reading loop stays as it is without
// long names), so that they need not look again for every search. OUT's long names are where
// LONG_NAMES and STORAGE say.
void judge_long_names(Listing &out);

// Whether SECTOR (512 bytes) is a FAT boot sector: a parameter block with values a FAT can have.
bool has_fat_parameter_block(const uint8_t *sector);

// Whether HEAD, the first LENGTH bytes of a file, are those of a disk image: a FAT boot sector,
// a partition table, or (LENGTH reaching that far) a CD volume descriptor.
bool looks_like_image(const uint8_t *head, size_t length);

// The kinds over an image already open on FD, of SIZE bytes: the volume owns FD, and so does a
// failure, which closes it and says why in WHY.
std::unique_ptr<Volume> open_fat_image(int fd, uint64_t size, int partition, std::string &why);
// A CD-ROM image when PARTITION is 0 and it holds one, else a FAT image.
std::unique_ptr<Volume> open_image_content(int fd, uint64_t size, int partition, std::string &why);

}  // namespace host
