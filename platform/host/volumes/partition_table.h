// The MBR partition table of a hard-disk image: the four primary slots and the chain of logical
// partitions inside an extended one, numbered as Linux numbers them, so that a drive variable's
// "@5" names what /dev/sdX5 names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct Partition {
  int number = 0;             // 1 to 4 the primary slots, 5 on the logical ones in chain order
  uint8_t type = 0;           // the system indicator byte
  uint64_t first_sector = 0;  // in 512-byte sectors from the start of the disk
  uint64_t sectors = 0;
};

// Reads the 512-byte sector SECTOR of the disk into OUT; false when it cannot.
using SectorReader = std::function<bool(uint64_t sector, uint8_t *out)>;

// Whether SECTOR (512 bytes) holds a partition table: the 55AA signature, four slots whose
// boot flags are 00h or 80h, and at least one slot in use. A boot sector whose parameters are
// damaged has the signature and, often, zeros where a table would be: it is no table.
bool is_partition_table(const uint8_t *sector);

// The partitions of the table in MBR, in number order. The logical chain is followed as far as
// it can be read; a chain that loops or runs away ends where it first repeats.
std::vector<Partition> read_partitions(const uint8_t *mbr, const SectorReader &read);

// The partition a drive asks for in the table MBR: PARTITION 0 the first FAT partition, 1 to 4
// the MBR's slots, 5 on the logical partitions in chain order. False, and WHY set, when there
// is none, or when PARTITION is an extended one, which holds no file system.
bool choose_partition(const uint8_t *mbr, int partition, const SectorReader &read, Partition &out,
                      std::string &why);

// System indicators that DOS itself mounts as FAT drives (and the EFI system partition, which
// is FAT too).
bool is_fat_partition_type(uint8_t type);
// Containers of logical partitions.
bool is_extended_partition_type(uint8_t type);

}  // namespace host
