// CD-ROM images for the tests: a small tree written as host files and mastered with
// genisoimage or xorriso, and the records of a mastered image found again, so that a test
// can damage exactly one field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace iso_test {

struct Item {
  std::string path;  // host name below the root, '/' between components
  bool directory = false;
  bool hidden = false;     // the record's hidden flag (genisoimage -hidden)
  std::string stamp = "";  // modification time for touch -d, UTC; "" leaves it
  std::string content = "";
};

// Masters ITEMS into IMAGE with genisoimage (or, when TOOL is "xorriso", xorriso's mkisofs
// mode), labelled LABEL, with OPTIONS added before the tree. "" or why it failed.
std::string build_cd_image(const std::vector<Item> &items, const std::string &image,
                           const std::string &label, const std::vector<std::string> &options = {},
                           const std::string &tool = "genisoimage");

// One directory record as it stands in the image.
struct Record {
  uint64_t offset = 0;  // of the record's first byte, from the start of the image
  uint8_t length = 0;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  std::string name;  // as stored: "\x00" and "\x01" for the first two
};

// The records of the directory PATH ("" the root, "A/B" by stored names without version) of
// IMAGE's primary tree; empty when it cannot be found.
std::vector<Record> records_of(const std::string &image, const std::string &path);
// The record named NAME (stored name, version included) in directory PATH; throws if none.
Record record_named(const std::string &image, const std::string &path, const std::string &name);

// Writes VALUE at OFFSET as ISO 9660 writes its 32-bit fields: little-endian, then big-endian.
void write_both_endian(const std::string &image, uint64_t offset, uint32_t value);
void write_byte(const std::string &image, uint64_t offset, uint8_t value);
// Cuts IMAGE to SIZE bytes.
void truncate_to(const std::string &image, uint64_t size);

}  // namespace iso_test
