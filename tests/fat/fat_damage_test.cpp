// Damaged images, end to end: each row patches bytes of a good FAT12, FAT16 or FAT32 image and
// states what dirscan must say and do. A bad image is refused when its drive is opened; a bad
// directory is named and skipped while the walk goes on. No row may crash or take more than a
// second of processor time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "tests/fat/fat_run.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/process.h"

namespace {

using support::FatImage;
using support::TempDir;

// Where the directories of the sample tree lie, and the values that mean damage on this FAT.
struct Places {
  uint64_t slot_a, slot_b, slot_c;
  uint32_t a, a2, b, c;  // first clusters; a2 is A's second
  uint32_t root;         // the root as a slot would name it
  uint32_t past_end, bad;
  int fat_bits;
};

// The sample tree: A and B fill two clusters each (32 slots of 512-byte clusters), so that
// their chains are followed to the end; A holds C.
void build_sample(FatImage &image) {
  image.put("FIRST.SYS");
  image.mkdir("A");
  image.mkdir("A/C");
  image.put("A/C/IN.SYS");
  image.put("A/IN.SYS");
  std::vector<std::string> names;
  for (int i = 0; i < 28; i++) names.push_back("F" + std::to_string(i) + ".TXT");
  image.put_empty("A", names);
  image.mkdir("B");
  image.put("B/IN.SYS");
  names.push_back("F28.TXT");
  image.put_empty("B", names);
  image.put("LAST.SYS");
}

Places places_of(const FatImage &image) {
  Places p;
  p.fat_bits = image.geometry().fat_bits;
  p.slot_a = image.find_slot(support::slot_name("A"));
  p.slot_b = image.find_slot(support::slot_name("B"));
  p.slot_c = image.find_slot(support::slot_name("C"));
  p.a = image.first_cluster(p.slot_a);
  p.b = image.first_cluster(p.slot_b);
  p.c = image.first_cluster(p.slot_c);
  p.a2 = image.fat_entry(p.a);
  p.root = image.root_as_cluster();
  p.past_end = p.fat_bits == 12 ? 0xFF0 : p.fat_bits == 16 ? 0xFF00 : 0x0FFFFF00;
  p.bad = p.fat_bits == 12 ? 0xFF7 : p.fat_bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  return p;
}

const char kAll[] =
    "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\nA:\\A\\IN.SYS\r\nA:\\A\\C\\IN.SYS\r\nA:\\B\\IN.SYS\r\n";
const char kWithoutA[] = "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\nA:\\B\\IN.SYS\r\n";
const char kWithoutB[] = "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\nA:\\A\\IN.SYS\r\nA:\\A\\C\\IN.SYS\r\n";
const char kBadA[] = "dirscan: A:\\A: read fault\n";
const char kBadB[] = "dirscan: A:\\B: read fault\n";

// A kind of image, with one sector a cluster on FAT16 too, so that A's two clusters lie far
// apart from the rest.
struct Kind {
  const support::ImageKind *image;
  std::vector<std::string> extra;
  const char *name() const { return image->name; }
};

void PrintTo(const Kind &kind, std::ostream *out) { *out << kind.name(); }

class FatDamage : public ::testing::TestWithParam<Kind> {};

TEST_P(FatDamage, DamagedImagesAreRefusedOrSkippedNeverFollowed) {
  struct Case {
    const char *name;
    std::function<void(const FatImage &, const Places &)> damage;
    std::string out, err;
    int status;
    bool fat32_only = false;
  };
  using I = const FatImage &;
  using P = const Places &;
  auto boot = [](I i, uint64_t at, const std::string &bytes) {
    support::patch(i.path(), i.offset() + at, bytes);
  };
  const Case cases[] = {
      {"none", [](I, P) {}, kAll, "", 0},
      // A directory the walk cannot read is named, and the walk goes on beside it.
      {"a first cluster past the end", [](I i, P p) { i.set_first_cluster(p.slot_a, p.past_end); },
       kWithoutA, kBadA, 2},
      {"a first cluster naming the root", [](I i, P p) { i.set_first_cluster(p.slot_a, p.root); },
       kWithoutA, kBadA, 2},
      {"a chain that loops back to its start", [](I i, P p) { i.set_fat_entry(p.a2, p.a); },
       kWithoutA, kBadA, 2},
      {"a chain that loops on one cluster", [](I i, P p) { i.set_fat_entry(p.a, p.a); }, kWithoutA,
       kBadA, 2},
      {"a chain into a free cluster", [](I i, P p) { i.set_fat_entry(p.a, 0); }, kWithoutA, kBadA,
       2},
      {"a chain past the end", [](I i, P p) { i.set_fat_entry(p.a, p.past_end); }, kWithoutA, kBadA,
       2},
      {"a chain into a bad cluster", [](I i, P p) { i.set_fat_entry(p.a, p.bad); }, kWithoutA,
       kBadA, 2},
      {"a chain that crosses into another directory's",
       [](I i, P p) { i.set_fat_entry(p.b, p.a2); }, kWithoutB, kBadB, 2},
      {"two directories on one cluster", [](I i, P p) { i.set_first_cluster(p.slot_b, p.a); },
       kWithoutB, kBadB, 2},
      {"a subdirectory that is its parent again",
       [](I i, P p) { i.set_first_cluster(p.slot_c, p.a); },
       "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\nA:\\A\\IN.SYS\r\nA:\\B\\IN.SYS\r\n",
       "dirscan: A:\\A\\C: read fault\n", 2},
      {"a chain that crosses into the root's", [](I i, P p) { i.set_fat_entry(p.a, p.root); },
       kWithoutA, kBadA, 2, true},
      {"two damaged directories",
       [](I i, P p) {
         i.set_fat_entry(p.a, 0);
         i.set_fat_entry(p.b, p.b);
       },
       "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\n", std::string(kBadA) + kBadB, 2},
      {"a broken chain behind a 00h slot is never followed",
       [](I i, P p) {
         uint64_t cluster_bytes = i.geometry().cluster_bytes;
         uint64_t at = i.geometry().data_offset + (p.a - 2) * cluster_bytes;
         support::patch(i.path(), at + 3 * 32, std::string(1, '\0'));  // A's IN.SYS
         i.set_fat_entry(p.a, 0);
       },
       "A:\\FIRST.SYS\r\nA:\\LAST.SYS\r\nA:\\A\\C\\IN.SYS\r\nA:\\B\\IN.SYS\r\n", "", 0},
      // An image that cannot be a drive is refused before anything is listed.
      {"a truncated image",
       [](I i, P) {
         if (truncate(i.path().c_str(), static_cast<off_t>(i.geometry().data_offset + 4096)) != 0)
           throw std::runtime_error("truncate");
       },
       "", "dirscan: A: @IMAGE@: image truncated\n", 2},
      {"sector size 0", [&](I i, P) { boot(i, 11, support::le16(0)); }, "",
       "dirscan: A: @IMAGE@: not a FAT file system\n", 2},
      {"3 sectors a cluster", [&](I i, P) { boot(i, 13, "\x03"); }, "",
       "dirscan: A: @IMAGE@: not a FAT file system\n", 2},
      {"a boot sector of noise",
       [&](I i, P) {
         std::string noise;
         for (int k = 0; k < 510; k++) noise += static_cast<char>((k * 131 + 7) % 251);
         boot(i, 0, noise);
       },
       "", "dirscan: A: @IMAGE@: not a FAT file system\n", 2},
      {"more sectors than the image holds",
       [&](I i, P) {
         uint32_t total = i.geometry().total;
         boot(i, 19, support::le16(0));
         boot(i, 32, support::le32(total * 2));
       },
       "", "dirscan: A: @IMAGE@: image truncated\n", 2},
      {"a FAT of one sector",
       [&](I i, P p) {
         boot(i, p.fat_bits == 32 ? 36 : 22,
              p.fat_bits == 32 ? support::le32(1) : support::le16(1));
       },
       "", "dirscan: A: @IMAGE@: FAT shorter than the volume\n", 2},
      {"a root cluster past the end", [&](I i, P) { boot(i, 44, support::le32(0x0FFFFF00)); }, "",
       "dirscan: A: @IMAGE@: root directory out of range\n", 2, true},
  };
  const Kind &k = GetParam();
  TempDir tmp;
  FatImage good(tmp.file("good.img"));
  good.format(*k.image, k.extra);
  build_sample(good);
  const Places places = places_of(good);
  ASSERT_EQ(places.fat_bits, k.image->fat_bits);
  ASSERT_TRUE(places.a2 >= 2 && places.a2 < places.past_end) << "A should take two clusters";
  for (const Case &c : cases) {
    if (c.fat32_only && k.image->fat_bits != 32) continue;
    SCOPED_TRACE(c.name);
    FatImage image(tmp.file("disk.img"));
    support::run_tool({"cp", "--sparse=always", good.path(), image.path()});
    c.damage(image, places);
    support::RunResult r = fat_test::run_dirscan({{'A', image.path()}}, {"A:\\*.SYS"}, tmp.path());
    ASSERT_EQ(fat_test::run_problem(r), "");
    EXPECT_EQ(support::escape_bytes(r.out), support::escape_bytes(c.out));
    // Every refusal of the image names it.
    std::string err = c.err;
    if (size_t at = err.find("@IMAGE@"); at != std::string::npos) err.replace(at, 7, image.path());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
  }
}

// Eight values end a chain, not only the one the tools write; FAT32 keeps four reserved bits
// above its 28, which say nothing about the chain. Each row writes values into the chain of A
// (two clusters) and the walk must read all of it, its last slot included.
TEST_P(FatDamage, EveryEndMarkEndsAChainAndReservedBitsAreIgnored) {
  struct Case {
    std::string name;
    std::function<void(const FatImage &, const Places &)> change;
  };
  const Kind &k = GetParam();
  const uint32_t first_mark = k.image->fat_bits == 12   ? 0xFF8
                              : k.image->fat_bits == 16 ? 0xFFF8
                                                        : 0x0FFFFFF8;
  std::vector<Case> cases;
  for (uint32_t mark = first_mark; mark <= first_mark + 7; mark++) {
    char name[40];
    snprintf(name, sizeof name, "end mark %Xh", mark);
    cases.push_back(
        {name, [mark](const FatImage &i, const Places &p) { i.set_fat_entry(p.a2, mark); }});
  }
  if (k.image->fat_bits == 32) {
    cases.push_back({"the reserved bits set on a link", [](const FatImage &i, const Places &p) {
                       i.set_fat_entry(p.a, 0xF0000000 | p.a2);
                     }});
    cases.push_back(
        {"the reserved bits set on an end mark", [](const FatImage &i, const Places &p) {
           i.set_fat_entry(p.a2, 0x70000000 | 0x0FFFFFF8);
         }});
    cases.push_back(
        {"the reserved bits set in a slot's first cluster", [](const FatImage &i, const Places &p) {
           i.set_first_cluster(p.slot_a, 0xF0000000 | p.a);
         }});
  }
  TempDir tmp;
  FatImage good(tmp.file("good.img"));
  good.format(*k.image, k.extra);
  build_sample(good);
  const Places places = places_of(good);
  ASSERT_TRUE(places.a2 >= 2 && places.a2 < places.past_end) << "A should take two clusters";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FatImage image(tmp.file("disk.img"));
    support::run_tool({"cp", "--sparse=always", good.path(), image.path()});
    c.change(image, places);
    // F27.TXT is the last slot of A's second cluster.
    support::RunResult r =
        fat_test::run_dirscan({{'A', image.path()}}, {"A:\\F27.TXT"}, tmp.path());
    ASSERT_EQ(fat_test::run_problem(r), "");
    EXPECT_EQ(support::escape_bytes(r.out),
              support::escape_bytes("A:\\A\\F27.TXT\r\nA:\\B\\F27.TXT\r\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFatSize, FatDamage,
                         ::testing::Values(Kind{&support::kFat12, {}},
                                           Kind{&support::kFat16, {"-s", "1"}},
                                           Kind{&support::kFat32, {}}),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(info.param.name());
                         });

}  // namespace
