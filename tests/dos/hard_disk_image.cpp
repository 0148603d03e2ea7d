// 20 cylinders of 16 heads and 63 sectors: 10 MiB, small enough to build in a blink and big
// enough that the FAT must be FAT16.
#include "tests/dos/hard_disk_image.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/support/fat_image.h"

namespace dos_test {

namespace {

constexpr unsigned kHeads = 16, kSectors = 63, kCylinders = 20;
constexpr unsigned kTotal = kHeads * kSectors * kCylinders;
constexpr unsigned kFirst = kSectors;  // the partition starts on the second track

void put_chs(std::string &entry, size_t at, unsigned lba) {
  unsigned cylinder = lba / (kHeads * kSectors), rest = lba % (kHeads * kSectors);
  unsigned head = rest / kSectors, sector = rest % kSectors + 1;
  entry[at] = static_cast<char>(head);
  entry[at + 1] = static_cast<char>(((cylinder >> 2) & 0xC0) | sector);
  entry[at + 2] = static_cast<char>(cylinder & 0xFF);
}

void put_le32(std::string &bytes, size_t at, unsigned value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string partition_table() {
  std::string mbr(512, '\0');
  std::string entry(16, '\0');
  entry[0] = '\x80';
  put_chs(entry, 1, kFirst);
  entry[4] = '\x04';  // FAT16, below 32 MiB
  put_chs(entry, 5, kTotal - 1);
  put_le32(entry, 8, kFirst);
  put_le32(entry, 12, kTotal - kFirst);
  mbr.replace(446, 16, entry);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  return mbr;
}

}  // namespace

std::string build_hard_disk(const e2e::Tree &tree, const std::string &image) {
  for (const e2e::Node &node : tree.nodes) {
    if (strchr(node.path, ' ') != nullptr || node.type == e2e::NodeType::kSymlink ||
        node.type == e2e::NodeType::kFifo || (node.flags & e2e::kNoAccess) != 0)
      return std::string("'") + node.path + "' cannot be put on a hard-disk image as it stands";
  }
  try {
    support::make_file(image, partition_table());
    if (truncate(image.c_str(), off_t{kTotal} * 512) != 0) return "cannot size " + image;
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
