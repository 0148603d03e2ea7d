// What every image kind does with its file: open it read-only with its size (a regular file or
// a block device), read whole ranges of it with positioned reads, and take its little-endian
// fields apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace host
