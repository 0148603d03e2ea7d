// What every image kind does with its file: open it read-only with its size (a regular file or
// a block device), and read whole ranges of it with positioned reads.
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

}  // namespace host
