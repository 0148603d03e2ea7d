// Test images made the way users make them: mkfs.fat for the file system, mtools for what goes
// in it, a hand-written partition table around it. mtools also reads back what an image holds,
// as the witness the volume is compared with. Every helper throws on failure, which fails the
// test with the tool's own words.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace support {

// A kind of image mkfs.fat makes: its FAT type, its size and the options that shape it.
struct ImageKind {
  const char *name;
  int fat_bits;
  uint32_t kib;
  const char *options;  // for mkfs.fat, words separated by blanks
};
// What every test means by a FAT12, FAT16 or FAT32 image: sizes that give each type a cluster
// count inside its own range (FAT32 with one sector a cluster, so that 33 MiB is enough).
inline constexpr ImageKind kFat12 = {"FAT12", 12, 1440, ""};  // the 1.44 MB floppy
inline constexpr ImageKind kFat16 = {"FAT16", 16, 16384, ""};
inline constexpr ImageKind kFat32 = {"FAT32", 32, 34000, "-s 1"};
inline constexpr ImageKind kImageKinds[] = {kFat12, kFat16, kFat32};

// Overwrites the bytes at OFFSET of the file with BYTES.
void patch(const std::string &path, uint64_t offset, const std::string &bytes);
std::string le16(uint16_t value);
std::string le32(uint32_t value);

// A read-only loop device over an image file, detached when it goes. Where none can be had
// (not root, no loop devices, no device node) path() is "" and why() says so.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string &image);
  ~LoopDevice();
  LoopDevice(const LoopDevice &) = delete;
  LoopDevice &operator=(const LoopDevice &) = delete;
  const std::string &path() const { return path_; }
  const std::string &why() const { return why_; }

 private:
  std::string path_, why_;
};

// An empty image file of SECTORS 512-byte sectors.
void make_blank(const std::string &path, uint64_t sectors);

// One slot of a partition table; FIRST is relative as the slot's place demands (to the disk in
// the MBR; to its own record or to the extended partition in an extended boot record).
struct Slot {
  uint8_t type = 0;
  uint32_t first = 0;
  uint32_t sectors = 0;
  uint8_t boot_flag = 0;
};
// A disk's geometry, for the cylinder-head-sector fields of a slot (some readers, DOSBox among
// them, take the geometry from there); none leaves those fields zero.
struct DiskGeometry {
  uint32_t heads = 0, sectors = 0;  // sectors per track
};
// Writes a partition sector (MBR or extended boot record) with SLOTS and the 55AA signature at
// SECTOR of the image. With a GEOMETRY, each slot's FIRST is a disk sector (the MBR's case).
void write_partition_sector(const std::string &path, uint64_t sector,
                            const std::vector<Slot> &slots, const DiskGeometry &geometry = {});

// One entry of a directory as mtools lists it with `mdir -a`.
struct WitnessEntry {
  std::string name;  // "NAME.EXT", upper case as stored
  bool directory = false;
  uint32_t size = 0;
  std::string stamp;  // "YYYY-MM-DD HH:MM"
  bool operator<(const WitnessEntry &o) const { return name < o.name; }
};

// A FAT file system in an image file, at OFFSET bytes from its start.
class FatImage {
 public:
  FatImage(std::string path, uint64_t offset = 0) : path_(std::move(path)), offset_(offset) {}

  // mkfs.fat with the FAT size given and KIB kibibytes, in a fresh file when OFFSET is 0, in
  // the existing file otherwise. EXTRA options go before the file name.
  void format(int fat_bits, uint32_t kib, const std::vector<std::string> &extra = {});
  // The same for KIND, with EXTRA options after its own.
  void format(const ImageKind &kind, const std::vector<std::string> &extra = {});
  void mkdir(const std::string &dos_path);
  // A file of CONTENT; with MTIME (a `touch -d` date, read as UTC) it keeps that time.
  void put(const std::string &dos_path, const std::string &content = "x",
           const std::string &mtime = "");
  // Empty files NAMES in the directory DOS_DIR ("" the root), made in that order in one go.
  void put_empty(const std::string &dos_dir, const std::vector<std::string> &names);
  void attrib(const std::string &flags, const std::string &dos_path);
  void label(const std::string &text);
  void del(const std::string &dos_path);
  void rmdir(const std::string &dos_path);

  // What mtools sees in the directory (entries '.' and '..' included, label excluded), in the
  // order it lists them.
  std::vector<WitnessEntry> witness(const std::string &dos_path) const;
  // The same for every directory of the tree, as `mdir -/ -a` goes through it: each directory
  // ("" the root, "A/B" below it) with its entries.
  std::vector<std::pair<std::string, std::vector<WitnessEntry>>> witness_tree() const;

  // Byte offset of the directory slot whose 11 name bytes are SLOT_NAME (blank-padded 8+3), at
  // the N-th place it occurs on a slot boundary; throws when there is none.
  uint64_t find_slot(const std::string &slot_name, int n = 0) const;

  // The boot sector's numbers, read here by hand so that damage can be aimed.
  struct Geometry {
    uint32_t sector_bytes, cluster_bytes, reserved, fats, fat_sectors, root_slots, total;
    uint64_t fat_offset;   // first FAT, from the start of the image file
    uint64_t data_offset;  // cluster 2, from the start of the image file
    uint32_t root_cluster;
    uint32_t clusters;  // data clusters, 2 .. clusters + 1
    int fat_bits;       // as mkfs.fat wrote it in the boot sector's type field
  };
  Geometry geometry() const;
  // Sets the boot sector's sector count so that the file system has exactly CLUSTERS data
  // clusters, the FAT and everything before the data as they are; the image file grows when it
  // must. Throws when the FAT is too short for them.
  void set_cluster_count(uint32_t clusters) const;
  // Offset of cluster CLUSTER's FAT entry (FAT16/FAT32 only), in the first FAT.
  uint64_t fat_entry_offset(int fat_bits, uint32_t cluster) const;
  // Cluster CLUSTER's entry in every FAT, whatever its width.
  uint32_t fat_entry(uint32_t cluster) const;
  void set_fat_entry(uint32_t cluster, uint32_t value) const;
  // The first cluster in the slot at SLOT (a byte offset from find_slot).
  uint32_t first_cluster(uint64_t slot) const;
  void set_first_cluster(uint64_t slot, uint32_t cluster) const;
  // The root's first cluster as a subdirectory's slot would name it: 0 but on FAT32.
  uint32_t root_as_cluster() const;

  const std::string &path() const { return path_; }
  uint64_t offset() const { return offset_; }
  // The image as mtools names it: the file, with "@@offset" for a partition.
  std::string mtools_image() const;

 private:
  std::string target(const std::string &dos_path) const;
  std::string path_;
  uint64_t offset_;
};

// The 11 blank-padded bytes of a slot for "NAME.EXT".
std::string slot_name(const std::string &name);

}  // namespace support
