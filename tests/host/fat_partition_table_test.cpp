// The partition table reader over a disk held in memory: Linux numbering of primary and
// logical partitions, and chains of extended boot records that are cut, loop or run away.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "platform/host/volumes/partition_table.h"

namespace {

// Builds partition sectors in memory, feeds them to the reader and compares the outcome as one
// line of text. table() turns slot lists into 512-byte sectors, and each case's map places them by
// sector number. The first sector goes to read_partitions directly; later ones are fetched through
// the read callback, and describe() flattens the result for comparison. The last test needs no
// callback, since is_partition_table judges a single sector.
struct SlotSpec {
  uint8_t type;
  uint32_t first, sectors;
  uint8_t flag = 0;
};

using Sector = std::array<uint8_t, 512>;

// At most four slots fit: they start at byte 446 and take 16 bytes each, so a fifth would begin at
// 510, where the signature goes. Slots not listed stay zero.
Sector table(const std::vector<SlotSpec> &slots, bool signature = true) {
  Sector s{};
  for (size_t i = 0; i < slots.size(); i++) {
    uint8_t *p = s.data() + 446 + 16 * i;
    p[0] = slots[i].flag;
    p[4] = slots[i].type;
    // Both numbers are stored low byte first whatever the host's byte order: 4000 (0x0FA0) becomes
    // A0 0F 00 00.
    for (int b = 0; b < 4; b++) {
      p[8 + b] = static_cast<uint8_t>(slots[i].first >> (8 * b));
      p[12 + b] = static_cast<uint8_t>(slots[i].sectors >> (8 * b));
    }
  }
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

std::string describe(const std::vector<host::Partition> &parts) {
  std::string out;
  for (const host::Partition &p : parts) {
    char text[64];
    snprintf(text, sizeof text, "%s%d:%02X@%llu+%llu", out.empty() ? "" : " ", p.number, p.type,
             static_cast<unsigned long long>(p.first_sector),
             static_cast<unsigned long long>(p.sectors));
    out += text;
  }
  return out;
}

TEST(PartitionTable, NumbersPartitionsAsLinuxDoes) {
  struct Case {
    const char *name;
    std::map<uint64_t, Sector> disk;  // sector 0 is the MBR
    std::string expected;
  };
  // In the second case data starts count from their own record (4000 + 63 = 4063, 5000 + 63 =
  // 5063), but links count from the extended partition's start: 4000 + 1000 = 5000, then 4000 +
  // 3000 = 7000, not 8000.
  const Case cases[] = {
      {"primary slots keep their numbers, empty ones none",
       {{0, table({{0x06, 63, 100}, {0, 0, 0}, {0x0C, 200, 50}, {0x01, 300, 0}})}},
       "1:06@63+100 3:0C@200+50"},
      {"logical partitions from 5, data relative to each record, links to the extended one",
       {{0, table({{0x06, 2048, 1000}, {0x05, 4000, 9000}}, true)},
        {4000, table({{0x06, 63, 500}, {0x05, 1000, 600}})},
        {5000, table({{0x0B, 63, 400}, {0x0F, 3000, 500}})},
        {7000, table({{0x01, 10, 20}})}},
       "1:06@2048+1000 2:05@4000+9000 5:06@4063+500 6:0B@5063+400 7:01@7010+20"},
      {"a chain that links back to its first record ends there",
       {{0, table({{0x05, 100, 900}})}, {100, table({{0x06, 1, 10}, {0x05, 0, 900}})}},
       "1:05@100+900 5:06@101+10"},
      {"a chain in a loop of two ends where it repeats",
       {{0, table({{0x05, 100, 900}})},
        {100, table({{0x06, 1, 10}, {0x05, 200, 100}})},
        {300, table({{0x06, 1, 10}, {0x05, 0, 100}})}},
       "1:05@100+900 5:06@101+10 6:06@301+10"},
      {"a record without its signature ends the chain",
       {{0, table({{0x05, 100, 900}})},
        {100, table({{0x06, 1, 10}, {0x05, 200, 100}})},
        {300, table({{0x06, 1, 10}}, false)}},
       "1:05@100+900 5:06@101+10"},
      {"a record that cannot be read ends the chain",
       {{0, table({{0x05, 100, 900}})}, {100, table({{0x06, 1, 10}, {0x05, 99999, 1}})}},
       "1:05@100+900 5:06@101+10"},
      {"an extended record with no logical partition",
       {{0, table({{0x05, 100, 900}})}, {100, table({{0, 0, 0}})}},
       "1:05@100+900"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host::is_partition_table(c.disk.at(0).data()));
    auto read = [&](uint64_t sector, uint8_t *out) {
      auto it = c.disk.find(sector);
      // Sectors missing from the map read as zeros, hence without a signature, below 10000 and
      // fail from there on. The unreadable link leads to 100 + 99999 = 100099, so it takes the
      // failing branch.
      if (it == c.disk.end()) return sector < 10000 ? (std::memset(out, 0, 512), true) : false;
      std::memcpy(out, it->second.data(), 512);
      return true;
    };
    EXPECT_EQ(describe(host::read_partitions(c.disk.at(0).data(), read)), c.expected);
  }
}

TEST(PartitionTable, AChainThatNeverRepeatsIsStillBounded) {
  // Every record links to a fresh one further on: the reader stops on its own.
  Sector mbr = table({{0x05, 1, 0xFFFFFFF0u}});
  size_t reads = 0;
  auto read = [&](uint64_t sector, uint8_t *out) {
    reads++;
    // Links count from sector 1, so the record at sector n leads to n + 1 and no sector comes up
    // twice; detecting repeats alone would not end this chain.
    Sector s = table({{0x06, 1, 1}, {0x05, static_cast<uint32_t>(sector), 1}});
    std::memcpy(out, s.data(), 512);
    return true;
  };
  std::vector<host::Partition> parts = host::read_partitions(mbr.data(), read);
  EXPECT_LE(reads, 5000u);
  // The lower bound keeps a reader that gives up after a few records from passing.
  EXPECT_GT(parts.size(), 100u);
}

TEST(PartitionTable, KnowsATableFromOtherSectors) {
  struct Case {
    const char *name;
    Sector sector;
    bool table;
  };
  // Signature and slot are otherwise valid, so the flag alone decides this case.
  Sector bad_flag = table({{0x06, 63, 100, 0x12}});
  const Case cases[] = {
      {"an empty table", table({}), false},
      {"a bootable slot", table({{0x06, 63, 100, 0x80}}), true},
      {"no signature", table({{0x06, 63, 100}}, false), false},
      {"a boot flag that is neither 00h nor 80h", bad_flag, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::is_partition_table(c.sector.data()), c.table);
  }
}

}  // namespace
