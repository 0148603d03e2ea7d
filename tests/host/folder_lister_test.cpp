// Listing a host folder: every entry once, typed, named as the name rules say, directories first
// and each kind in DOS-name order, whatever the lengths of the names and however many reads of
// the folder it takes.
#include "platform/host/volumes/folder_lister.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace {

struct Listed {
  std::vector<std::string> host_names, dos_names;
  std::vector<uint8_t> attributes;
  // Each host name's DOS name.
  std::map<std::string, std::string> dos_by_host() const {
    std::map<std::string, std::string> dos;
    for (size_t i = 0; i < host_names.size(); i++) dos[host_names[i]] = dos_names[i];
    return dos;
  }
};

Listed list(const std::string &folder, bool root) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << folder;
  host::Descriptor descriptor(fd);
  host::FolderLister lister;
  host::Listing listing;
  EXPECT_EQ(lister.list(fd, root, listing), DOS_OK);
  Listed out;
  size_t dots = root ? 0 : 2;
  EXPECT_GE(listing.entries.size(), dots);
  if (!root) {
    EXPECT_STREQ(listing.entries[0].name, ".");
    EXPECT_STREQ(listing.entries[1].name, "..");
  }
  for (size_t i = dots; i < listing.entries.size(); i++) {
    const host::Entry &e = listing.entries[i];
    EXPECT_LT(e.locator, listing.storage.size());
    if (e.locator >= listing.storage.size()) continue;
    out.host_names.push_back(listing.storage.data() + e.locator);
    out.dos_names.push_back(std::string(e.name, strnlen(e.name, sizeof e.name)));
    EXPECT_EQ(strnlen(e.name, sizeof e.name), out.dos_names.back().size()) << "zero-terminated";
    out.attributes.push_back(e.attributes);
  }
  return out;
}

// The listing agrees with the names made for the same set of host names on their own, and
// is in the order DOS gives: directories, then files, each bytewise by DOS name.
void check_against_names(const Listed &got) {
  std::vector<std::string_view> views(got.host_names.begin(), got.host_names.end());
  std::vector<host::ShortName> names;
  host::make_short_names(views, names);
  for (size_t i = 0; i < views.size(); i++)
    ASSERT_EQ(got.dos_names[i], names[i].name) << "host name " << got.host_names[i];
  for (size_t i = 1; i < views.size(); i++) {
    bool directory = got.attributes[i - 1] & DIRECTORY, next = got.attributes[i] & DIRECTORY;
    ASSERT_TRUE(directory > next || (directory == next && got.dos_names[i - 1] < got.dos_names[i]))
        << got.dos_names[i - 1] << " before " << got.dos_names[i];
  }
}

// Names of every length up to the longest a folder holds, the lengths round 16 bytes (where the
// end of a name is found in one go or not) all there, with case twins and collisions.
TEST(FolderLister, NamesOfEveryLength) {
  std::vector<std::string> entries;
  for (size_t length = 1; length <= 40; length++) {
    std::string name(length, 'a');
    name[length - 1] = char('a' + length % 26);
    entries.push_back(name);
    std::string twin = name;
    twin[0] = 'A';
    entries.push_back(twin);
    if (length >= 3) entries.push_back(name.substr(0, length - 2) + ".x");
  }
  entries.push_back(std::string(255, 'z'));
  entries.push_back("sub/");
  host_test::Tree tree(entries);
  Listed got = list(tree.root(), false);
  ASSERT_EQ(got.host_names.size(), entries.size());
  check_against_names(got);
  std::map<std::string, std::string> dos = got.dos_by_host();
  EXPECT_EQ(dos["sub"], "SUB");
  EXPECT_EQ(dos["b"], "B");
  EXPECT_EQ(dos["Ac"], "AC");
  EXPECT_EQ(dos["ac"], "AC~1");
  EXPECT_EQ(dos["a.x"], "A.X");
  EXPECT_EQ(dos["Aaaaaaai"], "AAAAAAAI");
  EXPECT_EQ(dos[std::string(255, 'z')], "ZZZZZZ~1");
}

// What each kind of entry lists as, in the root (no dot entries) and below it.
TEST(FolderLister, KindsOfEntries) {
  host_test::Tree tree({"dir/", ".hid/", "file.txt", ".profile", "to_dir -> dir",
                        "to_file -> file.txt", "dangling -> nowhere", "fifo|"});
  struct Row {
    const char *host_name, *dos_name;
    uint8_t attributes;
  };
  const Row rows[] = {
      {"dir", "DIR", DIRECTORY},
      {".hid", "HID~1", DIRECTORY | HIDDEN},
      {"to_dir", "TO_DIR", DIRECTORY | SYSTEM},
      {"dangling", "DANGLING", ARCHIVE},
      {"fifo", "FIFO", SYSTEM},
      {"file.txt", "FILE.TXT", ARCHIVE},
      {".profile", "PROFIL~1", ARCHIVE | HIDDEN},
      {"to_file", "TO_FILE", ARCHIVE},
  };
  for (bool root : {true, false}) {
    SCOPED_TRACE(root ? "root" : "below the root");
    Listed got = list(tree.root(), root);
    ASSERT_EQ(got.host_names.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
      EXPECT_EQ(got.host_names[i], rows[i].host_name);
      EXPECT_EQ(got.dos_names[i], rows[i].dos_name);
      EXPECT_EQ(got.attributes[i], rows[i].attributes) << rows[i].host_name;
    }
  }
}

// A folder that takes several reads (long names, thousands sharing a prefix): every entry
// once, the numbers of the aliases the smallest free ones.
TEST(FolderLister, FolderOfSeveralReads) {
  std::vector<std::string> entries;
  for (int i = 0; i < 3000; i++)
    entries.push_back("a_rather_long_name_shared_by_every_entry_of_this_folder_number_" +
                      std::to_string(10000 + i) + ".data");
  for (int i = 0; i < 200; i++) entries.push_back("F" + std::to_string(i) + ".TXT");
  host_test::Tree tree(entries);
  Listed got = list(tree.root(), false);
  ASSERT_EQ(got.host_names.size(), entries.size());
  check_against_names(got);
  std::map<std::string, std::string> dos = got.dos_by_host();
  EXPECT_EQ(dos[entries[0]], "A_RATH~1.DAT");
  EXPECT_EQ(dos[entries[9]], "A_RAT~10.DAT");
  EXPECT_EQ(dos[entries[2999]], "A_R~3000.DAT");
  EXPECT_EQ(dos["F7.TXT"], "F7.TXT");
}

// A listing given up (another thread reads the folder instead) stops at its first step and
// keeps nothing: a folder of several reads is left after its first, whatever the lister had
// grown to goes, and the same lister then lists the folder whole, as a new one would.
TEST(FolderLister, GivenUpListingStopsAndKeepsNothing) {
  std::vector<std::string> entries;
  for (int i = 0; i < 6000; i++)
    entries.push_back("a_long_name_so_that_the_folder_takes_several_reads_" +
                      std::to_string(10000 + i) + ".data");
  host_test::Tree tree(entries);
  host::FolderLister lister;
  for (uint32_t before : {0u, 5u}) {
    int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    host::Descriptor descriptor(fd);
    std::atomic<uint32_t> progress{host::kListingGivenUp | before};
    host::Listing listing;
    EXPECT_NE(lister.list(fd, false, listing, &progress), DOS_OK) << before;
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_TRUE(listing.storage.empty());
    EXPECT_EQ(listing.entries.capacity(), 0u);
    // Stopped at the first step, after the first read.
    EXPECT_EQ(progress.load(), host::kListingGivenUp | (before + 1));
    // Read on from where it stopped, the folder's other names come whole, as after a seek.
    std::atomic<uint32_t> wanted{0};
    ASSERT_EQ(lister.list(fd, false, listing, &wanted), DOS_OK);
    EXPECT_GT(wanted.load(), 2u);
    EXPECT_GT(listing.entries.size(), 2u);
    EXPECT_LT(listing.entries.size(), entries.size() + 2);
  }
  Listed again = list(tree.root(), false);
  ASSERT_EQ(again.host_names.size(), entries.size());
  check_against_names(again);
  // The lister that gave up lists it as a fresh one does.
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  host::Descriptor descriptor(fd);
  host::Listing listing;
  ASSERT_EQ(lister.list(fd, false, listing), DOS_OK);
  ASSERT_EQ(listing.entries.size(), entries.size() + 2);
  for (size_t i = 2; i < listing.entries.size(); i++)
    EXPECT_EQ(std::string(listing.entries[i].name), again.dos_names[i - 2]);
}

}  // namespace
