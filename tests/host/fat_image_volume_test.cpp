// The FAT image volume on its own: images of every FAT size, bare and partitioned, built with
// mkfs.fat and mtools; mtools' own listing is the witness of what each directory holds, and
// the order is the order the entries were made and deleted in. Damage is made by patching
// bytes of good images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/host/volumes/volume.h"
#include "tests/support/fat_image.h"

namespace {

using host::Entry;
using host::Listing;
using support::FatImage;
using support::TempDir;

std::unique_ptr<host::Volume> open_image(const std::string &path, int partition = 0) {
  std::string why;
  auto volume = host::open_fat_image(path, partition, why);
  if (volume == nullptr) throw std::runtime_error("open_fat_image " + path + ": " + why);
  return volume;
}

std::string refusal(const std::string &path, int partition = 0) {
  std::string why;
  auto volume = host::open_fat_image(path, partition, why);
  return volume == nullptr ? why : "(opened)";
}

// The listing of PATH ("" the root, "A/B" below it), reached through the volume alone.
uint16_t list_path(host::Volume &volume, const std::string &path, Listing &out) {
  std::shared_ptr<host::Directory> dir = volume.root();
  uint16_t result = volume.list(*dir, out);
  size_t start = 0;
  while (result == DOS_OK && start < path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    start = slash == std::string::npos ? path.size() : slash + 1;
    auto it = std::find_if(out.entries.begin(), out.entries.end(),
                           [&](const Entry &e) { return part == e.name; });
    if (it == out.entries.end()) return DOS_PATH_NOT_FOUND;
    host::Opened inner;
    result = volume.open(*dir, out, *it, inner);
    if (result != DOS_OK) return result;
    dir = inner.dir;
    if (inner.listed)
      out = std::move(inner.listing);
    else
      result = volume.list(*dir, out);
  }
  return result;
}

Listing listing_of(host::Volume &volume, const std::string &path) {
  Listing out;
  uint16_t result = list_path(volume, path, out);
  if (result != DOS_OK)
    throw std::runtime_error("listing '" + path + "' gave " + std::to_string(result));
  return out;
}

std::string names(const Listing &listing) {
  std::string out;
  for (const Entry &e : listing.entries) out += (out.empty() ? "" : " ") + std::string(e.name);
  return out;
}

std::string stamp(const Entry &e) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1980 + (e.date >> 9), (e.date >> 5) & 15,
           e.date & 31, e.time >> 11, (e.time >> 5) & 63);
  return text;
}

// Compares every directory of the tree below PATH with mtools' listing of it.
void expect_agrees_with_mtools(host::Volume &volume, const FatImage &image,
                               const std::string &path) {
  SCOPED_TRACE("directory '" + path + "'");
  Listing listing = listing_of(volume, path);
  std::multiset<std::string> ours, theirs;
  for (const Entry &e : listing.entries) {
    if ((e.attributes & VOLUME) != 0) continue;  // mdir shows the label only in its heading
    bool dir = (e.attributes & DIRECTORY) != 0;
    ours.insert(std::string(e.name) + (dir ? " <DIR>" : " " + std::to_string(e.size)) + " " +
                stamp(e));
  }
  for (const support::WitnessEntry &w : image.witness(path))
    theirs.insert(w.name + (w.directory ? " <DIR>" : " " + std::to_string(w.size)) + " " + w.stamp);
  EXPECT_EQ(ours, theirs);
  for (const Entry &e : listing.entries) {
    std::string name = e.name;
    if ((e.attributes & DIRECTORY) != 0 && name != "." && name != "..")
      expect_agrees_with_mtools(volume, image, path.empty() ? name : path + "/" + name);
  }
}

// A tree with a bit of everything mtools can make: nested directories, attributes, long and
// lower-case names (stored as 8.3 aliases and case flags), deleted entries, sizes.
void fill_sample_tree(FatImage &image) {
  image.mkdir("TOOLS");
  image.mkdir("TOOLS/OLD");
  image.mkdir("DOCS");
  image.put("AUTOEXEC.BAT", "@echo off\r\n", "1994-06-15 13:45:30");
  image.put("CONFIG.SYS", "files=30\r\n", "1993-01-02 03:04:06");
  image.put("IO.SYS", std::string(3000, 'i'));
  image.attrib("+h +s +r", "IO.SYS");
  image.put("TOOLS/EDIT.COM", std::string(1234, 'e'));
  image.put("TOOLS/OLD/EDIT.COM", "old");
  image.put("TOOLS/Long File Name.txt", "long");
  image.put("TOOLS/lower.txt", "lower");
  image.put("DOCS/README", "");
  image.put("DOCS/GONE.TXT", "gone");
  image.del("DOCS/GONE.TXT");
  image.mkdir("DOCS/HIDDEN");
  image.attrib("+h", "DOCS/HIDDEN");
  image.put("DOCS/HIDDEN/SECRET.TXT", "s");
}

using support::ImageKind;

const ImageKind kBareKinds[] = {
    support::kFat12,
    support::kFat16,
    support::kFat32,
    {"FAT32 with 4 KiB clusters and one FAT", 32, 300000, "-s 8 -f 1"},
    {"FAT16 with 4096-byte sectors", 16, 65536, "-S 4096"},
    {"FAT16 superfloppy with a table in its boot sector", 16, 16384, "--mbr=y"},
};

TEST(FatImageVolume, AgreesWithMtoolsOnEveryFatSize) {
  for (const ImageKind &kind : kBareKinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(kind);
    fill_sample_tree(image);
    auto volume = open_image(image.path());
    expect_agrees_with_mtools(*volume, image, "");
  }
}

// The cluster count alone decides the FAT's width: below 4085 FAT12, below 65525 FAT16, FAT32
// from there. Each row sets the count to one side of a threshold on an image mkfs.fat made of
// the expected type; mtools, which judges the width by its own rule, fills it and is the
// witness. A directory of several clusters makes the walk follow chains in the FAT.
TEST(FatImageVolume, TheClusterCountDecidesTheFatType) {
  struct Case {
    uint32_t clusters;
    int fat_bits;  // the type a file system of that many clusters has
    uint32_t kib;  // what mkfs.fat is given, a little off the count
  };
  const Case cases[] = {
      {4084, 12, 2070},
      {4085, 16, 2100},
      {65524, 16, 33000},
      {65525, 32, 33400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.clusters) + " clusters");
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(c.fat_bits, c.kib, {"-s", "1"});
    image.set_cluster_count(c.clusters);
    ASSERT_EQ(image.geometry().clusters, c.clusters);
    ASSERT_EQ(image.geometry().fat_bits, c.fat_bits);
    image.mkdir("SUB");
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) names.push_back("F" + std::to_string(i) + ".TXT");
    image.put_empty("SUB", names);
    image.put("SUB/LAST.TXT", std::string(1500, 'x'));
    image.put("TOP.TXT");
    auto volume = open_image(image.path());
    expect_agrees_with_mtools(*volume, image, "");
  }
}

TEST(FatImageVolume, EntriesCarryAttributesSizeAndTimeFromTheSlot) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat12);
  fill_sample_tree(image);
  image.attrib("-a", "CONFIG.SYS");
  auto volume = open_image(image.path());
  Listing root = listing_of(*volume, "");
  struct Case {
    const char *name;
    uint8_t attributes;
    uint32_t size;
    uint16_t date, time;  // 0: not checked
  };
  const Case cases[] = {
      {"AUTOEXEC.BAT", ARCHIVE, 11, (14 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 15},
      {"CONFIG.SYS", 0, 10, (13 << 9) | (1 << 5) | 2, (3 << 11) | (4 << 5) | 3},
      {"IO.SYS", ARCHIVE | HIDDEN | SYSTEM | READONLY, 3000, 0, 0},
      {"TOOLS", DIRECTORY, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(root.entries.begin(), root.entries.end(),
                           [&](const Entry &e) { return std::string(e.name) == c.name; });
    ASSERT_NE(it, root.entries.end()) << names(root);
    EXPECT_EQ(it->attributes, c.attributes);
    EXPECT_EQ(it->size, c.size);
    if (c.date != 0) {
      EXPECT_EQ(it->date, c.date);
      EXPECT_EQ(it->time, c.time);
    }
  }
  // A subdirectory begins with its own "." and "..", as stored.
  Listing tools = listing_of(*volume, "TOOLS");
  ASSERT_GE(tools.entries.size(), 2u);
  EXPECT_STREQ(tools.entries[0].name, ".");
  EXPECT_STREQ(tools.entries[1].name, "..");
  EXPECT_EQ(tools.entries[0].attributes & DIRECTORY, DIRECTORY);
  EXPECT_EQ(tools.entries[1].attributes & DIRECTORY, DIRECTORY);
}

// Entries come in slot order: a deleted slot is skipped until a new entry takes it over.
TEST(FatImageVolume, ListsInSlotOrderAfterCreationAndDeletion) {
  struct Case {
    const char *name;
    const ImageKind &kind;
    std::string dir;  // "" the root
  };
  const Case cases[] = {
      {"FAT12 root", support::kFat12, ""},
      {"FAT16 subdirectory", support::kFat16, "SUB/"},
      {"FAT32 root", support::kFat32, ""},
      {"FAT32 subdirectory", support::kFat32, "SUB/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(c.kind);
    if (!c.dir.empty()) image.mkdir("SUB");
    for (const char *n : {"ZEBRA.TXT", "APPLE.TXT", "MANGO.TXT", "BANANA.TXT"})
      image.put(c.dir + n);
    image.mkdir(c.dir + "KIWI");
    image.put(c.dir + "PEAR.TXT");
    image.del(c.dir + "MANGO.TXT");
    image.put(c.dir + "CHERRY.TXT");  // takes MANGO's slot
    image.put(c.dir + "Long File Name.txt");
    image.del(c.dir + "PEAR.TXT");
    image.put(c.dir + "FIG");
    auto volume = open_image(image.path());
    std::string dots = c.dir.empty() ? "" : ". .. ";
    EXPECT_EQ(names(listing_of(*volume, c.dir.empty() ? "" : "SUB")),
              dots + "ZEBRA.TXT APPLE.TXT CHERRY.TXT BANANA.TXT KIWI FIG LONGFI~1.TXT");
  }
}

// Slots written byte by byte, for what no tool writes on purpose.
TEST(FatImageVolume, ReadsRawSlotsAsDosDoes) {
  struct Case {
    const char *name;
    std::string slot_name;  // the 11 bytes written over the slot of "TARGET.TXT"
    int attribute;          // -1: left as it was
    std::string expected;   // the root listing
  };
  const Case cases[] = {
      {"a 05h first byte stands for E5h",
       "\x05"
       "BC     TXT",
       -1,
       "FIRST.TXT \xE5"
       "BC.TXT LAST.TXT"},
      {"an E5h first byte is a deleted slot",
       "\xE5"
       "ARGET  TXT",
       -1, "FIRST.TXT LAST.TXT"},
      {"a 00h first byte ends the directory", std::string("\0ARGET  TXT", 11), -1, "FIRST.TXT"},
      {"a blank inside the name is kept", "MY FILE TXT", -1, "FIRST.TXT MY FILE.TXT LAST.TXT"},
      {"no dot without an extension", "NOEXT      ", -1, "FIRST.TXT NOEXT LAST.TXT"},
      {"code page 437 bytes as stored", "CAF\x82    TXT", -1, "FIRST.TXT CAF\x82.TXT LAST.TXT"},
      {"attribute exactly 0Fh is a long-name slot", "TARGET  TXT", 0x0F, "FIRST.TXT LAST.TXT"},
      {"a label where it stands", "MY LABEL   ", 0x08, "FIRST.TXT MY LABEL LAST.TXT"},
      {"a label of eleven bytes reads as 8.3", "HELLOWORLD1", 0x08,
       "FIRST.TXT HELLOWOR.LD1 LAST.TXT"},
      {"0Fh and more bits is no long-name slot", "ODD     LBL", 0x2F, "FIRST.TXT ODD.LBL LAST.TXT"},
      {"a label of blanks is no entry", "           ", 0x08, "FIRST.TXT LAST.TXT"},
      // Bytes that would change what a path made of the name means.
      {"a name of blanks shows as _", "        TXT", -1, "FIRST.TXT _.TXT LAST.TXT"},
      {"a dot inside the base shows as _", "A.B     TXT", -1, "FIRST.TXT A_B.TXT LAST.TXT"},
      {"separators show as _", "X\\..    /  ", -1, "FIRST.TXT X___._ LAST.TXT"},
      {"a zero byte inside shows as _", std::string("AB\0D    TXT", 11), -1,
       "FIRST.TXT AB_D.TXT LAST.TXT"},
      // Every place a name's bytes and blanks can take.
      {"eight bytes and three", "ABCDEFGHXYZ", -1, "FIRST.TXT ABCDEFGH.XYZ LAST.TXT"},
      {"one byte and one", "A       B  ", -1, "FIRST.TXT A.B LAST.TXT"},
      {"eight bytes, no extension", "ABCDEFGH   ", -1, "FIRST.TXT ABCDEFGH LAST.TXT"},
      {"a blank inside the extension is kept", "NAME    A B", -1, "FIRST.TXT NAME.A B LAST.TXT"},
      {"a blank before the extension is kept", "NAME     XT", -1, "FIRST.TXT NAME. XT LAST.TXT"},
      {"a dot in the extension shows as _", "NAME    T.T", -1, "FIRST.TXT NAME.T_T LAST.TXT"},
      {"a zero byte in the extension shows as _", std::string("NAME    TX\0", 11), -1,
       "FIRST.TXT NAME.TX_ LAST.TXT"},
      {"a separator as the base's last byte shows as _", "ABCDEFG/TXT", -1,
       "FIRST.TXT ABCDEFG_.TXT LAST.TXT"},
      {"bytes from 80h up in both parts", "\xFF\x80\xE5     \x81\xFE ", -1,
       "FIRST.TXT \xFF\x80\xE5.\x81\xFE LAST.TXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FatImage image(tmp.file("disk.img"));
    image.format(support::kFat12);
    for (const char *n : {"FIRST.TXT", "TARGET.TXT", "LAST.TXT"}) image.put(n);
    uint64_t slot = image.find_slot("TARGET  TXT");
    support::patch(image.path(), slot, c.slot_name);
    if (c.attribute >= 0)
      support::patch(image.path(), slot + 11, std::string(1, char(c.attribute)));
    auto volume = open_image(image.path());
    EXPECT_EQ(names(listing_of(*volume, "")), c.expected);
  }
}

TEST(FatImageVolume, TheLabelIsARootEntryOnly) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16);
  image.put("A.TXT");
  image.mkdir("SUB");
  image.put("SUB/B.TXT");
  image.put("SUB/C.TXT");
  image.label("MYDISK");
  image.put("Z.TXT");
  // A label slot in a subdirectory is nothing DOS shows.
  support::patch(image.path(), image.find_slot("B       TXT") + 11, "\x08");
  auto volume = open_image(image.path());
  Listing root = listing_of(*volume, "");
  EXPECT_EQ(names(root), "A.TXT SUB MYDISK Z.TXT");
  EXPECT_EQ(root.entries[2].attributes, VOLUME);
  EXPECT_EQ(names(listing_of(*volume, "SUB")), ". .. C.TXT");
  // The label is no directory, nor is a file.
  std::shared_ptr<host::Directory> dir = volume->root();
  host::Opened inner;
  EXPECT_EQ(volume->open(*dir, root, root.entries[2], inner), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(volume->open(*dir, root, root.entries[0], inner), DOS_PATH_NOT_FOUND);
}

// Disks with a partition table: each partition holds a file named after its number, so the
// listing shows which one was opened.
TEST(FatImageVolume, OpensThePartitionAskedFor) {
  TempDir tmp;
  std::string disk = tmp.file("disk.img");
  // 1: Linux data (no FAT), 2: FAT12, 3: extended with logical 5 (FAT16) and 6 (FAT32),
  // 4: FAT16.
  const uint32_t p2 = 2048, p3 = 8192, p5 = p3 + 2048, e6 = p3 + 40960, p6 = e6 + 2048, p4 = 200704,
                 end = p4 + 40960;
  support::make_blank(disk, end);
  support::write_partition_sector(
      disk, 0, {{0x83, 1024, 1024}, {0x01, p2, 4096}, {0x05, p3, p4 - p3}, {0x06, p4, end - p4}});
  support::write_partition_sector(disk, p3, {{0x06, p5 - p3, 32768}, {0x05, e6 - p3, 100000}});
  support::write_partition_sector(disk, e6, {{0x0C, p6 - e6, p4 - p6}});
  struct Part {
    int number;
    uint32_t first, sectors;
    int fat_bits;
  };
  for (const Part &p : {Part{2, p2, 4096, 12}, Part{5, p5, 32768, 16}, Part{6, p6, p4 - p6, 32},
                        Part{4, p4, end - p4, 16}}) {
    FatImage part(disk, uint64_t{p.first} * 512);
    part.format(
        p.fat_bits, p.sectors / 2,
        p.fat_bits == 12 ? std::vector<std::string>{} : std::vector<std::string>{"-s", "1"});
    part.put("PART" + std::to_string(p.number) + ".TXT");
    part.mkdir("SUB");
    part.put("SUB/IN" + std::to_string(p.number) + ".TXT");
  }
  struct Case {
    int partition;
    const char *root;
  };
  const Case cases[] = {
      {0, "PART2.TXT SUB"},  // the first FAT partition: 1 is not FAT
      {2, "PART2.TXT SUB"}, {4, "PART4.TXT SUB"}, {5, "PART5.TXT SUB"}, {6, "PART6.TXT SUB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("partition " + std::to_string(c.partition));
    auto volume = open_image(disk, c.partition);
    EXPECT_EQ(names(listing_of(*volume, "")), c.root);
    int shown = c.partition == 0 ? 2 : c.partition;
    EXPECT_EQ(names(listing_of(*volume, "SUB")), ". .. IN" + std::to_string(shown) + ".TXT");
  }
  EXPECT_EQ(refusal(disk, 1), "partition 1 is not a FAT file system");

  // A superfloppy whose boot sector carries a table of one partition from sector 0: the whole
  // image by default, and the same file system as partition 1.
  FatImage floppy(tmp.file("superfloppy.img"));
  floppy.format(support::kFat16, {"--mbr=y"});
  floppy.put("WHOLE.TXT");
  EXPECT_EQ(names(listing_of(*open_image(floppy.path(), 0), "")), "WHOLE.TXT");
  EXPECT_EQ(names(listing_of(*open_image(floppy.path(), 1), "")), "WHOLE.TXT");
  EXPECT_EQ(refusal(floppy.path(), 2), "no partition 2 (the image has partition 1)");
  EXPECT_EQ(refusal(disk, 3),
            "partition 3 is an extended partition: its logical partitions are 5 and 6");
  EXPECT_EQ(refusal(disk, 7), "no partition 7 (the image has partitions 1, 2, 3, 4, 5 and 6)");
}

// What cannot be a drive is refused when it is opened, with a short reason.
TEST(FatImageVolume, RefusesWhatIsNoUsableFileSystem) {
  struct Case {
    const char *name;
    std::function<void(const std::string &path)> make;
    int partition;
    const char *why;
  };
  auto fat16 = [](const std::string &path) {
    FatImage image(path);
    image.format(support::kFat16);
    image.put("A.TXT");
  };
  auto fat32 = [](const std::string &path) {
    FatImage image(path);
    image.format(support::kFat32);
    image.put("A.TXT");
  };
  // A root of two full clusters, so that its chain is followed to the end.
  auto fat32_full_root = [](const std::string &path) {
    FatImage image(path);
    image.format(support::kFat32);
    for (int i = 0; i < 32; i++) image.put("F" + std::to_string(i) + ".TXT", "");
  };
  auto patched = [](std::function<void(const std::string &)> make, uint64_t at, std::string b) {
    return [=](const std::string &path) {
      make(path);
      support::patch(path, at, b);
    };
  };
  auto partitioned = [](std::vector<support::Slot> slots, uint32_t fat_sectors) {
    return [=](const std::string &path) {
      support::make_blank(path, 2048 + 40960);
      support::write_partition_sector(path, 0, slots);
      if (fat_sectors != 0) FatImage(path, 2048 * 512).format(16, fat_sectors / 2, {"-s", "1"});
    };
  };
  const Case cases[] = {
      {"an empty file", [](const std::string &p) { support::make_file(p, ""); }, 0,
       "not a FAT file system"},
      {"text", [](const std::string &p) { support::make_file(p, std::string(4000, 't')); }, 0,
       "not a FAT file system"},
      {"sector size 0", patched(fat16, 11, support::le16(0)), 0, "not a FAT file system"},
      {"sector size 768", patched(fat16, 11, support::le16(768)), 0, "not a FAT file system"},
      {"3 sectors a cluster", patched(fat16, 13, "\x03"), 0, "not a FAT file system"},
      {"no FAT", patched(fat16, 16, std::string(1, '\0')), 0, "not a FAT file system"},
      {"no reserved sector", patched(fat16, 14, support::le16(0)), 0, "not a FAT file system"},
      {"media byte 12h", patched(fat16, 21, "\x12"), 0, "not a FAT file system"},
      {"no root directory slots", patched(fat16, 17, support::le16(0)), 0, "not a FAT file system"},
      {"no data clusters", patched(fat16, 14, support::le16(0xFFFF)), 0, "not a FAT file system"},
      {"a FAT too short for the clusters", patched(fat16, 22, support::le16(8)), 0,
       "FAT shorter than the volume"},
      {"more sectors than the image", patched(fat16, 19, support::le16(0xFFFF)), 0,
       "image truncated"},
      {"a truncated image",
       [&](const std::string &p) {
         fat16(p);
         if (truncate(p.c_str(), 8 << 20) != 0) throw std::runtime_error("truncate");
       },
       0, "image truncated"},
      {"only a boot sector",
       [&](const std::string &p) {
         fat16(p);
         if (truncate(p.c_str(), 300) != 0) throw std::runtime_error("truncate");
       },
       0, "image truncated"},
      {"FAT32 root cluster 0", patched(fat32, 44, support::le32(0)), 0,
       "root directory out of range"},
      {"FAT32 root cluster past the end", patched(fat32, 44, support::le32(0x0FFFFFF0)), 0,
       "root directory out of range"},
      {"FAT32 with root slots", patched(fat32, 17, support::le16(512)), 0, "not a FAT file system"},
      {"FAT32 live FAT that does not exist", patched(fat32, 40, support::le16(0x0085)), 0,
       "not a FAT file system"},
      {"FAT32 root chain past the end",
       [&](const std::string &p) {
         fat32_full_root(p);
         FatImage image(p);
         support::patch(p, image.fat_entry_offset(32, image.geometry().root_cluster),
                        support::le32(0x0FFFFFF0));
       },
       0, "root directory damaged"},
      {"FAT32 root chain in a loop",
       [&](const std::string &p) {
         fat32_full_root(p);
         FatImage image(p);
         uint32_t root = image.geometry().root_cluster;
         std::string bytes = support::read_file(p);
         uint64_t at = image.fat_entry_offset(32, root);
         uint32_t second = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                 << 8;
         support::patch(p, image.fat_entry_offset(32, second), support::le32(root));
       },
       0, "root directory damaged"},
      {"a partition asked of a bare file system", fat16, 2,
       "no partition table: one bare file system, to be named without @N"},
      {"a partition asked of a bare FAT32 file system", fat32, 1,
       "no partition table: one bare file system, to be named without @N"},
      {"a table with no FAT partition", partitioned({{0x83, 2048, 40960}}, 0), 0,
       "no partition of a FAT type (the image has partition 1: name it with @N)"},
      {"a table whose partitions carry other types",
       partitioned({{0x83, 2048, 40960}, {0x16, 43008, 40960}}, 0), 0,
       "no partition of a FAT type (the image has partitions 1 and 2: name one with @N)"},
      {"an empty table", partitioned({}, 0), 0, "not a FAT file system"},
      {"a partition that is not there", partitioned({{0x06, 2048, 40960}}, 40960), 3,
       "no partition 3 (the image has partition 1)"},
      {"a FAT partition holding no file system", partitioned({{0x06, 2048, 40960}}, 0), 0,
       "partition 1 is not a FAT file system"},
      {"a partition beyond the image", partitioned({{0x06, 900000, 40960}}, 0), 0,
       "image truncated"},
      {"a file system larger than its partition", partitioned({{0x06, 2048, 20000}}, 40960), 0,
       "file system larger than its partition"},
      {"a folder", [](const std::string &p) { ::mkdir(p.c_str(), 0755); }, 0, "is a directory"},
      {"nothing there", [](const std::string &) {}, 0, "no such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.file("disk.img");
    c.make(path);
    EXPECT_EQ(refusal(path, c.partition), c.why);
  }
}

// A damaged directory inside a good image is one directory the volume cannot read; the rest
// of the image reads on. Each case patches a FAT16 image whose directories A and B fill two
// clusters of 512 bytes (16 slots) each, so that their chains are followed to the end.
TEST(FatImageVolume, ADamagedDirectoryFailsAloneAndNeverLoops) {
  // Where A and B lie: their slots in the root and the first two clusters of each.
  struct Places {
    uint64_t slot_a, slot_b;
    uint16_t a, a2, b, b2;
  };
  struct Case {
    const char *name;
    std::function<void(FatImage &, const Places &)> damage;
    uint16_t a_result, b_result;  // listing A, then B
  };
  auto fat = [](FatImage &image, uint32_t cluster, uint16_t value) {
    support::patch(image.path(), image.fat_entry_offset(16, cluster), support::le16(value));
  };
  auto cluster_field = [](FatImage &image, uint64_t slot, uint16_t value) {
    support::patch(image.path(), slot + 26, support::le16(value));
  };
  using P = const Places &;
  const Case cases[] = {
      {"none", [](FatImage &, P) {}, DOS_OK, DOS_OK},
      {"a first cluster of 0 (the root again)",
       [&](FatImage &i, P p) { cluster_field(i, p.slot_a, 0); }, DOS_READ_FAULT, DOS_OK},
      {"a first cluster past the end",
       [&](FatImage &i, P p) { cluster_field(i, p.slot_a, 0xFF00); }, DOS_READ_FAULT, DOS_OK},
      {"a chain that loops back to its start", [&](FatImage &i, P p) { fat(i, p.a2, p.a); },
       DOS_READ_FAULT, DOS_OK},
      {"a chain that loops on itself", [&](FatImage &i, P p) { fat(i, p.a, p.a); }, DOS_READ_FAULT,
       DOS_OK},
      {"a chain into a free cluster", [&](FatImage &i, P p) { fat(i, p.a, 0); }, DOS_READ_FAULT,
       DOS_OK},
      {"a chain past the end", [&](FatImage &i, P p) { fat(i, p.a, 0xFF00); }, DOS_READ_FAULT,
       DOS_OK},
      {"a chain into a bad cluster", [&](FatImage &i, P p) { fat(i, p.a, 0xFFF7); }, DOS_READ_FAULT,
       DOS_OK},
      {"a chain into the reserved value 1", [&](FatImage &i, P p) { fat(i, p.a, 1); },
       DOS_READ_FAULT, DOS_OK},
      {"two directories on one cluster (the second read fails)",
       [&](FatImage &i, P p) { cluster_field(i, p.slot_b, p.a); }, DOS_OK, DOS_READ_FAULT},
      {"a chain that crosses into another directory's",
       [&](FatImage &i, P p) { fat(i, p.b, p.a2); }, DOS_OK, DOS_READ_FAULT},
      {"a broken chain behind the end slot is never followed",
       [&](FatImage &i, P p) {
         support::patch(i.path(), i.geometry().data_offset + uint64_t{p.a - 2u} * 512 + 5 * 32,
                        std::string(1, '\0'));
         fat(i, p.a, 0);
       },
       DOS_OK, DOS_OK},
  };
  TempDir tmp;
  FatImage good(tmp.file("good.img"));
  good.format(support::kFat16, {"-s", "1"});
  good.put("FIRST.TXT");
  for (const char *dir : {"A", "B"}) {
    good.mkdir(dir);
    // Empty files take no cluster, so the directory's own clusters are the only ones used.
    for (int i = 0; i < 30; i++) good.put(std::string(dir) + "/F" + std::to_string(i) + ".TXT", "");
  }
  good.put("LAST.TXT");
  const std::string bytes = support::read_file(good.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FatImage image(tmp.file("disk.img"));
    support::make_file(image.path(), bytes);
    auto word = [&](uint64_t at) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                   static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    Places places;
    places.slot_a = image.find_slot("A          ");
    places.slot_b = image.find_slot("B          ");
    places.a = word(places.slot_a + 26);
    places.b = word(places.slot_b + 26);
    places.a2 = word(image.fat_entry_offset(16, places.a));
    places.b2 = word(image.fat_entry_offset(16, places.b));
    ASSERT_TRUE(places.a2 >= 2 && places.a2 < 0xFFF0 && places.b2 >= 2 && places.b2 < 0xFFF0)
        << "A and B should each take two clusters";
    ASSERT_GE(word(image.fat_entry_offset(16, places.a2)), 0xFFF8) << "and no more";
    c.damage(image, places);
    auto volume = open_image(image.path());
    Listing out;
    EXPECT_EQ(list_path(*volume, "A", out), c.a_result) << names(out);
    EXPECT_EQ(list_path(*volume, "B", out), c.b_result) << names(out);
    // The root and what lies beside the damage read as before.
    EXPECT_EQ(names(listing_of(*volume, "")), "FIRST.TXT A B LAST.TXT");
    if (c.a_result == DOS_OK && c.b_result == DOS_OK) {
      EXPECT_EQ(list_path(*volume, "A", out), DOS_OK) << "a second listing";
    }
  }
}

// A subdirectory that leads back to a directory above it is refused, so a walk cannot go round.
TEST(FatImageVolume, ADirectoryThatLeadsBackUpIsRefused) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat32);
  image.mkdir("A");
  image.mkdir("A/B");
  image.put("A/B/C.TXT");
  uint32_t root = image.geometry().root_cluster;
  std::string bytes = support::read_file(image.path());
  uint64_t slot_a = image.find_slot("A          ");
  uint64_t slot_b = image.find_slot("B          ");
  uint16_t a = static_cast<uint16_t>(static_cast<uint8_t>(bytes[slot_a + 26]) |
                                     static_cast<uint8_t>(bytes[slot_a + 27]) << 8);
  struct Case {
    const char *name;
    uint16_t b_cluster;
  };
  for (const Case &c :
       {Case{"to the root", static_cast<uint16_t>(root)}, Case{"to its parent", a}}) {
    SCOPED_TRACE(c.name);
    support::patch(image.path(), slot_b + 26, support::le16(c.b_cluster));
    auto volume = open_image(image.path());
    Listing out;
    EXPECT_EQ(list_path(*volume, "A/B", out), DOS_READ_FAULT) << names(out);
    EXPECT_EQ(names(listing_of(*volume, "A")), ". .. B");
  }
}

// Directories that lie one behind the other, a few files' clusters between them, as a tree
// copied in one go lies: each listing is its own directory's, in whatever order they are read.
TEST(FatImageVolume, DirectoriesSideBySideEachListTheirOwn) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16, {"-s", "1"});
  std::vector<std::string> dirs;
  for (int d = 0; d < 40; d++) {
    std::string dir = "D" + std::to_string(d);
    dirs.push_back(dir);
    image.mkdir(dir);
    std::vector<std::string> names_in_dir;
    for (int i = 0; i < 5 + d % 30; i++) names_in_dir.push_back(dir + "F" + std::to_string(i));
    image.put_empty(dir, names_in_dir);
    if (d % 3 == 0) image.put(dir + "/DATA.BIN", std::string(size_t(512 * (d % 4 + 1)), 'x'));
  }
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "read last to first" : "read first to last");
    auto volume = open_image(image.path());
    std::vector<std::string> order = dirs;
    if (backwards) std::reverse(order.begin(), order.end());
    for (const std::string &dir : order) expect_agrees_with_mtools(*volume, image, dir);
  }
}

// A directory of many clusters, in several runs (files' clusters between them), whose slots are
// mostly long-name slots: every entry is there once, in order, however the room made for them
// grows from run to run and is given back at the end.
TEST(FatImageVolume, ADirectoryOfManyLongNamesListsWhole) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16, {"-s", "1"});
  image.mkdir("MANY");
  std::vector<std::string> long_names;
  for (int batch = 0; batch < 4; batch++) {
    std::vector<std::string> names_in_batch;
    // 70 characters: six long-name slots before each 8.3 slot.
    // The first batch alone fills clusters side by side: one run of some 1,800 slots.
    for (int i = 0; i < (batch == 0 ? 300 : 60); i++) {
      char name[80];
      snprintf(name, sizeof name,
               "%02d %03d a name long enough for six slots of its own, or nearly.txt", batch, i);
      names_in_batch.push_back(name);
    }
    image.put_empty("MANY", names_in_batch);
    long_names.insert(long_names.end(), names_in_batch.begin(), names_in_batch.end());
    image.put("DATA" + std::to_string(batch) + ".BIN", std::string(4096, 'x'));
  }
  auto volume = open_image(image.path());
  expect_agrees_with_mtools(*volume, image, "MANY");
  Listing listing = listing_of(*volume, "MANY");
  ASSERT_EQ(listing.entries.size(), long_names.size() + 2);
  for (size_t i = 0; i < long_names.size(); i++)
    EXPECT_EQ(volume->long_name(listing, listing.entries[i + 2]), long_names[i]);
}

// An image cut short while it is open: a directory whose bytes are still there lists, though
// the bytes behind it are gone; one whose bytes are gone fails, and nothing crashes.
TEST(FatImageVolume, AnImageCutShortWhileOpenListsWhatIsLeft) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16, {"-s", "1"});
  for (const char *dir : {"A", "B"}) {
    image.mkdir(dir);
    std::vector<std::string> names_in_dir;
    for (int i = 0; i < 30; i++) names_in_dir.push_back(std::string(dir) + "F" + std::to_string(i));
    image.put_empty(dir, names_in_dir);
  }
  const FatImage::Geometry g = image.geometry();
  uint32_t a = image.first_cluster(image.find_slot("A          "));
  uint32_t b = image.first_cluster(image.find_slot("B          "));
  ASSERT_LT(a, b);
  auto volume = open_image(image.path());
  std::string a_before = names(listing_of(*volume, "A"));
  // Cut behind A's last cluster: B's first cluster lies there.
  ASSERT_EQ(truncate(image.path().c_str(),
                     static_cast<off_t>(g.data_offset + uint64_t{b - 2} * g.cluster_bytes)),
            0);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "first reads after the cut" : "read again");
    Listing out;
    EXPECT_EQ(list_path(*volume, "B", out), DOS_READ_FAULT) << names(out);
    EXPECT_EQ(list_path(*volume, "A", out), DOS_OK);
    EXPECT_EQ(names(out), a_before);
  }
}

// With mirroring off, FAT32 names the one FAT that is live; the others may be stale.
TEST(FatImageVolume, ReadsTheLiveFatOfFat32) {
  TempDir tmp;
  FatImage good(tmp.file("good.img"));
  good.format(support::kFat32);
  good.mkdir("A");
  std::vector<std::string> names_in_a;
  for (int i = 0; i < 30; i++) names_in_a.push_back("F" + std::to_string(i) + ".TXT");
  good.put_empty("A", names_in_a);
  uint32_t a = good.first_cluster(good.find_slot("A          "));
  // The first FAT loses A's chain; the second keeps it.
  support::patch(good.path(), good.fat_entry_offset(32, a), support::le32(0));
  const std::string bytes = support::read_file(good.path());
  struct Case {
    const char *name;
    uint16_t flags;
    uint16_t result;
  };
  const Case cases[] = {
      {"mirrored: the first FAT", 0x0000, DOS_READ_FAULT},
      {"mirroring off, FAT 0 live", 0x0080, DOS_READ_FAULT},
      {"mirroring off, FAT 1 live", 0x0081, DOS_OK},
      {"a live number without mirroring off counts for nothing", 0x0001, DOS_READ_FAULT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp.file("disk.img");
    support::make_file(path, bytes);
    support::patch(path, 40, support::le16(c.flags));
    auto volume = open_image(path);
    Listing out;
    EXPECT_EQ(list_path(*volume, "A", out), c.result);
  }
}

TEST(FatImageVolume, OpensABlockDevice) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat12);
  image.put("ON.DEV");
  support::LoopDevice device(image.path());
  if (device.path().empty()) GTEST_SKIP() << device.why();
  EXPECT_EQ(names(listing_of(*open_image(device.path()), "")), "ON.DEV");
}

TEST(FatImageVolume, LeavesTheImageAsItWas) {
  TempDir tmp;
  FatImage image(tmp.file("disk.img"));
  image.format(support::kFat16);
  fill_sample_tree(image);
  std::string before = support::read_file(image.path());
  ASSERT_EQ(chmod(image.path().c_str(), 0444), 0);
  {
    auto volume = open_image(image.path());
    std::function<void(const std::string &)> walk = [&](const std::string &path) {
      for (const Entry &e : listing_of(*volume, path).entries) {
        std::string name = e.name;
        if ((e.attributes & DIRECTORY) != 0 && name != "." && name != "..")
          walk(path.empty() ? name : path + "/" + name);
      }
    };
    walk("");
  }
  EXPECT_TRUE(support::read_file(image.path()) == before);
}

}  // namespace
