// The FAT read on demand: blocks of the FAT in use, replaced by the clock rule once the budget
// is full, so that a chain that wanders across a FAT of a gigabyte costs what it touches.
#include "platform/host/volumes/fat_table.h"

#include <algorithm>
#include <cstring>

#include "platform/host/volumes/image_file.h"

namespace host {

FatTable::FatTable(Reader read, int bits, uint64_t offset, uint64_t entries)
    : read_(std::move(read)),
      bits_(bits),
      offset_(offset),
      bytes_((entries * static_cast<uint64_t>(bits) + 7) / 8) {}

const uint8_t *FatTable::block(uint64_t index) {
  if (index == last_index_) {
    held_[last_place_].used = true;
    return held_[last_place_].bytes.get();
  }
  const uint64_t start = index * kBlockBytes;
  if (start >= bytes_) return nullptr;
  size_t place;
  auto found = where_.find(index);
  if (found != where_.end()) {
    place = found->second;
  } else {
    // A place for it: a new one while the budget allows, else the first the clock finds unused.
    if (held_.size() < kMostBlocks) {
      held_.push_back(Held{std::make_unique<uint8_t[]>(kBlockBytes), kNone, false});
      place = held_.size() - 1;
    } else {
      while (held_[hand_].used) {
        held_[hand_].used = false;
        hand_ = (hand_ + 1) % held_.size();
      }
      place = hand_;
      hand_ = (hand_ + 1) % held_.size();
      where_.erase(held_[place].index);
      held_[place].index = kNone;
      if (place == last_place_) last_index_ = kNone;
    }
    Held &h = held_[place];
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, bytes_ - start));
    std::memset(h.bytes.get() + count, 0, kBlockBytes - count);
    // Nothing is kept of a failed read; the place stays free.
    if (!read_(offset_ + start, h.bytes.get(), count)) return nullptr;
    h.index = index;
    where_[index] = place;
  }
  held_[place].used = true;
  last_index_ = index;
  last_place_ = place;
  return held_[place].bytes.get();
}

bool FatTable::byte_at(uint64_t at, uint8_t &out) {
  const uint8_t *b = block(at / kBlockBytes);
  if (b == nullptr) return false;
  out = b[at % kBlockBytes];
  return true;
}

bool FatTable::entry(uint32_t cluster, uint32_t &out) {
  uint32_t v;
  switch (bits_) {
    case 12: {
      // Entries of 12 bits share bytes and may span two blocks.
      const uint64_t at = uint64_t{cluster} + cluster / 2;
      uint8_t low, high;
      if (!byte_at(at, low) || !byte_at(at + 1, high)) return false;
      v = static_cast<uint32_t>(low | high << 8);
      v = (cluster & 1) != 0 ? v >> 4 : v & 0xFFF;
      out = v >= 0xFF8 ? kEndOfChain : v == 0xFF7 ? kBadCluster : v;
      return true;
    }
    case 16: {
      const uint64_t at = uint64_t{cluster} * 2;
      const uint8_t *b = block(at / kBlockBytes);
      if (b == nullptr) return false;
      b += at % kBlockBytes;
      v = le16(b);
      out = v >= 0xFFF8 ? kEndOfChain : v == 0xFFF7 ? kBadCluster : v;
      return true;
    }
    default: {
      const uint64_t at = uint64_t{cluster} * 4;
      const uint8_t *b = block(at / kBlockBytes);
      if (b == nullptr) return false;
      b += at % kBlockBytes;
      v = le32(b) & 0x0FFFFFFF;
      out = v >= 0x0FFFFFF8 ? kEndOfChain : v == 0x0FFFFFF7 ? kBadCluster : v;
      return true;
    }
  }
}

}  // namespace host
