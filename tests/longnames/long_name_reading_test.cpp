// Long names on FAT images as Windows reads them, with mtools' mdir as the witness: runs made
// by mcopy, and runs damaged by hand (a wrong checksum, a slot missing, the order broken, the
// last mark gone). Host folders: the host name is the long name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/host/volumes/volume.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::FatImage;
using support::TempDir;

std::unique_ptr<host::Volume> open_image(const std::string &path) {
  std::string why;
  auto volume = host::open_fat_image(path, 0, why);
  if (volume == nullptr) throw std::runtime_error("open_fat_image " + path + ": " + why);
  return volume;
}

// What Windows shows for each entry of the root, in order: the long name, else the 8.3 name.
std::vector<std::string> shown_names(host::Volume &volume) {
  host::Listing listing;
  auto root = volume.root();
  if (volume.list(*root, listing) != DOS_OK) throw std::runtime_error("root not listed");
  std::vector<std::string> names;
  for (const host::Entry &e : listing.entries) {
    if ((e.attributes & VOLUME) != 0) continue;
    std::string_view name = volume.long_name(listing, e);
    names.emplace_back(name.empty() ? std::string_view(e.name) : name);
  }
  return names;
}

// The same as mdir shows it: its long-name column, else its 8.3 columns (in the small letters
// of the entry's case flags).
std::vector<std::string> mdir_names(const std::string &image) {
  std::string text = support::run_tool({"env", "LC_ALL=C.UTF-8", "mdir", "-a", "-i", image, "::/"});
  static const std::regex line(
      R"(^(.+?) +(<DIR>|[0-9]+) +[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]{1,2}:[0-9]{2} ( (.+))?$)");
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    if (m[4].matched && !m[4].str().empty()) {
      names.push_back(m[4]);
      continue;
    }
    // The 8.3 columns: the name, blanks, the extension.
    std::string columns = m[1];
    size_t gap = columns.find(' ');
    names.push_back(gap == std::string::npos ? columns
                                             : columns.substr(0, gap) + "." +
                                                   columns.substr(columns.find_last_of(' ') + 1));
  }
  return names;
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += "[" + n + "]";
  return out;
}

TEST(LongNameReading, WhatMcopyWritesOnEveryFatSize) {
  for (int bits : {12, 16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    TempDir dir;
    FatImage image(dir.file("disk.img"));
    if (bits == 32)
      image.format(32, 40000, {"-s", "1"});
    else
      image.format(bits, bits == 16 ? 16384 : 1440);
    image.mkdir("Program Files");
    image.put_empty("", {"readme.txt", "LONGFILENAME.COM", "ABC.TXT", "Mixed.Txt", "README"});
    // mcopy turns a name into UCS-2 by the locale, so this one needs UTF-8 to be read as such.
    TempDir source;
    support::make_file(source.file("Ünïcode €.txt"), "");
    support::run_tool({"env", "LC_ALL=C.UTF-8", "mcopy", "-i", image.path(),
                       source.file("Ünïcode €.txt"), "::/"});
    image.put_empty("", {"a.b.c.d", "x y", std::string(120, 'n') + ".txt"});
    auto volume = open_image(image.path());
    std::vector<std::string> ours = shown_names(*volume);
    EXPECT_EQ(joined(ours), joined(mdir_names(image.path())));
    EXPECT_EQ(joined(ours),
              "[Program Files][readme.txt][LONGFILENAME.COM][ABC.TXT][Mixed.Txt]"
              "[README][Ünïcode €.txt][a.b.c.d][x y][" +
                  std::string(120, 'n') + ".txt]");
  }
}

// A name of 27 characters takes three slots before its 8.3 entry, the slot with the last mark
// (order 3) first. Each row damages them and says what Windows then shows. Slots out of order
// are a broken run to Windows; mdir still reads them by their numbers, the one difference.
TEST(LongNameReading, DamagedRuns) {
  const std::string name = "A Very Long Name Indeed.txt";
  struct Case {
    const char *what;
    void (*damage)(std::string &slots);  // the four slots, 128 bytes
    const char *shown;
    bool mdir_agrees;  // mdir pieces slots together by their order numbers, wherever they lie
  };
  const Case cases[] = {
      {"intact", [](std::string &) {}, "A Very Long Name Indeed.txt", true},
      {"wrong checksum in one slot", [](std::string &s) { s[32 + 13] ^= 1; }, "AVERYL~1.TXT", true},
      {"middle slot deleted", [](std::string &s) { s[32] = char(0xE5); }, "AVERYL~1.TXT", true},
      {"first two slots swapped",
       [](std::string &s) {
         std::string first = s.substr(0, 32);
         s.replace(0, 32, s.substr(32, 32));
         s.replace(32, 32, first);
       },
       "AVERYL~1.TXT", false},
      {"last mark gone", [](std::string &s) { s[0] = char(s[0] & ~0x40); }, "AVERYL~1.TXT", true},
      {"8.3 name changed under the run", [](std::string &s) { s[96 + 1] ^= 0x01; }, "AWERYL~1.TXT",
       true},
      // Order 0 (0x20: a first byte of 0 would end the directory) is no slot's: after slot 1
      // the run is whole, and one more slot breaks it.
      {"a slot of order 0 after slot 1",
       [](std::string &s) {
         s[0] = char(0x42);
         s[32] = char(0x01);
         s[64] = char(0x20);
       },
       "AVERYL~1.TXT", false},
  };
  TempDir dir;
  FatImage base(dir.file("base.img"));
  base.format(12, 1440);
  base.put_empty("", {name});
  std::string good = support::read_file(base.path());
  uint64_t entry = base.find_slot("AVERYL~1TXT");
  ASSERT_GE(entry, 96u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    std::string slots = bytes.substr(entry - 96, 128);
    ASSERT_EQ(uint8_t(slots[0]), 0x43);
    c.damage(slots);
    bytes.replace(entry - 96, 128, slots);
    std::string path = dir.file("damaged.img");
    support::make_file(path, bytes);
    auto volume = open_image(path);
    std::vector<std::string> ours = shown_names(*volume);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), c.shown);
    std::vector<std::string> witness = mdir_names(path);
    ASSERT_FALSE(witness.empty());
    if (c.mdir_agrees)
      EXPECT_EQ(joined(ours), joined(witness));
    else
      EXPECT_NE(joined(ours), joined(witness));
  }
}

// Names that no path can hold keep their 8.3 name: a run whose characters hold a backslash, a
// slash or a control character would lead a path somewhere else. Any other character stands,
// wherever it lies: at the start, in the middle, at the end of the run's first slot.
TEST(LongNameReading, NamesNoPathCanHoldAreIgnored) {
  TempDir dir;
  FatImage base(dir.file("base.img"));
  base.format(16, 16384);
  base.put_empty("", {"abcdefghijkl.txt"});
  std::string good = support::read_file(base.path());
  uint64_t entry = base.find_slot("ABCDEF~1TXT");
  // Where each of the first slot's thirteen characters lies in it.
  const int places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const struct {
    uint16_t unit;
    const char *shown;  // null: the 8.3 name stands
  } units[] = {
      {'\\', nullptr}, {'/', nullptr}, {0x01, nullptr},    {0x1F, nullptr},          {' ', " "},
      {'~', "~"},      {0x7F, "\x7F"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
  };
  for (int at : {0, 1, 7, 8, 9, 12}) {
    for (const auto &u : units) {
      SCOPED_TRACE("character " + std::to_string(at) + " is " + std::to_string(u.unit));
      std::string bytes = good;
      uint64_t place = entry - 32 + uint64_t(places[at]);
      bytes[place] = char(u.unit & 0xFF);
      bytes[place + 1] = char(u.unit >> 8);
      std::string path = dir.file("bad.img");
      support::make_file(path, bytes);
      auto volume = open_image(path);
      std::string name = "abcdefghijkl.txt";
      if (u.shown != nullptr) name.replace(size_t(at), 1, u.shown);
      EXPECT_EQ(joined(shown_names(*volume)), "[" + (u.shown ? name : "ABCDEF~1.TXT") + "]");
    }
  }
}

// A run that reads as "." or ".." names no file a path can reach: the 8.3 name stands. Any other
// name of dots, or one that starts or ends with one, stands as it is.
TEST(LongNameReading, DotNamesOfARun) {
  TempDir dir;
  FatImage base(dir.file("base.img"));
  base.format(16, 16384);
  base.put_empty("", {"abcdefghijkl.txt"});
  std::string good = support::read_file(base.path());
  uint64_t entry = base.find_slot("ABCDEF~1TXT");
  const int places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const struct {
    const char *run;    // the run's characters, up to its zero
    const char *shown;  // null: the 8.3 name stands
  } cases[] = {
      {".", nullptr}, {"..", nullptr}, {"...", "..."}, {".a", ".a"},
      {"a.", "a."},   {". ", ". "},    {"..a", "..a"}, {"a..", "a.."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("a run of \"") + c.run + "\"");
    std::string bytes = good;
    const size_t length = strlen(c.run);
    for (size_t k = 0; k <= length; k++) {
      uint64_t place = entry - 32 + uint64_t(places[k]);
      bytes[place] = k < length ? c.run[k] : '\0';
      bytes[place + 1] = '\0';
    }
    std::string path = dir.file("dots.img");
    support::make_file(path, bytes);
    auto volume = open_image(path);
    EXPECT_EQ(joined(shown_names(*volume)),
              "[" + std::string(c.shown ? c.shown : "ABCDEF~1.TXT") + "]");
  }
}

TEST(LongNameReading, HostFolderNamesAreTheirBytes) {
  TempDir dir;
  std::string root = dir.file("tree");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const std::vector<std::string> names = {"Long File Name.text", "\xff\xfe odd", "tab\there",
                                          "back\\slash"};
  for (const std::string &n : names) support::make_file(root + "/" + n, "");
  std::string why;
  auto volume = host::open_host_folder(root, why);
  ASSERT_NE(volume, nullptr) << why;
  host::Listing listing;
  ASSERT_EQ(volume->list(*volume->root(), listing), DOS_OK);
  std::multiset<std::string> seen;
  for (const host::Entry &e : listing.entries) {
    std::string_view name = volume->long_name(listing, e);
    // A backslash would split the name in every path: that name keeps its alias.
    seen.insert(name.empty() ? "alias " + std::string(e.name) : std::string(name));
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"Long File Name.text", "\xff\xfe odd", "tab\there",
                                              "alias BACK_S~1"}));
}

}  // namespace
