// The FAT of one file system, read from the image a block at a time as the chains being
// followed reach it and kept within a fixed budget, so that what a walk holds of the FAT
// follows what it has read, never the size the boot sector claims.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace host {

class FatTable {
 public:
  // What the marks decode to.
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
  static constexpr uint32_t kBadCluster = 0xFFFFFFFE;
  // Bytes of the FAT read and kept as one piece, and the most pieces kept at once.
  static constexpr size_t kBlockBytes = 4096;
  static constexpr size_t kMostBlocks = 512;

  // Reads all of COUNT bytes at OFFSET of the image into OUT, or says false.
  using Reader = std::function<bool(uint64_t offset, uint8_t *out, size_t count)>;

  // The FAT of BITS (12, 16 or 32) bits an entry at OFFSET of the image, ENTRIES entries long
  // (clusters 0 .. ENTRIES - 1). Nothing is read until an entry is asked for.
  FatTable(Reader read, int bits, uint64_t offset, uint64_t entries);

  // The entry of CLUSTER, below ENTRIES, into OUT: kEndOfChain for any of the eight end marks,
  // kBadCluster for the bad mark, anything else as stored (FAT32's four reserved top bits
  // dropped), to be judged where it is followed. False when the FAT cannot be read there.
  bool entry(uint32_t cluster, uint32_t &out);

 private:
  // The block INDEX of the FAT, read now if it is not held; null when it cannot be read.
  const uint8_t *block(uint64_t index);
  bool byte_at(uint64_t at, uint8_t &out);

  Reader read_;
  const int bits_;
  const uint64_t offset_;
  const uint64_t bytes_;  // the FAT's bytes that hold its entries
  // The blocks held, each with the block it holds and whether it was used since the hand of
  // the clock last passed it.
  static constexpr uint64_t kNone = ~uint64_t{0};
  struct Held {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t index = kNone;  // kNone while it holds nothing
    bool used = false;
  };
  std::vector<Held> held_;
  std::unordered_map<uint64_t, size_t> where_;  // block -> its place in held_
  size_t hand_ = 0;
  // The block asked for last: a chain mostly stays within one.
  uint64_t last_index_ = kNone;
  size_t last_place_ = 0;
};

}  // namespace host
