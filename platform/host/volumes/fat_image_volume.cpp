// FAT disk images as volumes: FAT12, FAT16 and FAT32, bare or in an MBR partition, read-only.
// The FAT is read as the chains being followed reach it (fat_table.h); directories are read
// with positioned reads. Every value comes from the image and is doubted: chain walks are bounded,
// and a directory cluster belongs to one directory only, so damage can never make the walk loop.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/host/names/code_page.h"
#include "platform/host/names/text.h"
#include "platform/host/volumes/fat_table.h"
#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/partition_table.h"
#include "platform/host/volumes/volume.h"
#include "platform/host/volumes/wanted_clusters.h"

namespace host {

// Whether S holds a boot sector's parameter block at all: the fields every FAT has, with
// values a FAT can have. Tells a bare file system from a partition table.
bool has_fat_parameter_block(const uint8_t *s) {
  uint16_t sector_bytes = le16(s + 11);
  uint8_t per_cluster = s[13];
  uint8_t media = s[21];
  bool sector_ok =
      sector_bytes == 512 || sector_bytes == 1024 || sector_bytes == 2048 || sector_bytes == 4096;
  bool cluster_ok = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
  bool total_ok = le16(s + 19) != 0 || le32(s + 32) != 0;
  bool fat_ok = le16(s + 22) != 0 || le32(s + 36) != 0;
  return sector_ok && cluster_ok && le16(s + 14) != 0 && s[16] != 0 &&
         (media == 0xF0 || media >= 0xF8) && total_ok && fat_ok;
}

namespace {

constexpr uint32_t kSlotSize = 32;
// DOS counts a directory's slots in 16 bits; a longer chain is a loop or damage.
constexpr uint32_t kMostDirectorySlots = 65536;
// A directory is read in runs of adjacent clusters, up to this many bytes a read.
constexpr uint32_t kLongestRead = 64 * 1024;
// Room for entries a listing may keep unused (32 bytes each).
constexpr size_t kMostSpareEntries = 1024;
// Who owns the root's clusters; every other directory is named by the slot that holds it.
constexpr uint64_t kRootOwner = ~uint64_t{0};

// Each byte of an 8.3 name as shown: itself, or '_' for a byte that would change what a path
// made of the name means (the end of the text, a dot, a separator).
struct ByteMap {
  uint8_t to[256];
  constexpr explicit ByteMap(bool safe) : to() {
    for (int c = 0; c < 256; c++) to[c] = static_cast<uint8_t>(c);
    if (!safe) return;
    for (uint8_t c : {'\0', '.', '/', '\\'}) to[c] = '_';
  }
};
constexpr ByteMap kSameBytes(false), kNameBytes(true);
constexpr const uint8_t *kSameByte = kSameBytes.to;
constexpr const uint8_t *kNameByte = kNameBytes.to;

class ImageFile {
 public:
  ImageFile(int fd, uint64_t size) : size(size), fd_(fd) {}
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;
  ~ImageFile() { close(fd_); }

  // The whole of COUNT bytes at OFFSET, or false.
  bool read(uint64_t offset, void *out, size_t count) const {
    return read_fully(fd_, offset, out, count);
  }

  // The COUNT bytes at OFFSET, good until the next call, or null when they cannot be read.
  // Bytes the caller knows it will ask for soon, up to REACH bytes from OFFSET on (the next
  // directories of the walk, a few files' clusters further on), are read with them, so that
  // the next views are served without a read; a view inside what was read reads nothing.
  const uint8_t *view(uint64_t offset, size_t count, size_t reach) {
    if (offset >= window_at_ && offset - window_at_ <= window_bytes_ &&
        count <= window_bytes_ - (offset - window_at_))
      return window_.get() + (offset - window_at_);
    if (offset > size || count > size - offset) return nullptr;
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, reach), size - offset));
    // Not cleared: only bytes read are ever looked at.
    if (want > window_room_) {
      window_.reset(new uint8_t[want]);
      window_room_ = want;
    }
    window_at_ = offset;
    window_bytes_ = want;
    if (read(offset, window_.get(), want)) return window_.get();
    // The image may have shrunk since it was sized: what was asked for may still be there.
    window_bytes_ = count;
    if (want != count && read(offset, window_.get(), count)) return window_.get();
    window_bytes_ = 0;
    return nullptr;
  }

  // The 512-byte sector SECTOR; one cut short by the end of the image reads as zeros behind
  // what is there.
  bool read_sector(uint64_t sector, uint8_t *out) const {
    std::memset(out, 0, 512);
    if (sector >= size / 512 + (size % 512 != 0)) return false;
    uint64_t at = sector * 512;
    return read(at, out, static_cast<size_t>(std::min<uint64_t>(512, size - at)));
  }

  const uint64_t size;

 private:
  const int fd_;
  std::unique_ptr<uint8_t[]> window_;
  size_t window_room_ = 0;
  uint64_t window_at_ = 0;
  size_t window_bytes_ = 0;  // of the window that were read
};

// Where everything of one file system lies, in bytes from the start of the image.
struct Layout {
  uint64_t base = 0;  // the boot sector
  int fat_bits = 0;
  uint32_t cluster_bytes = 0;
  uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1
  uint64_t fat_offset = 0;     // the FAT in use
  uint64_t root_offset = 0;    // the fixed root of FAT12 and FAT16
  uint32_t root_slots = 0;
  uint32_t root_cluster = 0;  // the root's chain on FAT32
  uint64_t data_offset = 0;   // cluster 2
  uint64_t end = 0;           // the first byte behind the file system
};

// The layout of the file system whose boot sector S lies at BASE, in a space of LIMIT bytes
// (the partition, or the whole image). Null, or why it cannot be used.
const char *read_layout(const uint8_t *s, uint64_t base, uint64_t limit, uint64_t image_size,
                        Layout &out) {
  if (!has_fat_parameter_block(s)) return "not a FAT file system";
  uint64_t sector_bytes = le16(s + 11);
  uint64_t reserved = le16(s + 14);
  uint64_t fats = s[16];
  uint64_t root_slots = le16(s + 17);
  uint64_t total = le16(s + 19) != 0 ? le16(s + 19) : le32(s + 32);
  uint64_t fat_sectors = le16(s + 22) != 0 ? le16(s + 22) : le32(s + 36);
  uint64_t root_sectors = (root_slots * kSlotSize + sector_bytes - 1) / sector_bytes;
  uint64_t first_data = reserved + fats * fat_sectors + root_sectors;
  if (first_data >= total) return "not a FAT file system";
  uint64_t clusters = (total - first_data) / s[13];
  if (clusters == 0) return "not a FAT file system";

  // The type follows from the cluster count alone, as the FAT's own rule says.
  out.fat_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (out.fat_bits == 32) {
    // Above 0FFFFFF6h a cluster number would read as a mark.
    if (root_slots != 0 || clusters > 0x0FFFFFF5 || le16(s + 22) != 0)
      return "not a FAT file system";
  } else if (root_slots == 0) {
    return "not a FAT file system";
  }
  out.base = base;
  out.end = base + total * sector_bytes;
  if (out.end > image_size) return "image truncated";
  if (out.end > limit) return "file system larger than its partition";
  uint64_t fat_bytes_needed = ((clusters + 2) * static_cast<uint64_t>(out.fat_bits) + 7) / 8;
  if (fat_sectors * sector_bytes < fat_bytes_needed) return "FAT shorter than the volume";

  uint64_t active = 0;
  if (out.fat_bits == 32 && (le16(s + 40) & 0x80) != 0) {
    // Mirroring off: one FAT is the live one.
    active = le16(s + 40) & 0x0F;
    if (active >= fats) return "not a FAT file system";
  }

  out.cluster_bytes = static_cast<uint32_t>(sector_bytes * s[13]);
  out.cluster_count = static_cast<uint32_t>(clusters);
  out.fat_offset = base + (reserved + active * fat_sectors) * sector_bytes;
  out.root_offset = base + (reserved + fats * fat_sectors) * sector_bytes;
  out.root_slots = static_cast<uint32_t>(root_slots);
  out.data_offset = base + first_data * sector_bytes;
  if (out.fat_bits == 32) {
    out.root_cluster = le32(s + 44) & 0x0FFFFFFF;
    if (out.root_cluster < 2 || out.root_cluster - 2 >= out.cluster_count)
      return "root directory out of range";
  }
  return nullptr;
}

class FatDirectory : public Directory {
 public:
  FatDirectory(uint32_t first_cluster, uint64_t owner)
      : first_cluster(first_cluster), owner(owner) {}
  const uint32_t first_cluster;  // 0 for the fixed root of FAT12 and FAT16
  const uint64_t owner;          // who may hold its clusters
};

class FatVolume : public Volume {
 public:
  FatVolume(std::unique_ptr<ImageFile> file, const Layout &layout)
      : file_(std::move(file)),
        layout_(layout),
        fat_([file = file_.get()](uint64_t at, uint8_t *out,
                                  size_t count) { return file->read(at, out, count); },
             layout.fat_bits, layout.fat_offset, uint64_t{layout.cluster_count} + 2),
        wanted_(uint64_t{layout.cluster_count} + 2) {}

  uint64_t file_system_offset() const override { return layout_.base; }

  std::shared_ptr<Directory> root() override {
    return std::make_shared<FatDirectory>(layout_.fat_bits == 32 ? layout_.root_cluster : 0,
                                          kRootOwner);
  }

  uint16_t list(Directory &dir, Listing &out) override {
    out.entries.clear();
    out.storage.clear();
    out.long_names.clear();
    auto &fat_dir = static_cast<FatDirectory &>(dir);
    bool is_root = fat_dir.owner == kRootOwner;
    if (fat_dir.first_cluster == 0) {
      const size_t bytes = size_t{layout_.root_slots} * kSlotSize;
      const uint8_t *slots = file_->view(layout_.root_offset, bytes, bytes);
      if (slots == nullptr) return DOS_READ_FAULT;
      uint32_t index = 0;
      add_entries(slots, layout_.root_slots, true, index, out);
      if (long_names_) judge_long_names(out);
      give_back_room(out);
      return DOS_OK;
    }
    return list_chain(fat_dir, is_root, out);
  }

  uint16_t open(Directory &parent, const Listing &, const Entry &entry, Opened &out) override {
    auto &fat_parent = static_cast<FatDirectory &>(parent);
    if ((entry.attributes & DIRECTORY) == 0 || (entry.attributes & VOLUME) != 0)
      return DOS_PATH_NOT_FOUND;
    uint32_t cluster = static_cast<uint32_t>(entry.locator);
    uint64_t slot = entry.locator >> 32;
    // Cluster 0 would be the root again: a subdirectory that points there is damage.
    if (!in_range(cluster)) return DOS_READ_FAULT;
    auto dir = std::make_shared<FatDirectory>(
        cluster, static_cast<uint64_t>(fat_parent.first_cluster) << 16 | slot);
    // A directory that cannot be read cannot be entered either, as a folder that may not be
    // read cannot be opened; what was read serves the first listing.
    if (uint16_t error = list_chain(*dir, false, out.listing); error != DOS_OK) return error;
    out.listed = true;
    out.dir = std::move(dir);
    return DOS_OK;
  }

 private:
  bool in_range(uint32_t cluster) const {
    return cluster >= 2 && cluster - 2 < layout_.cluster_count;
  }

  // Marks CLUSTER as read by the directory OWNER in this listing. False when another directory
  // already holds it (crossed chains) or this listing has read it before (a loop).
  bool claim(uint32_t cluster, uint64_t owner) {
    auto [it, fresh] = owners_.try_emplace(cluster, Claim{owner, listing_});
    if (fresh) return true;
    if (it->second.owner != owner || it->second.listing == listing_) return false;
    it->second.listing = listing_;
    return true;
  }

  uint16_t list_chain(const FatDirectory &dir, bool is_root, Listing &out) {
    uint16_t result = read_chain(dir, is_root, out);
    if (long_names_) judge_long_names(out);
    give_back_room(out);
    return result;
  }

  // Room was made for a slot of every kind; a directory of many free or long-name slots gives
  // back what its entries left unused, so that a listing kept costs about what it holds.
  static void give_back_room(Listing &out) {
    if (out.entries.capacity() - out.entries.size() > kMostSpareEntries)
      out.entries.shrink_to_fit();
  }

  uint16_t read_chain(const FatDirectory &dir, bool is_root, Listing &out) {
    listing_++;
    wanted_.drop(dir.first_cluster);
    const uint32_t per_cluster = layout_.cluster_bytes / kSlotSize;
    const uint32_t longest_run = std::max<uint32_t>(1, kLongestRead / layout_.cluster_bytes);
    uint32_t index = 0;
    uint32_t cluster = dir.first_cluster;
    if (!in_range(cluster)) return DOS_READ_FAULT;
    for (;;) {
      // A run of adjacent clusters is one read.
      uint32_t start = cluster, run = 0, next;
      for (;;) {
        if (!claim(cluster, dir.owner)) return DOS_READ_FAULT;
        run++;
        if (!fat_.entry(cluster, next)) return DOS_READ_FAULT;
        if (next != cluster + 1 || !in_range(next) || run == longest_run) break;
        cluster = next;
      }
      if (index + static_cast<uint64_t>(run) * per_cluster > kMostDirectorySlots)
        return DOS_READ_FAULT;
      uint64_t at = layout_.data_offset + static_cast<uint64_t>(start - 2) * layout_.cluster_bytes;
      // The chain's next run, or a directory a listing has named and the walk has not read,
      // not far behind this run is read with it.
      uint32_t reach = run;
      if (next != FatTable::kEndOfChain && next > start && next - start < longest_run)
        reach = next - start + 1;
      reach = std::max(reach, wanted_.last_within(start, longest_run));
      const uint8_t *slots = file_->view(at, static_cast<size_t>(run) * layout_.cluster_bytes,
                                         static_cast<size_t>(reach) * layout_.cluster_bytes);
      if (slots == nullptr) return DOS_READ_FAULT;
      // What follows a 00h slot is never looked at, the rest of the chain included.
      if (!add_entries(slots, run * per_cluster, is_root, index, out)) return DOS_OK;
      if (next == FatTable::kEndOfChain) return DOS_OK;
      if (!in_range(next)) return DOS_READ_FAULT;
      cluster = next;
    }
  }

  // Adds the entries of COUNT slots at SLOTS; INDEX counts the directory's slots. False once a
  // 00h slot has ended the directory.
  bool add_entries(const uint8_t *slots, uint32_t count, bool is_root, uint32_t &index,
                   Listing &out) {
    reserve_entries(count, out.entries);
    // Room for an entry of every slot is made at once, and what the slots did not fill goes
    // at the end: the vector's own end then stays out of the loop, where each entry's bytes
    // would send it to memory and back.
    const size_t before = out.entries.size();
    out.entries.resize(before + count);
    Entry *const made = out.entries.data() + before;
    size_t n = 0;
    // The count and whether a long-name run is open are kept in locals and handed back at the
    // end, for the same reason.
    const uint32_t first = index;
    bool open = index != 0 && run_.open;
    const uint32_t high_mask = layout_.fat_bits == 32 ? 0x0FFF : 0;
    uint32_t i = 0;
    for (; i < count; i++) {
#if defined(__SSE2__)
      // Most slots: an 8.3 entry with no long-name run before it, no label, no case flags,
      // and none of the bytes shown otherwise in its name. Judged from one load and made at
      // once, as the way below would make it, in a loop of their own that keeps its counts in
      // registers.
      if (!open) {
        for (; i < count; i++) {
          const uint8_t *s = slots + i * kSlotSize;
          unsigned kept;
          if (!plain_name(s, kept) || s[0] == 0xE5 || s[0] == 0x05 || (s[11] & VOLUME) != 0 ||
              (s[12] & 0x18) != 0)
            break;
          uint32_t cluster = make_entry(s, first + i, high_mask, made[n]);
          copy_plain_name(s, kept, made[n].name);
          n++;
          // A subdirectory is read soon; "." and ".." are read already.
          if ((s[11] & DIRECTORY) != 0 && s[0] != '.') wanted_.add(cluster);
        }
        if (i == count) break;
      }
#endif
      const uint8_t *s = slots + i * kSlotSize;
      uint8_t attributes = s[11];
      if (s[0] == 0x00) break;
      if (s[0] == 0xE5) {
        open = false;
        continue;
      }
      if (attributes == 0x0F) {  // a long-name slot: DOS passes over it
        open = add_long_slot(s, open);
        continue;
      }
      bool label = (attributes & VOLUME) != 0;
      bool named = open && run_.next == 0 && !label && run_.checksum == short_checksum(s);
      open = false;
      // Only the root holds the label; a label slot anywhere else is not an entry DOS shows.
      if (label && !is_root) continue;
      // Made in place, in room made (and cleared) above; a name that is refused writes nothing.
      Entry &e = made[n];
      if (!make_name(s, label, e.name)) continue;
      if (!label) add_long_name(s, named, e.name, before + n, out);
      uint32_t cluster = make_entry(s, first + i, high_mask, e);
      n++;
      if ((attributes & DIRECTORY) != 0 && s[0] != '.') wanted_.add(cluster);
    }
    out.entries.resize(before + n);
    run_.open = open;
    index = first + i;
    return i == count;
  }

  // Everything of the entry E of slot S but its name; INDEX is the slot's in its directory.
  // Returns the cluster the slot names.
  static uint32_t make_entry(const uint8_t *s, uint32_t index, uint32_t high_mask, Entry &e) {
    e.attributes = s[11];
    e.time = le16(s + 22);
    e.date = le16(s + 24);
    e.size = le32(s + 28);
    uint32_t cluster = le16(s + 26) | (le16(s + 20) & high_mask) << 16;
    e.locator = cluster | static_cast<uint64_t>(index) << 32;
    return cluster;
  }

  // Room in ENTRIES for COUNT more, one for each slot read, so that no entry is copied twice
  // as the vector grows; at least double the room when it must grow, as the vector itself would.
  static void reserve_entries(uint32_t count, std::vector<Entry> &entries) {
    size_t needed = entries.size() + count;
    if (needed > entries.capacity()) entries.reserve(std::max(needed, 2 * entries.capacity()));
  }

  // A run of long-name slots as Windows reads it: the slot with the last mark first, then each
  // order down to 1, every one with the same checksum, directly before the 8.3 entry whose name
  // gives that checksum. Anything else breaks the run, and the 8.3 name stands.
  // OPEN: whether a run is open before S; returns whether it is after.
  bool add_long_slot(const uint8_t *s, bool open) {
    uint8_t order = s[0] & 0x1F;
    if ((s[0] & 0x40) != 0) {
      open = order != 0 && order <= kLongestRun;
      run_.slots = order;
      run_.checksum = s[13];
    } else if (!open || order == 0 || order != run_.next || s[13] != run_.checksum) {
      // Order 0 is no slot's: after slot 1 the run waits for its 8.3 entry.
      open = false;
    }
    if (!open) return false;
    // Thirteen UCS-2 characters a slot, in three pieces around the attribute and cluster fields.
    uint16_t *units = run_.units + (order - 1) * 13;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(units, s + 1, 10);
    std::memcpy(units + 5, s + 14, 12);
    std::memcpy(units + 11, s + 28, 4);
#else
    static const uint8_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int k = 0; k < 13; k++) units[k] = le16(s + places[k]);
#endif
    run_.next = static_cast<uint8_t>(order - 1);
    return true;
  }

  static uint8_t short_checksum(const uint8_t *s) {
    uint8_t sum = 0;
    for (int k = 0; k < 11; k++) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + s[k]);
    return sum;
  }

  // Records the long name of the entry just made, the listing's AT: the run's characters in
  // UTF-8 when NAMED, else the 8.3 name in the small letters its case flags ask for, when they ask
  // for any.
  void add_long_name(const uint8_t *s, bool named, const char *dos_name, size_t at, Listing &out) {
    if (!named && (s[12] & 0x18) == 0) return;  // most entries: neither
    std::string &text = scratch_;
    text.clear();
    if (named && !decode_run(text)) text.clear();
    if (text.empty() && (s[12] & 0x18) != 0) {
      // Windows NT and later keep an all-small name or extension as flags in the 8.3 entry.
      std::string cased;
      bool after_dot = false;
      for (const char *p = dos_name; *p != 0; p++) {
        char c = *p;
        if (c == '.') after_dot = true;
        bool lower = (s[12] & (after_dot ? 0x10 : 0x08)) != 0;
        cased += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
      }
      if (cased != dos_name) cp437_text_to_utf8(cased, text);
    }
    if (text.empty()) return;
    // Those before it without a long name get 0.
    out.long_names.resize(at, 0);
    out.long_names.push_back(static_cast<uint32_t>(out.storage.size() + 1));
    out.storage.append(text.data(), text.size() + 1);
  }

  // The run's name in UTF-8, up to its first zero. False for a name no path can hold: empty,
  // "." or "..", or with a control character, a slash or a backslash in it.
  bool decode_run(std::string &text) const {
    const uint16_t *units = run_.units;
    size_t count = static_cast<size_t>(run_.slots) * 13;
    // At most three bytes a unit: a pair of units makes four.
    char bytes[kLongestRun * 13 * 3];
    size_t n = 0;
    for (size_t k = 0; k < count; k++) {
#if defined(__SSE2__)
      // Eight units of printable ASCII (most of most names) at once, as eight bytes. Signed
      // compares: units from 8000h up are below 20h here.
      while (k + 8 <= count) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + k));
        __m128i plain = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('/')),
                                                      _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))),
                                         _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x1F)),
                                                       _mm_cmplt_epi16(v, _mm_set1_epi16(0x7F))));
        if (_mm_movemask_epi8(plain) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + n), _mm_packus_epi16(v, v));
        n += 8;
        k += 8;
      }
      if (k == count) break;
#endif
      uint32_t c = units[k];
      // Printable ASCII, most of most names: one byte, after one test for the two separators.
      if (c - 0x20 < 0x5F && c != '/' && c != '\\') {
        bytes[n++] = static_cast<char>(c);
        continue;
      }
      if (c == 0) break;
      if (c < 0x20 || c == '/' || c == '\\') return false;
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < count && units[k + 1] >= 0xDC00 &&
          units[k + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++k] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // half a pair stands for no character
      }
      if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
      } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | c >> 6);
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | c >> 12);
        bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        bytes[n++] = static_cast<char>(0xF0 | c >> 18);
        bytes[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    text.append(bytes, n);
    // Told by length and bytes: a compare with each of the two texts was a call for every name.
    const size_t length = text.size();
    if (length == 0) return false;
    return !(text[0] == '.' && (length == 1 || (length == 2 && text[1] == '.')));
  }

#if defined(__SSE2__)
  // Whether the 11 name bytes of slot S hold none of the bytes that are shown otherwise and
  // not only blanks: such a name is copied whole. KEPT gets a bit for each byte that is no
  // blank. The slot's 32 bytes hold the 16 loaded.
  static bool plain_name(const uint8_t *s, unsigned &kept) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    __m128i odd = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    kept = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    return (_mm_movemask_epi8(odd) & 0x7FF) == 0 && (kept & 0xFF) != 0;
  }
#endif

  // The name of a slot plain_name took (only SSE2 builds take any): the base copied as 8
  // bytes, the blanks that pad each part found from KEPT.
  static void copy_plain_name(const uint8_t *s, unsigned kept, char *name) {
    int base_len = 32 - __builtin_clz(kept & 0xFF);
    std::memcpy(name, s, 8);
    char *end = name + base_len;
    if ((kept & 0x700) != 0) {
      // The dot and the three bytes of the extension as one store; the end goes behind the
      // last that is no blank.
      // (SSE2 means x86: little-endian, so the byte before the extension is the lowest.)
      static const uint8_t ext_length[8] = {0, 1, 2, 2, 3, 3, 3, 3};
      uint32_t dot_ext;
      std::memcpy(&dot_ext, s + 7, 4);
      dot_ext = (dot_ext & ~uint32_t{0xFF}) | '.';
      std::memcpy(end, &dot_ext, 4);
      end += 1 + ext_length[kept >> 8 & 7];
    }
    *end = 0;
  }

  // The 8.3 name of slot S: blanks that pad each part dropped, a dot only before an extension,
  // a 05h first byte read as E5h. False for a label of blanks only.
  static bool make_name(const uint8_t *s, bool label, char *name) {
#if defined(__SSE2__)
    // Most names hold none of the bytes that are shown otherwise: judged at once and copied
    // whole.
    unsigned kept;
    if (!label && s[0] != 0x05 && plain_name(s, kept)) {
      copy_plain_name(s, kept, name);
      return true;
    }
#endif
    int base_len = 8, ext_len = 3;
    while (base_len > 0 && s[base_len - 1] == ' ') base_len--;
    while (ext_len > 0 && s[8 + ext_len - 1] == ' ') ext_len--;
    bool dot_entry = ext_len == 0 && ((base_len == 1 && s[0] == '.') ||
                                      (base_len == 2 && s[0] == '.' && s[1] == '.'));
    if (label && base_len == 0 && ext_len == 0) return false;
    // Bytes no stored name may hold, and that would change what a path made of it means (a
    // separator, a dot, the end of the text), show as '_'; so does the blank of a name of
    // blanks. Without this a damaged entry could lead the walk back up the tree. One table
    // look-up a byte: this runs for every entry of every directory.
    const uint8_t *shown = label || dot_entry ? kSameByte : kNameByte;
    int n = 0;
    for (int i = 0; i < base_len; i++) name[n++] = static_cast<char>(shown[s[i]]);
    if (base_len == 0 && !label && !dot_entry) name[n++] = '_';
    if (s[0] == 0x05) name[0] = static_cast<char>(0xE5);
    if (ext_len > 0) {
      name[n++] = '.';
      for (int i = 0; i < ext_len; i++) name[n++] = static_cast<char>(shown[s[8 + i]]);
    }
    name[n] = 0;
    return true;
  }

  struct Claim {
    uint64_t owner;
    uint64_t listing;
  };

  std::unique_ptr<ImageFile> file_;
  Layout layout_;
  FatTable fat_;
  WantedClusters wanted_;
  std::unordered_map<uint32_t, Claim> owners_;
  uint64_t listing_ = 0;
  // The long-name run being read; a name has at most 20 slots (255 characters).
  static constexpr uint8_t kLongestRun = 20;
  struct LongRun {
    bool open = false;
    uint8_t slots = 0;
    uint8_t next = 0;  // the order the next slot must carry; 0 once slot 1 has been read
    uint8_t checksum = 0;
    uint16_t units[kLongestRun * 13] = {};
  } run_;
  std::string scratch_;
  const bool long_names_ = long_names_wanted();  // whether the long-name searches will ask
};

// The image at PATH opened and sized: a regular file or a block device. Null, and WHY set,
// when it cannot be read as one.
std::unique_ptr<ImageFile> open_image_file(const std::string &path, std::string &why) {
  int fd;
  uint64_t size;
  if (!open_image_fd(path, fd, size, why)) return nullptr;
  return std::make_unique<ImageFile>(fd, size);
}

// Where the file system PARTITION asks for lies in FILE: its boot sector into BOOT, its first
// byte BASE and the end of the space it may take LIMIT. Null, or why there is none.
std::string locate_file_system(const ImageFile &file, int partition, uint8_t *boot, uint64_t &base,
                               uint64_t &limit) {
  uint8_t first[512];
  if (file.size == 0) return "not a FAT file system";
  if (!file.read_sector(0, first)) return "read error";
  base = 0;
  limit = file.size;
  const bool bare = has_fat_parameter_block(first);
  if (bare && partition == 0) {
    std::memcpy(boot, first, sizeof first);
    return std::string();
  }
  // A boot sector may carry a table too (one partition from sector 0, for systems that want
  // one); asked for a partition, that table is read like any other.
  if (!is_partition_table(first))
    return bare ? "no partition table: one bare file system, to be named without @N"
                : "not a FAT file system";
  Partition chosen;
  std::string why;
  auto read = [&](uint64_t sector, uint8_t *out) { return file.read_sector(sector, out); };
  if (!choose_partition(first, partition, read, chosen, why)) return why;
  base = chosen.first_sector * 512;
  limit = base + chosen.sectors * 512;
  if (!file.read_sector(chosen.first_sector, boot)) return "image truncated";
  if (!has_fat_parameter_block(boot))
    return "partition " + std::to_string(chosen.number) + " is not a FAT file system";
  return std::string();
}

// The FAT file system PARTITION asks for in FILE, as a volume; null and WHY set when there is
// none that can be read.
std::unique_ptr<Volume> open_fat_file(std::unique_ptr<ImageFile> file, int partition,
                                      std::string &why) {
  uint8_t boot[512];
  uint64_t base = 0, limit = 0;
  why = locate_file_system(*file, partition, boot, base, limit);
  if (!why.empty()) return nullptr;
  Layout layout;
  if (const char *reason = read_layout(boot, base, limit, file->size, layout)) {
    why = reason;
    return nullptr;
  }
  auto volume = std::make_unique<FatVolume>(std::move(file), layout);
  // A root that cannot be read leaves nothing to walk: the drive is refused now.
  Listing root_listing;
  std::shared_ptr<Directory> root = volume->root();
  if (volume->list(*root, root_listing) != DOS_OK) {
    why = "root directory damaged";
    return nullptr;
  }
  return volume;
}

}  // namespace

std::unique_ptr<Volume> open_fat_image(const std::string &path, int partition, std::string &why) {
  std::unique_ptr<ImageFile> file = open_image_file(path, why);
  if (!file) return nullptr;
  return open_fat_file(std::move(file), partition, why);
}

std::unique_ptr<Volume> open_fat_image(int fd, uint64_t size, int partition, std::string &why) {
  return open_fat_file(std::make_unique<ImageFile>(fd, size), partition, why);
}

}  // namespace host
