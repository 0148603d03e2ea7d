// The MBR partition table and its chain of extended boot records. Every sector comes from the
// image, so every value is doubted: the chain is bounded and ends at the first sector it has
// already seen.
#include "platform/host/volumes/partition_table.h"

#include <set>

#include "platform/host/volumes/image_file.h"

namespace host {
namespace {

constexpr int kSlotsOffset = 446;
constexpr int kSlotSize = 16;
// Far more logical partitions than any disk holds; a longer chain is damage.
constexpr int kMostLogicalPartitions = 1024;

struct Slot {
  uint8_t type;
  uint32_t first;  // relative: to the disk, this record, or the extended partition
  uint32_t count;
};

Slot slot(const uint8_t *sector, int index) {
  const uint8_t *p = sector + kSlotsOffset + index * kSlotSize;
  return {p[4], le32(p + 8), le32(p + 12)};
}

bool used(const Slot &s) { return s.type != 0 && s.count != 0; }

// Walks the chain of one extended partition, numbering its logical partitions from NEXT on.
void read_logical(const Slot &extended, const SectorReader &read, int &next,
                  std::vector<Partition> &out) {
  const uint64_t base = extended.first;
  uint64_t record = base;
  std::set<uint64_t> seen;
  uint8_t sector[512];
  while (seen.size() < static_cast<size_t>(kMostLogicalPartitions) && seen.insert(record).second) {
    if (!read(record, sector) || sector[510] != 0x55 || sector[511] != 0xAA) return;
    // Data slots are relative to this record; the link to the next record is relative to the
    // extended partition itself.
    const Slot *link = nullptr;
    Slot slots[4];
    for (int i = 0; i < 4; i++) {
      slots[i] = slot(sector, i);
      if (!used(slots[i])) continue;
      if (is_extended_partition_type(slots[i].type)) {
        if (link == nullptr) link = &slots[i];
        continue;
      }
      out.push_back({next++, slots[i].type, record + slots[i].first, slots[i].count});
    }
    if (link == nullptr) return;
    record = base + link->first;
  }
}

}  // namespace

bool is_partition_table(const uint8_t *sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  bool any = false;
  for (int i = 0; i < 4; i++) {
    uint8_t flag = sector[kSlotsOffset + i * kSlotSize];
    if (flag != 0x00 && flag != 0x80) return false;
    any |= used(slot(sector, i));
  }
  return any;
}

std::vector<Partition> read_partitions(const uint8_t *mbr, const SectorReader &read) {
  std::vector<Partition> out;
  for (int i = 0; i < 4; i++) {
    Slot s = slot(mbr, i);
    if (used(s)) out.push_back({i + 1, s.type, s.first, s.count});
  }
  int next = 5;
  for (int i = 0; i < 4; i++) {
    Slot s = slot(mbr, i);
    if (used(s) && is_extended_partition_type(s.type)) read_logical(s, read, next, out);
  }
  return out;
}

namespace {

// "1, 2 and 5": the numbers of PARTITIONS that KEEP takes.
template <typename Keep>
std::string numbers(const std::vector<Partition> &partitions, Keep keep) {
  std::vector<int> kept;
  for (const Partition &p : partitions)
    if (keep(p)) kept.push_back(p.number);
  std::string text;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i > 0) text += i + 1 == kept.size() ? " and " : ", ";
    text += std::to_string(kept[i]);
  }
  return text;
}

}  // namespace

bool choose_partition(const uint8_t *mbr, int partition, const SectorReader &read, Partition &out,
                      std::string &why) {
  std::vector<Partition> partitions = read_partitions(mbr, read);
  for (const Partition &p : partitions) {
    if (partition == 0 ? is_fat_partition_type(p.type) : p.number == partition) {
      out = p;
      if (partition == 0 || !is_extended_partition_type(p.type)) return true;
      // An extended partition holds the logical ones, not a file system.
      std::string logical = numbers(partitions, [](const Partition &q) { return q.number > 4; });
      why = "partition " + std::to_string(partition) + " is an extended partition: " +
            (logical.empty() ? "it holds no logical partition"
                             : "its logical partitions are " + logical);
      return false;
    }
  }
  std::string there = numbers(partitions, [](const Partition &) { return true; });
  const bool one = there.find(' ') == std::string::npos;
  std::string has = (one ? "partition " : "partitions ") + there;
  if (partition == 0) {
    // A FAT partition may carry another type; the user can still name it.
    why = "no partition of a FAT type (the image has " + has + ": name " + (one ? "it" : "one") +
          " with @N)";
    return false;
  }
  why = "no partition " + std::to_string(partition) + " (the image has " + has + ")";
  return false;
}

bool is_fat_partition_type(uint8_t type) {
  switch (type) {
    case 0x01:  // FAT12
    case 0x04:  // FAT16 below 32 MiB
    case 0x06:  // FAT16
    case 0x0B:  // FAT32
    case 0x0C:  // FAT32, LBA
    case 0x0E:  // FAT16, LBA
    case 0xEF:  // EFI system partition
      return true;
    default: return false;
  }
}

bool is_extended_partition_type(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

}  // namespace host
