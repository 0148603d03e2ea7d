// Random and mutated compressed files and archives unpacked as a packed drive is: every image
// handed over must be an image by its first bytes and exactly as long as its file, the input is
// never written, and a member that holds a compressed image is read through a second reader
// on the first one's data, which is where a piece handed over twice or a stale buffer would
// show. Images are kept small in memory, so that a large one takes the way to disk too.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/packed_image.h"
#include "platform/host/volumes/volume.h"

// libarchive sizes some of its buffers from an archive's own headers (a 7z header can ask for
// 24 GB) and meets a refused allocation as a damaged archive, as the program does outside the
// fuzzer, where malloc refuses such a request. The sanitizer's allocator would instead abort,
// or grant it and write its shadow (3 GB): here, as there, a giant request gets null.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

void check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

constexpr size_t kHead = 16 * 2048 + 6;

// What TAKE is handed: the image on FD of SIZE bytes, an image by its head unless NAMED.
bool taken(int fd, uint64_t size, bool named, int &images) {
  struct stat st;
  check(fstat(fd, &st) == 0 && uint64_t(st.st_size) == size, "the size handed over is the file's");
  std::vector<uint8_t> head(kHead);
  size_t length = size < kHead ? size_t(size) : kHead;
  check(host::read_fully(fd, 0, head.data(), length), "the image reads back");
  check(named || host::looks_like_image(head.data(), length), "only images are handed over");
  images++;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = memfd_create("fuzz_packed_image", MFD_CLOEXEC);
  static bool ready = [] {
    host::bound_unpacked_in_memory(uint64_t{1} << 20);
    std::string why;
    return host::load_unpacker(why);
  }();
  check(fd >= 0, "memfd made");
  if (!ready) return 0;
  check(ftruncate(fd, 0) == 0, "memfd truncated");
  check(pwrite(fd, data, size, 0) == ssize_t(size), "memfd written");

  int images = 0, passed = 0;
  std::vector<std::string> members;
  std::string why;
  bool unpacked = host::each_packed_image(
      fd, "",
      [&](const std::string &member, int image, uint64_t image_size) {
        members.push_back(member);
        return taken(image, image_size, false, images);
      },
      why,
      [&](const std::string &, const std::string &passed_why) {
        check(!passed_why.empty(), "a member passed over says why");
        passed++;
      });
  check(!unpacked || images > 0, "a file unpacked has handed over an image");
  check(unpacked || !why.empty(), "a file that gives no image says why");
  // The first member handed over, named: the one image, whatever it holds.
  if (!members.empty() && !members[0].empty()) {
    int named = 0;
    std::string named_why;
    host::each_packed_image(
        fd, members[0],
        [&](const std::string &member, int image, uint64_t image_size) {
          check(member == members[0], "the member named is the one handed over");
          return taken(image, image_size, true, named);
        },
        named_why);
    check(named <= 1, "a member named is handed over once");
  }
  std::vector<uint8_t> now(size + 1);
  check(pread(fd, now.data(), now.size(), 0) == ssize_t(size) &&
            (size == 0 || memcmp(now.data(), data, size) == 0),
        "the input is never written");
  return 0;
}
