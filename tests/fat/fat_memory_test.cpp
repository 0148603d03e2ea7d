// What the walk of an image holds in memory follows what it reads, not what the boot sector
// claims. The images here are sparse files of a few written sectors behind a FAT32 boot sector
// that claims a file system of 130 GB, two FATs of 1 GiB each among it. The run's peak resident
// memory, as the kernel counts it, may pass what the same program takes for a floppy image by
// less than 14 MiB: so under 16 MiB in all for a release build, whose floor is under 2 MiB,
// while a sanitizer build keeps its own, larger floor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "tests/fat/fat_run.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::le16;
using support::le32;
using support::TempDir;

constexpr uint64_t kSector = 512;  // one sector a cluster
constexpr uint32_t kReserved = 32;
constexpr uint32_t kFatSectors = 2097152;
constexpr long kMostGrowthKib = 14 * 1024;
// The most clusters FAT32 can number (above them a number would read as a mark).
constexpr uint32_t kMostClusters = 0x0FFFFFF5;
constexpr uint32_t kEnd = 0x0FFFFFFF;

// A sparse image: its boot sector, and whatever the rows write into its FAT and clusters.
class ClaimingImage {
 public:
  ClaimingImage(const std::string &path, uint64_t total_sectors) : path_(path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0 || ftruncate(fd_, off_t(total_sectors * kSector)) != 0)
      throw std::runtime_error("cannot make " + path);
    std::string boot(512, '\0');
    boot.replace(0, 3, "\xEB\x58\x90");
    boot.replace(3, 8, "MSWIN4.1");
    boot.replace(11, 2, le16(kSector));
    boot[13] = 1;
    boot.replace(14, 2, le16(kReserved));
    boot[16] = 2;
    boot[21] = char(0xF8);
    boot.replace(32, 4, le32(uint32_t(total_sectors)));
    boot.replace(36, 4, le32(kFatSectors));
    boot.replace(44, 4, le32(2));  // the root's first cluster
    boot.replace(82, 8, "FAT32   ");
    boot[510] = 0x55;
    boot[511] = char(0xAA);
    write(0, boot);
  }
  ~ClaimingImage() { close(fd_); }

  // Only the first FAT, the one in use: the second is never read, and so stays sparse.
  void link(uint32_t cluster, uint32_t next) const {
    write(kReserved * kSector + uint64_t{cluster} * 4, le32(next));
  }
  // Writes SLOTS (32 bytes each) into CLUSTER.
  void fill(uint32_t cluster, const std::string &slots) const {
    write((kReserved + 2 * uint64_t{kFatSectors} + cluster - 2) * kSector, slots);
  }

 private:
  void write(uint64_t at, const std::string &bytes) const {
    if (pwrite(fd_, bytes.data(), bytes.size(), off_t(at)) != ssize_t(bytes.size()))
      throw std::runtime_error("cannot write " + path_);
  }
  std::string path_;
  int fd_;
};

std::string slot(const std::string &name, uint8_t attributes, uint32_t cluster) {
  std::string s = support::slot_name(name);
  s += char(attributes);
  s += std::string(8, '\0');
  s += le16(uint16_t(cluster >> 16));
  s += std::string(4, '\0');
  s += le16(uint16_t(cluster));
  s += le32(0);
  return s;
}

// The root (cluster 2) holds FILE.TXT and SUB, whose first cluster is FIRST; what SUB holds
// behind its "." and ".." the row decides.
void root_with_sub(const ClaimingImage &image, uint32_t first) {
  image.fill(2, slot("FILE.TXT", 0x20, 0) + slot("SUB", 0x10, first));
  image.link(2, kEnd);
}

TEST(FatMemory, AnImageClaimingAHugeFatListsInLittleMemory) {
  struct Case {
    const char *name;
    uint64_t total_sectors;
    std::function<void(const ClaimingImage &)> fill;
    std::string out, err;
    int status;
  };
  const uint64_t before_data = kReserved + 2 * uint64_t{kFatSectors};
  const Case cases[] = {
      {"the most clusters FAT32 can number, SUB at the far end of the FAT",
       before_data + kMostClusters,
       [](const ClaimingImage &i) {
         const uint32_t far = kMostClusters + 1;  // the last cluster there is
         root_with_sub(i, far);
         i.fill(far, slot(".", 0x10, far) + slot("..", 0x10, 0) + slot("IN.TXT", 0x20, 0));
         i.link(far, kEnd);
       },
       "A:\\FILE.TXT\r\nA:\\SUB\r\nA:\\SUB\\.\r\nA:\\SUB\\..\r\nA:\\SUB\\IN.TXT\r\n", "", 0},
      // 4095 clusters of 16 slots: the most a directory may have. Its clusters lie 1024 apart,
      // so that each one's FAT entry lies 4 KiB past the one before and the chain touches
      // 16 MiB of the FAT; all but the last cluster hold deleted slots only.
      {"a directory whose chain crosses 16 MiB of the FAT", before_data + kMostClusters,
       [](const ClaimingImage &i) {
         const uint32_t count = 4095, first = 1024;
         root_with_sub(i, first);
         const std::string deleted = "\xE5" + slot("DELETED", 0x20, 0).substr(1);
         std::string all_deleted;
         for (int k = 0; k < 16; k++) all_deleted += deleted;
         for (uint32_t k = 0; k < count; k++) {
           uint32_t cluster = first + k * 1024;
           std::string slots = all_deleted;
           if (k == 0) slots.replace(0, 64, slot(".", 0x10, first) + slot("..", 0x10, 0));
           if (k == count - 1) slots.replace(15 * 32, 32, slot("LAST.TXT", 0x20, 0));
           i.fill(cluster, slots);
           i.link(cluster, k == count - 1 ? kEnd : cluster + 1024);
         }
       },
       "A:\\FILE.TXT\r\nA:\\SUB\r\nA:\\SUB\\.\r\nA:\\SUB\\..\r\nA:\\SUB\\LAST.TXT\r\n", "", 0},
      // 256 clusters more than FAT32 can number: refused as it opens.
      {"more clusters than FAT32 can number", before_data + kMostClusters + 256,
       [](const ClaimingImage &i) { root_with_sub(i, 3); }, "",
       "dirscan: A: @IMAGE@: not a FAT file system\n", 2},
  };
  long floor_kib;
  {
    TempDir tmp;
    support::FatImage floppy(tmp.file("floppy.img"));
    floppy.format(support::kFat12);
    floppy.put("FILE.TXT");
    support::RunResult r = fat_test::run_dirscan({{'A', floppy.path()}}, {"A:*.*"}, tmp.path());
    ASSERT_EQ(fat_test::run_problem(r), "");
    ASSERT_EQ(r.out, "A:\\FILE.TXT\r\n");
    floor_kib = r.max_rss_kib;
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    {
      ClaimingImage image(tmp.file("sparse.img"), c.total_sectors);
      c.fill(image);
    }
    support::RunResult r =
        fat_test::run_dirscan({{'A', tmp.file("sparse.img")}}, {"A:*.*"}, tmp.path());
    ASSERT_EQ(fat_test::run_problem(r), "");
    EXPECT_EQ(support::escape_bytes(r.out), support::escape_bytes(c.out));
    // A refusal names the image.
    std::string err = c.err;
    if (size_t at = err.find("@IMAGE@"); at != std::string::npos)
      err.replace(at, 7, tmp.file("sparse.img"));
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_LT(r.max_rss_kib - floor_kib, kMostGrowthKib)
        << "a floppy takes " << floor_kib << " KiB";
  }
}

}  // namespace
