// The FAT read on demand, against FATs held in memory: entries of every width, FAT12 entries
// split across two blocks, chains over more blocks than the budget holds, and reads that fail.
#include "platform/host/volumes/fat_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

using host::FatTable;

// A FAT of BITS bits an entry, written here by the layout rule alone.
struct MemoryFat {
  int bits;
  std::vector<uint8_t> bytes;
  std::set<uint64_t> failing;  // offsets at which a read fails
  std::vector<uint64_t> reads;

  MemoryFat(int bits, uint64_t entries) : bits(bits), bytes((entries * bits + 7) / 8 + 1) {}
  void set(uint32_t cluster, uint32_t value) {
    if (bits == 12) {
      uint64_t at = cluster + cluster / 2;
      uint16_t pair = uint16_t(bytes[at] | bytes[at + 1] << 8);
      pair = (cluster & 1) != 0 ? uint16_t((pair & 0x000F) | (value & 0xFFF) << 4)
                                : uint16_t((pair & 0xF000) | (value & 0xFFF));
      bytes[at] = uint8_t(pair);
      bytes[at + 1] = uint8_t(pair >> 8);
    } else {
      for (int i = 0; i < bits / 8; i++)
        bytes[uint64_t{cluster} * (bits / 8) + i] = uint8_t(value >> (8 * i));
    }
  }
  FatTable table(uint64_t entries, uint64_t base = 1000) {
    return FatTable(
        [this, base](uint64_t offset, uint8_t *out, size_t count) {
          reads.push_back(offset - base);
          if (failing.count(offset - base) != 0) return false;
          if (offset - base + count > bytes.size()) return false;
          memcpy(out, bytes.data() + (offset - base), count);
          return true;
        },
        bits, base, entries);
  }
};

TEST(FatTable, DecodesEntriesOfEveryWidth) {
  struct Case {
    int bits;
    uint32_t cluster, stored, expected;
  };
  const uint32_t end = FatTable::kEndOfChain, bad = FatTable::kBadCluster;
  const Case cases[] = {
      {12, 2, 0x003, 0x003},
      {12, 3, 0xABC, 0xABC},
      {12, 2730, 0x5A5, 0x5A5},  // its two bytes lie in two blocks
      {12, 2731, 0xFF7, bad},
      {12, 2732, 0xFF8, end},
      {12, 5000, 0xFFF, end},
      {16, 2, 0x1234, 0x1234},
      {16, 2048, 0xFFF7, bad},
      {16, 2049, 0xFFFB, end},
      {16, 60000, 0xFFF6, 0xFFF6},
      {32, 2, 0x0ABCDEF0, 0x0ABCDEF0},
      {32, 1024, 0xF0000005, 5},  // the four top bits are reserved
      {32, 1025, 0xFFFFFFF7, bad},
      {32, 1026, 0x1FFFFFFC, end},
      {32, 70000, 0x0FFFFFF6, 0x0FFFFFF6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits) + " cluster " + std::to_string(c.cluster));
    const uint64_t entries = 80000;
    MemoryFat fat(c.bits, entries);
    // Neighbours that a wrong offset or a wrong half would read instead.
    fat.set(c.cluster - 1, 0x111);
    fat.set(c.cluster + 1, 0x222);
    fat.set(c.cluster, c.stored);
    FatTable table = fat.table(entries);
    uint32_t got = 0;
    ASSERT_TRUE(table.entry(c.cluster, got));
    EXPECT_EQ(got, c.expected);
  }
}

// A chain over four times the blocks the budget holds, followed twice: every entry right both
// times, and an entry asked for again at once is not read again.
TEST(FatTable, AChainWiderThanTheBudgetReadsRight) {
  const uint32_t per_block = FatTable::kBlockBytes / 4;
  const uint32_t links = 4 * FatTable::kMostBlocks;
  const uint64_t entries = uint64_t{links + 1} * per_block;
  MemoryFat fat(32, entries);
  for (uint32_t k = 0; k < links; k++) fat.set(2 + k * per_block, 2 + (k + 1) * per_block);
  FatTable table = fat.table(entries);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    uint32_t cluster = 2;
    for (uint32_t k = 0; k < links; k++) {
      uint32_t next = 0;
      ASSERT_TRUE(table.entry(cluster, next));
      ASSERT_EQ(next, cluster + per_block);
      // Asked again at once, it is still held.
      size_t reads = fat.reads.size();
      ASSERT_TRUE(table.entry(cluster, next));
      ASSERT_EQ(fat.reads.size(), reads);
      cluster = next;
    }
  }
}

// A block that cannot be read gives false, and is read again when next asked for.
TEST(FatTable, AFailedReadIsNotKept) {
  MemoryFat fat(16, 10000);
  fat.set(3000, 0x0BB8);
  fat.failing.insert(4096);  // the block of cluster 2048 on
  FatTable table = fat.table(10000);
  uint32_t got = 0;
  EXPECT_FALSE(table.entry(3000, got));
  fat.failing.clear();
  ASSERT_TRUE(table.entry(3000, got));
  EXPECT_EQ(got, 0x0BB8u);
}

}  // namespace
