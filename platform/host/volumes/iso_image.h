// What the rest of the host layer may know of CD-ROM images beyond the Volume interface.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/volumes/volume.h"

namespace host {

// Whether the image of SIZE bytes open on FD holds an ISO 9660 volume descriptor where one
// stands, at 32 KiB, behind a partition table or not.
bool holds_iso9660(int fd, uint64_t size);

// The ISO 9660 file system of the image open on FD, of SIZE bytes. The volume owns FD, and so
// does a failure: FD is closed then, and WHY says why.
std::unique_ptr<Volume> open_iso_image(int fd, uint64_t size, std::string &why);
std::unique_ptr<Volume> open_iso_image(const std::string &path, std::string &why);

}  // namespace host
