// Mastering with the Debian tools, and a reader of just enough ISO 9660 to find a record; it
// shares nothing with the program's own reader, so that one cannot hide the other's faults.
#include "tests/iso/cd_image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace iso_test {

namespace fs = std::filesystem;

namespace {

// "" when the tool ran and exited 0, else all it said.
std::string tool_fails(const std::vector<std::string> &argv) {
  try {
    support::run_tool(argv);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// Gives fewer bytes than asked when the image ends early, and none when it cannot be opened, so
// callers must look at the size.
std::string read_range(const std::string &image, uint64_t offset, size_t count) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The caller must make sure that four bytes follow AT. Going through uint8_t prevents sign
// extension: the bytes 00 08 00 00 give 2048.
uint32_t le32(const std::string &s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::vector<Record> records_at(const std::string &image, uint32_t extent, uint32_t size) {
  std::vector<Record> out;
  uint64_t start = static_cast<uint64_t>(extent) * 2048;
  std::string bytes = read_range(image, start, size);
  size_t at = 0;
  while (at < bytes.size()) {
    uint8_t length = static_cast<uint8_t>(bytes[at]);
    // A record never crosses a 2048-byte sector, and zeros fill what is left of one. A zero length
    // at 2010 therefore moves on to (0 + 1) * 2048 = 2048.
    if (length == 0) {
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    if (at + length > bytes.size()) break;
    Record r;
    // Counted from the start of the image, not of the directory, so a field's position can be
    // added to it for the write functions: offset + 10 is the size field.
    r.offset = start + at;
    r.length = length;
    // Extent and size are each stored little-endian and then big-endian; only the first half is
    // read.
    r.extent = le32(bytes, at + 2);
    r.size = le32(bytes, at + 10);
    r.flags = static_cast<uint8_t>(bytes[at + 25]);
    r.name = bytes.substr(at + 33, static_cast<uint8_t>(bytes[at + 32]));
    out.push_back(r);
    at += length;
  }
  return out;
}

}  // namespace

// Returns "" on success, else what the failing tool said. Items are created in the order given, so
// a directory must come before the files in it: opening a file does not create its parents.
std::string build_cd_image(const std::vector<Item> &items, const std::string &image,
                           const std::string &label, const std::vector<std::string> &options,
                           const std::string &tool) {
  std::string tree = image + ".tree";
  std::error_code error;
  fs::remove_all(tree, error);
  fs::create_directories(tree);
  std::vector<std::string> argv;
  if (tool == "xorriso")
    argv = {"xorriso", "-as", "mkisofs", "-quiet"};
  else
    argv = {"genisoimage", "-quiet"};
  argv.insert(argv.end(), {"-V", label, "-o", image});
  for (const Item &item : items) {
    std::string host = tree + "/" + item.path;
    if (item.directory) {
      fs::create_directories(host);
    } else {
      // The temporary stream closes at the end of the statement, so the content is on disk before
      // the tool reads it.
      std::ofstream(host, std::ios::binary) << item.content;
    }
    // xorriso's mkisofs mode has no hidden flag: the file is plain there.
    if (item.hidden && tool != "xorriso") argv.insert(argv.end(), {"-hidden", item.path});
  }
  // Stamps last: writing a file into a directory would change the directory's own.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (!it->stamp.empty())
      if (std::string why = tool_fails({"touch", "-d", it->stamp, tree + "/" + it->path});
          !why.empty())
        return why;
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(tree);
  std::string why = tool_fails(argv);
  // The tree goes whether or not mastering worked, and the error_code form keeps a failed removal
  // from throwing over the result.
  fs::remove_all(tree, error);
  return why;
}

std::vector<Record> records_of(const std::string &image, const std::string &path) {
  // Sector 16 holds the primary volume descriptor, with the root directory's record embedded at
  // byte 156; hence the same +2 and +10 as in records_at.
  std::string pvd = read_range(image, 16 * 2048, 2048);
  if (pvd.size() < 2048 || pvd.compare(1, 5, "CD001") != 0) return {};
  std::vector<Record> records = records_at(image, le32(pvd, 156 + 2), le32(pvd, 156 + 10));
  size_t start = 0;
  // Each round goes one directory down: "A/B" looks up "A" in the root and "B" in A. An empty path
  // skips the loop and gives the root's records.
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    start = slash == std::string::npos ? path.size() : slash + 1;
    const Record *found = nullptr;
    for (const Record &r : records)
      if (r.name == part && (r.flags & 2) != 0) found = &r;
    // A missing part, or one whose directory bit (2) is not set, gives an empty list.
    if (found == nullptr) return {};
    records = records_at(image, found->extent, found->size);
  }
  return records;
}

// NAME is compared exactly as recorded, including a version suffix such as ";1" where the image
// has one. The first match is returned, and a missing one throws.
Record record_named(const std::string &image, const std::string &path, const std::string &name) {
  for (const Record &r : records_of(image, path))
    if (r.name == name) return r;
  throw std::runtime_error("no record " + name + " in '" + path + "' of " + image);
}

// Fills one eight-byte field, little-endian half first: 2048 becomes 00 08 00 00 00 00 08 00.
void write_both_endian(const std::string &image, uint64_t offset, uint32_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; i++) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    bytes[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

void write_byte(const std::string &image, uint64_t offset, uint8_t value) {
  // Opening for reading as well as writing keeps the existing content; an output-only stream would
  // empty the image.
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(value));
}

// A size beyond the present end lengthens the file with zeros instead of cutting it.
void truncate_to(const std::string &image, uint64_t size) {
  if (::truncate(image.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("truncate " + image);
}

}  // namespace iso_test
