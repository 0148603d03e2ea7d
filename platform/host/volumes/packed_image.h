// Disk images inside compressed files (gzip, bzip2, xz, lzma, zstd, lz4) and archives (zip, 7z,
// tar, rar, cab, cpio, lha, each maybe compressed too), unpacked one at a time into an unnamed
// file that the image kinds read as any image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace host {

// Whether HEAD, the first LENGTH bytes of a file, begin a compressed file or an archive.
bool is_packed(const uint8_t *head, size_t length);

// Loads the unpacking library now rather than at the first packed image: a process that forks
// workers does it once for all of them. False, with WHY, when it cannot be loaded.
bool load_unpacker(std::string &why);

// Called with each image found: its member name ("" for the one stream of a compressed file)
// and the unpacked image, open on FD, of SIZE bytes. FD stays the caller's and is reused for
// the next image once this returns: a taker that keeps the image dups it. False stops.
using ImageTaker = std::function<bool(const std::string &member, int fd, uint64_t size)>;

// Called for a member of an archive that may hold images and is not read: an archive inside
// it, a file packed twice, a compressed member whose own data is damaged. WHY says which.
using PassedOver = std::function<void(const std::string &member, const std::string &why)>;

// Hands each disk image packed in the file open on FD to TAKE, in archive order: the member
// MEMBER alone when it is not "" (whatever it holds), else every member whose content is an
// image's. A member that is itself a compressed file (a gzipped image in a zip) is unpacked on
// the way, within the same bounds; one that cannot be read goes to PASSED, and the rest goes
// on. False, with WHY, when the file cannot be unpacked, holds no image, or is damaged (images
// found before the damage have been handed over then).
bool each_packed_image(int fd, const std::string &member, const ImageTaker &take, std::string &why,
                       const PassedOver &passed = nullptr);

// The most of one unpacked image held in memory before it moves to an unnamed file on disk:
// 16 MiB unless set. Searches side by side each take their share of one bound.
void bound_unpacked_in_memory(uint64_t bytes);

// The WHY of a file that unpacks whole and holds no image.
extern const char kNoImageInside[];

}  // namespace host
