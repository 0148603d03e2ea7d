// Which kind of image a file is, told by its content, never by its name: a hybrid CD image
// carries a partition table too, and is a CD unless a partition is asked for; a compressed
// file or an archive is unpacked first, and the image inside is told the same way.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/names/text.h"
#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/iso_image.h"
#include "platform/host/volumes/packed_image.h"
#include "platform/host/volumes/partition_table.h"
#include "platform/host/volumes/volume.h"

namespace host {

namespace {

constexpr char kMemberMark[] = "::";

// FILE and MEMBER of SOURCE: the first "::" whose left side names an existing file splits them.
void split_member(const std::string &source, std::string &file, std::string &member) {
  for (size_t at = source.find(kMemberMark); at != std::string::npos;
       at = source.find(kMemberMark, at + 1)) {
    struct stat st;
    std::string left = source.substr(0, at);
    if (stat(left.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      file = left;
      member = source.substr(at + 2);
      return;
    }
  }
  file = source;
  member.clear();
}

// Read by the folders' reading threads as they list.
std::atomic<bool> long_names{true};

}  // namespace

void want_long_names(bool wanted) { long_names.store(wanted, std::memory_order_relaxed); }
bool long_names_wanted() { return long_names.load(std::memory_order_relaxed); }

std::string image_file_of(const std::string &source) {
  std::string file, member;
  split_member(source, file, member);
  return file;
}

bool looks_like_image(const uint8_t *head, size_t length) {
  if (length >= 512 && (has_fat_parameter_block(head) || is_partition_table(head))) return true;
  return length >= 16 * 2048 + 6 && std::memcmp(head + 16 * 2048 + 1, "CD001", 5) == 0;
}

std::unique_ptr<Volume> open_image_content(int fd, uint64_t size, int partition, std::string &why) {
  if (partition == 0 && holds_iso9660(fd, size)) return open_iso_image(fd, size, why);
  return open_fat_image(fd, size, partition, why);
}

std::unique_ptr<Volume> open_disk_image(const std::string &source, int partition,
                                        std::string &why) {
  std::string file, member;
  split_member(source, file, member);
  int fd;
  uint64_t size;
  if (!open_image_fd(file, fd, size, why)) return nullptr;
  uint8_t head[512] = {};
  size_t length = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!read_fully(fd, 0, head, length)) length = 0;
  // A boot sector's code may hold bytes that read as an archive's mark (tar's sits at 257):
  // a file that is an image as it stands is taken as one.
  if (member.empty() && (looks_like_image(head, length) || !is_packed(head, length)))
    return open_image_content(fd, size, partition, why);
  // The first image inside is the drive. A member passed over before it is said only when no
  // image follows: then it is why the drive has none.
  std::unique_ptr<Volume> volume;
  std::string first_passed;
  bool unpacked = each_packed_image(
      fd, member,
      [&](const std::string &name, int image, uint64_t image_size) {
        int own = dup(image);
        if (own < 0)
          why = system_error_text(errno);
        else
          volume = open_image_content(own, image_size, partition, why);
        if (volume) volume->packed_member = name;
        return false;
      },
      why,
      [&](const std::string &name, const std::string &passed_why) {
        if (first_passed.empty()) first_passed = name + ": " + passed_why;
      });
  close(fd);
  if (!unpacked && why == kNoImageInside && !first_passed.empty()) why = first_passed;
  if (!unpacked) volume.reset();
  return volume;
}

}  // namespace host
