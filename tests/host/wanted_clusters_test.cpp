// The hint of where a FAT walk reads next: the furthest marked cluster behind a read's first,
// within its span, across word boundaries, with clusters grouped on volumes of many.
#include "platform/host/volumes/wanted_clusters.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using host::WantedClusters;

TEST(WantedClusters, ReachesTheFurthestMarkedWithinTheSpan) {
  struct Case {
    uint64_t clusters;
    std::set<uint32_t> marked, dropped;
    uint32_t first, span, expected;
  };
  const Case cases[] = {
      {1000, {}, {}, 10, 16, 0},
      {1000, {15}, {}, 10, 16, 6},
      {1000, {10}, {}, 10, 16, 0},  // the read's own first cluster is read anyway
      {1000, {25}, {}, 10, 16, 16},
      {1000, {26}, {}, 10, 16, 0},
      {1000, {12, 20}, {}, 10, 16, 11},
      {1000, {15}, {15}, 10, 16, 0},
      {1000, {11}, {}, 10, 1, 0},
      {1000, {64}, {}, 60, 16, 5},    // the mark in the next word
      {1000, {63}, {}, 50, 16, 14},   // the last bit of a word
      {1000, {127}, {}, 120, 16, 8},  // a span over two words
      {1000, {70, 189, 190}, {}, 60, 130, 130},
      {100, {99}, {}, 95, 16, 5},  // the last cluster there is
      {100, {5000}, {}, 4990, 16, 0},
      // 2^26 + 5 clusters: groups of eight (1000 .. 1007 for 1003), taken whole.
      {(uint64_t{1} << 26) + 5, {1003}, {}, 990, 16, 16},
      {(uint64_t{1} << 26) + 5, {1003}, {}, 990, 12, 12},
      {(uint64_t{1} << 26) + 5, {1003}, {}, 1001, 16, 7},
      {(uint64_t{1} << 26) + 5, {1003}, {}, 1008, 16, 0},
      {(uint64_t{1} << 26) + 5, {1003}, {1006}, 990, 16, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.clusters << " clusters, first " << c.first << ", span " << c.span);
    WantedClusters wanted(c.clusters);
    for (uint32_t m : c.marked) wanted.add(m);
    for (uint32_t d : c.dropped) wanted.drop(d);
    EXPECT_EQ(wanted.last_within(c.first, c.span), c.expected);
  }
}

// Every read's first and span over a spread of marks, against counting cluster by cluster.
TEST(WantedClusters, AgreesWithCountingOneByOne) {
  const uint64_t clusters = 600;
  WantedClusters wanted(clusters);
  std::set<uint32_t> marked;
  // Marks spread unevenly: runs, gaps, word ends.
  for (uint32_t c = 0; c < clusters; c++)
    if ((c * c + 3 * c) % 17 == 0 || (c >= 120 && c < 135)) {
      marked.insert(c);
      wanted.add(c);
    }
  for (uint32_t first = 0; first < clusters + 10; first++) {
    for (uint32_t span : {1u, 2u, 16u, 63u, 64u, 65u, 128u, 200u}) {
      uint32_t expected = 0;
      for (uint32_t k = 1; k < span; k++)
        if (marked.count(first + k) != 0) expected = k + 1;
      ASSERT_EQ(wanted.last_within(first, span), expected)
          << "first " << first << ", span " << span;
    }
  }
}

}  // namespace
