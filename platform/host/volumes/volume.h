// A volume is what a drive letter stands for: a host folder, a FAT image or a CD-ROM image. It only
// lists directories and opens subdirectories; everything DOS makes of that (paths, names as
// patterns, masks, searches) lives once, in the layer above, for every kind.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace host {

// One directory entry as DOS sees it.
struct Entry {
  char name[13] = {};      // DOS name, code page 437, ASCIIZ: "NAME.EXT", "NAME", ".", ".."
  uint8_t attributes = 0;  // DOS attribute bits
  uint16_t time = 0;
  uint16_t date = 0;
  // A volume may judge an entry's long name as it lists it (host folders and FAT images, in
  // long-name mode): then LONG_FORM has LONG_JUDGED and says what long_name() gives, which is
  // then LONG_LENGTH bytes of the listing's STORAGE from LOCATOR on (from the entry's place in
  // LONG_NAMES with LONG_LISTED). In the bytes the layout leaves between DATE and SIZE.
  uint8_t long_length = 0;
  uint8_t long_form = 0;
  uint32_t size = 0;
  uint64_t locator = 0;  // the volume's own: what it needs to open this entry as a directory
};
// LONG_FORM's bits.
constexpr uint8_t LONG_JUDGED = 1;
constexpr uint8_t LONG_ASCII = 2;  // every byte of the long name below 80h
// It has none: its DOS name stands. With LONG_ASCII, that name is printable ASCII (its own
// UTF-8) of LONG_LENGTH bytes.
constexpr uint8_t LONG_NONE = 4;
constexpr uint8_t LONG_DOS_NAME = 8;  // it is the DOS name but for case (same_as_dos_name)
constexpr uint8_t LONG_LISTED = 16;   // it lies where LONG_NAMES says, not at LOCATOR

// Whether LONG_NAME is the 8.3 name of E but for the case of ASCII letters, and that name is
// printable ASCII, so that it is its own UTF-8: then a pattern that does not take the one does
// not take the other.
bool same_as_dos_name(std::string_view long_name, const Entry &e);
// Whether the 8.3 name of E is printable ASCII, and so its own UTF-8; LENGTH its bytes.
bool printable_dos_name(const Entry &e, size_t &length);
// The length of E's DOS name, read without a scan byte by byte: a walk asks it twice in every
// folder it enters.
size_t dos_name_length(const Entry &e);

// A directory's entries in the order DOS gives them. It is a snapshot: searches and path
// lookups share it and it does not change under them.
struct Listing {
  std::vector<Entry> entries;
  std::string storage;  // the volume's own bytes behind the locators (host names, ...)
  // Images: per entry, 1 + the offset in STORAGE of its long name (UTF-8, zero-terminated), 0
  // for none; empty when no entry has one.
  std::vector<uint32_t> long_names;
};

// An open directory of a volume; each kind keeps what it needs in its own subclass.
class Directory {
 public:
  virtual ~Directory() = default;
};

// A directory just opened, with its entries when the opening read them already.
struct Opened {
  Opened() : listing(own_) {}
  // Its listing made in INTO, the caller's, which comes in empty (perhaps with room kept).
  explicit Opened(Listing &into) : listing(into) {}
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;

  std::shared_ptr<Directory> dir;
  bool listed = false;  // LISTING is the directory's listing: the caller need not ask for it
  Listing &listing;

 private:
  Listing own_;
};

class Volume {
 public:
  virtual ~Volume() = default;
  // The archive member the image was unpacked from, "" for any other: with an archive given
  // without a member, the first image inside, which only the opening knows.
  std::string packed_member;
  virtual std::shared_ptr<Directory> root() = 0;
  // Reads the entries of DIR into OUT: DOS_OK, or a DOS error number.
  virtual uint16_t list(Directory &dir, Listing &out) = 0;
  // Opens ENTRY, an entry of LISTING, the listing of PARENT, as a directory: DOS_OK and OUT
  // set, or a DOS error number. An image reads the directory to know that it can be entered,
  // a folder may have been read ahead: either way the entries come with it, read once. OUT's
  // listing comes in empty, perhaps with room kept from an earlier one: it is listed into, or
  // traded for a listing read ahead.
  virtual uint16_t open(Directory &parent, const Listing &listing, const Entry &entry,
                        Opened &out) = 0;
  // The long name of ENTRY, an entry of LISTING, as UTF-8 (host folders: the host name's own
  // bytes); empty when it has none and its DOS name stands.
  virtual std::string_view long_name(const Listing &listing, const Entry &entry) const {
    size_t index = size_t(&entry - listing.entries.data());
    if (index >= listing.long_names.size() || listing.long_names[index] == 0) return {};
    return std::string_view(listing.storage.data() + listing.long_names[index] - 1);
  }
  // Where the file system begins in its image, in bytes (0 for a folder or a bare image), as
  // tools that take an image and an offset name it.
  virtual uint64_t file_system_offset() const { return 0; }
  // A search has begun in DIR, whose listing is LISTING: the subdirectories a walk would enter
  // next may be read ahead. A hint only; what the other calls return never depends on it.
  virtual void read_ahead(Directory &dir, const Listing &listing) {
    (void)dir;
    (void)listing;
  }
};

// The kinds. On failure they return null and say why in WHY, for "dirscan: X:: <why>".
std::unique_ptr<Volume> open_host_folder(const std::string &path, std::string &why);
// PARTITION 0 takes the whole image when it holds a bare file system, else the first FAT
// partition of its MBR; 1 to 4 are the MBR's slots, 5 on the logical partitions in chain order.
std::unique_ptr<Volume> open_fat_image(const std::string &path, int partition, std::string &why);
// Any disk image, its kind found by its content: a CD-ROM image (ISO 9660, behind a partition
// table or not) when PARTITION is 0 and it holds one, else a FAT image as above. An image
// compressed or in an archive is unpacked first: SOURCE "FILE" takes the first image FILE
// holds, "FILE::MEMBER" the archive member MEMBER.
std::unique_ptr<Volume> open_disk_image(const std::string &source, int partition, std::string &why);
// Whether listings are asked for long names at all (--lfn). A kind whose long names cost more
// to read than its DOS names (a CD's Joliet tree, its Rock Ridge entries) reads them only
// then; volumes opened before the last call keep what they were opened with. Wanted unless
// said otherwise.
void want_long_names(bool wanted);
bool long_names_wanted();
// The host file SOURCE reads: FILE of "FILE::MEMBER" when FILE exists, else SOURCE itself.
std::string image_file_of(const std::string &source);

}  // namespace host
