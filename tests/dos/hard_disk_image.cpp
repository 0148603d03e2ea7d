// 20 cylinders of 16 heads and 63 sectors: 10 MiB, small enough to build in a blink and big
// enough that the FAT must be FAT16.
#include "tests/dos/hard_disk_image.h"

#include <cstring>
#include <vector>

#include "tests/support/fat_image.h"

namespace dos_test {

namespace {

constexpr unsigned kHeads = 16, kSectors = 63, kCylinders = 20;
constexpr unsigned kTotal = kHeads * kSectors * kCylinders;
constexpr unsigned kFirst = kSectors;  // the partition starts on the second track

}  // namespace

std::string build_hard_disk(const e2e::Tree &tree, const std::string &image) {
  for (const e2e::Node &node : tree.nodes) {
    if (strchr(node.path, ' ') != nullptr || node.type == e2e::NodeType::kSymlink ||
        node.type == e2e::NodeType::kFifo || (node.flags & e2e::kNoAccess) != 0)
      return std::string("'") + node.path + "' cannot be put on a hard-disk image as it stands";
  }
  try {
    support::make_blank(image, kTotal);
    // One active partition, FAT16 below 32 MiB.
    support::write_partition_sector(image, 0, {{0x04, kFirst, kTotal - kFirst, 0x80}},
                                    {kHeads, kSectors});
    support::FatImage volume(image, uint64_t{kFirst} * 512);
    volume.format(16, (kTotal - kFirst) / 2, {"-h", std::to_string(kFirst)});
    for (const e2e::Node &node : tree.nodes) {
      if (node.type == e2e::NodeType::kDirectory)
        volume.mkdir(node.path);
      else
        volume.put(node.path, node.path);
    }
    // Attributes once everything is in place, so that nothing is added to a marked directory.
    for (const e2e::Node &node : tree.nodes) {
      std::string flags;
      if ((node.flags & e2e::kHidden) != 0) flags += " +h";
      if ((node.flags & e2e::kSystem) != 0) flags += " +s";
      if ((node.flags & e2e::kReadOnly) != 0) flags += " +r";
      if (!flags.empty()) volume.attrib(flags, node.path);
    }
    if (tree.label != nullptr) volume.label(tree.label);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

}  // namespace dos_test
