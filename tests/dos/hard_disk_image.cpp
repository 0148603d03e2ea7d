// 20 cylinders of 16 heads and 63 sectors: 10 MiB, small enough to build in a blink and big
// enough that the FAT must be FAT16.
#include "tests/dos/hard_disk_image.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/e2e/process.h"

namespace dos_test {

namespace {

constexpr unsigned kHeads = 16, kSectors = 63, kCylinders = 20;
constexpr unsigned kTotal = kHeads * kSectors * kCylinders;
constexpr unsigned kFirst = kSectors;  // the partition starts on the second track

std::string run_tool(const std::vector<std::string> &argv) {
  e2e::RunRequest request;
  request.argv = argv;
  for (char **e = environ; *e != nullptr; e++) request.env.emplace_back(*e);
  request.env.emplace_back("MTOOLS_SKIP_CHECK=1");
  request.timeout_seconds = 60;
  e2e::RunResult result = e2e::run_program(request);
  if (result.exited && result.status == 0) return "";
  std::ostringstream why;
  for (const auto &arg : argv) why << arg << ' ';
  why << "failed: " << result.failure << result.err;
  return why.str();
}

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
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << partition_table();
    out.close();
    if (!out || truncate(image.c_str(), off_t{kTotal} * 512) != 0) return "cannot write " + image;
  }
  if (std::string why =
          run_tool({"mkfs.fat", "-F", "16", "--offset=" + std::to_string(kFirst), "-h",
                    std::to_string(kFirst), image, std::to_string((kTotal - kFirst) / 2)});
      !why.empty())
    return why;

  std::string volume = image + "@@" + std::to_string(kFirst * 512);
  std::string content = image + ".content";
  for (const e2e::Node &node : tree.nodes) {
    if (strchr(node.path, ' ') != nullptr || node.type == e2e::NodeType::kSymlink ||
        node.type == e2e::NodeType::kFifo || (node.flags & e2e::kNoAccess) != 0)
      return std::string("'") + node.path + "' cannot be put on a hard-disk image as it stands";
    std::string target = std::string("::/") + node.path;
    std::string why;
    if (node.type == e2e::NodeType::kDirectory) {
      why = run_tool({"mmd", "-i", volume, target});
    } else {
      std::ofstream(content, std::ios::binary | std::ios::trunc) << node.path;
      why = run_tool({"mcopy", "-i", volume, content, target});
    }
    if (!why.empty()) return why;
  }
  unlink(content.c_str());
  // Attributes once everything is in place, so that nothing is added to a marked directory.
  for (const e2e::Node &node : tree.nodes) {
    std::vector<std::string> attributes = {"mattrib", "-i", volume};
    if ((node.flags & e2e::kHidden) != 0) attributes.push_back("+h");
    if ((node.flags & e2e::kSystem) != 0) attributes.push_back("+s");
    if ((node.flags & e2e::kReadOnly) != 0) attributes.push_back("+r");
    if (attributes.size() == 3) continue;
    attributes.push_back(std::string("::/") + node.path);
    if (std::string why = run_tool(attributes); !why.empty()) return why;
  }
  if (tree.label != nullptr)
    return run_tool({"mlabel", "-i", volume, std::string("::") + tree.label});
  return "";
}

}  // namespace dos_test
