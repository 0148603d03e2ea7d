// Where a FAT walk will read next, kept as a hint for the size of its reads.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace host {

// The first clusters of the directories listings have named and the walk has not read yet:
// where the next reads will be. One bit for each group of clusters, the groups as small as a
// budget of bits allows, so that what is kept never grows with the walk. A bit is a hint only:
// it widens a read, it decides nothing.
class WantedClusters {
 public:
  explicit WantedClusters(uint64_t clusters) {
    while ((clusters >> shift_) > kMostBits) shift_++;
    words_ = static_cast<size_t>(((clusters >> shift_) + 64) / 64);
    // Pages never marked are never touched, so they cost no memory.
    bits_.reset(static_cast<uint64_t *>(std::calloc(words_, sizeof(uint64_t))));
    if (!bits_) words_ = 0;
  }

  void add(uint32_t cluster) {
    uint32_t g = cluster >> shift_;
    if (g / 64 < words_) bits_[g / 64] |= uint64_t{1} << (g % 64);
  }
  void drop(uint32_t cluster) {
    uint32_t g = cluster >> shift_;
    if (g / 64 < words_) bits_[g / 64] &= ~(uint64_t{1} << (g % 64));
  }

  // How many clusters from FIRST on, at most SPAN, reach the furthest one marked behind FIRST:
  // the whole group of a marked bit is taken; 0 when none is marked.
  uint32_t last_within(uint32_t first, uint32_t span) const {
    if (span < 2 || words_ == 0) return 0;
    uint64_t low = (uint64_t{first} + 1) >> shift_;
    uint64_t high = std::min<uint64_t>((uint64_t{first} + span - 1) >> shift_, words_ * 64 - 1);
    if (low > high) return 0;
    for (uint64_t w = high / 64 + 1; w-- > low / 64;) {
      uint64_t bits = bits_[w];
      if (w == high / 64) bits &= ~uint64_t{0} >> (63 - high % 64);
      if (w == low / 64) bits &= ~uint64_t{0} << (low % 64);
      if (bits == 0) continue;
      uint64_t g = w * 64 + 63 - static_cast<uint64_t>(__builtin_clzll(bits));
      uint64_t end = std::min<uint64_t>((g + 1) << shift_, uint64_t{first} + span);
      return static_cast<uint32_t>(end - first);
    }
    return 0;
  }

 private:
  static constexpr uint64_t kMostBits = uint64_t{1} << 24;  // 2 MiB
  struct Free {
    void operator()(uint64_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t[], Free> bits_;
  size_t words_ = 0;
  int shift_ = 0;
};

}  // namespace host
