// CD-ROM images (ISO 9660) as volumes, shown as DOS shows a CD-ROM drive: the primary volume
// descriptor's tree, names without their version, files ARCHIVE, the hidden flag HIDDEN, the
// volume identifier as the label. Every value comes from the image and is doubted: records are
// checked against their directory, extents against the image, and a directory extent is held
// by one directory record only, so damage can never make the walk loop.
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/host/names/text.h"
#include "platform/host/volumes/image_file.h"
#include "platform/host/volumes/iso_image.h"
#include "platform/host/volumes/volume.h"

namespace host {
namespace {

constexpr uint64_t kDescriptorStart = 16 * 2048;
// Volume descriptors looked at before the set is taken as unterminated.
constexpr int kMostDescriptors = 64;
// No real directory comes near this; a length beyond it is damage, and a listing of it would
// take memory without bound.
constexpr uint32_t kLongestDirectory = 16 * 1024 * 1024;
constexpr size_t kLongestRead = 64 * 1024;
// Sibling directories that follow one another on the disc are read in one go, up to this many
// bytes, for this many levels of a walk.
constexpr size_t kLongestRun = 256 * 1024;
constexpr size_t kRunLevels = 8;
constexpr size_t kRecordHead = 33;  // the fixed part of a directory record
// Bytes readable behind a directory's last one in the buffers it is parsed from: a record's
// name length is read before the record is known to fit, and a name of up to 16 bytes is
// looked at 16 bytes at once, so up to a record head and 16 bytes lie beyond.
constexpr size_t kSpare = 64;

// Bytes that may not stand in a DOS name, or would change what a path made of it means.
struct ForbiddenBytes {
  bool is[256];
  constexpr ForbiddenBytes() : is() {
    for (int c = 0; c < 256; c++) is[c] = c < 0x20 || c == 0x7F;
    for (const char *p = " \"*+,/:;<=>?[\\]|"; *p != 0; p++) is[static_cast<uint8_t>(*p)] = true;
  }
};
constexpr ForbiddenBytes kForbidden;

bool forbidden_in_name(uint8_t c) { return kForbidden.is[c]; }

// What each byte of an ISO name becomes in its DOS name: upper-cased, '_' for a dot inside a
// part or a byte a DOS name cannot hold.
struct DosBytes {
  char of[256];
  constexpr DosBytes() : of() {
    for (int c = 0; c < 256; c++)
      of[c] = c == '.' || kForbidden.is[c] ? '_' : c >= 'a' && c <= 'z' ? char(c - 0x20) : char(c);
  }
};
constexpr DosBytes kDosByte;

// The DTA date and time of a directory record's recording time (7 bytes: years since 1900,
// month, day, hour, minute, second, GMT offset). The time as recorded, its offset ignored, as
// the CD-ROM extensions give it; a date DOS cannot hold is 0.
void dos_date_time(const uint8_t *t, uint16_t &date, uint16_t &time) {
  date = time = 0;
  unsigned year = 1900u + t[0], month = t[1], day = t[2];
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return;
  date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  unsigned hour = t[3], minute = t[4], second = t[5];
  if (hour < 24 && minute < 60 && second < 60)
    time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// A directory: its extent in the image, and the extents of its parents, which no record below
// may lead back to.
class IsoDirectory : public Directory {
 public:
  uint32_t extent = 0;  // in logical blocks
  uint32_t length = 0;  // in bytes
  std::vector<uint32_t> above;
  // The same directory in the Joliet tree, when the image has one and it was found; and the
  // Joliet directories of its subdirectories, by their extent, as its listing found them.
  uint32_t joliet_extent = 0, joliet_length = 0;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> joliet_children;
  uint32_t subdirectories = 0;  // records of directories its listing found, "." and ".." aside
};

// One record of a Joliet directory: where its data lies, and its name in UTF-8 and as a key
// that an ISO name made from it begins with.
struct JolietRecord {
  uint32_t extent = 0, size = 0;
  bool is_dir = false;
  // In the text of the directory's Joliet names: where each begins and its length, then the
  // same as views once the directory is read.
  uint32_t name_at = 0, name_length = 0, key_at = 0, key_length = 0;
  std::string_view name, key;
  // The length of the part of KEY an ISO name's part before its last dot is compared with: a
  // file's key up to its last dot, a directory's whole.
  size_t stem_length = 0;
  // The stem's first 8 bytes, the first one highest, zeros past its end: keys hold no zero
  // byte, so heads order as the stems they begin do, and most stems differ within them.
  uint64_t head = 0;
  std::string_view stem() const { return std::string_view(key.data(), stem_length); }
};

// The key byte of each ASCII character: letters and digits in capitals, dots as they are, any
// other '_'.
struct JolietKeys {
  char of[128];
  constexpr JolietKeys() : of() {
    for (int c = 0; c < 128; c++)
      of[c] = c >= '0' && c <= '9'   ? char(c)
              : c >= 'A' && c <= 'Z' ? char(c)
              : c >= 'a' && c <= 'z' ? char(c - 0x20)
              : c == '.'             ? '.'
                                     : '_';
  }
};
constexpr JolietKeys kJolietKey;

// The UTF-8 of a Joliet name (UCS-2, big-endian, its version dropped) and its key: ASCII
// letters and digits in capitals, dots as they are, any other character '_'. Both are written
// into TEXTS from USED on, which has room for twice LENGTH bytes: the name first, its key
// after the most bytes of UTF-8 the name could take (three a unit); USED is moved past the key.
void joliet_name(const uint8_t *bytes, size_t length, bool is_dir, char *texts, size_t &used,
                 JolietRecord &j) {
  char *const text = texts + used;
  char *const keyed = text + length / 2 * 3;
  size_t n = 0, k = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
#if defined(__SSE2__)
    // Most names are ASCII: eight units at once while all eight are.
    if (i + 16 <= length) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
      const __m128i unit = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
      __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(unit, _mm_setzero_si128()),
                                    _mm_cmplt_epi16(unit, _mm_set1_epi16(0x7F)));
      if (!is_dir) ascii = _mm_andnot_si128(_mm_cmpeq_epi16(unit, _mm_set1_epi16(';')), ascii);
      if (_mm_movemask_epi8(ascii) == 0xFFFF) {
        const __m128i c = _mm_packus_epi16(unit, unit);
        auto within = [&](char low, char high) {
          return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                               _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
        };
        const __m128i lower = within('a', 'z');
        const __m128i kept =
            _mm_or_si128(_mm_or_si128(lower, within('A', 'Z')),
                         _mm_or_si128(within('0', '9'), _mm_cmpeq_epi8(c, _mm_set1_epi8('.'))));
        const __m128i key = _mm_or_si128(
            _mm_and_si128(_mm_sub_epi8(c, _mm_and_si128(lower, _mm_set1_epi8(0x20))), kept),
            _mm_andnot_si128(kept, _mm_set1_epi8('_')));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(text + n), c);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(keyed + k), key);
        n += 8;
        k += 8;
        i += 14;
        continue;
      }
    }
#endif
    // An ASCII unit's key is one look in a table.
    if (bytes[i] == 0 && bytes[i + 1] - 1u < 0x7Fu && (is_dir || bytes[i + 1] != ';')) {
      text[n++] = static_cast<char>(bytes[i + 1]);
      keyed[k++] = kJolietKey.of[bytes[i + 1]];
      continue;
    }
    uint32_t unit = static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (unit == 0 || (!is_dir && unit == ';')) break;
    uint32_t c = unit;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
      uint32_t low = static_cast<uint32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = '_';
    if (c < 0x80) {
      text[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text[n++] = static_cast<char>(0xC0 | c >> 6);
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text[n++] = static_cast<char>(0xE0 | c >> 12);
      text[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text[n++] = static_cast<char>(0xF0 | c >> 18);
      text[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    keyed[k++] = alnum      ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c)
                 : c == '.' ? '.'
                            : '_';
  }
  if (!is_dir && n > 0 && text[n - 1] == '.') n--;
  j.name_at = static_cast<uint32_t>(used);
  j.name_length = static_cast<uint32_t>(n);
  j.key_at = static_cast<uint32_t>(keyed - texts);
  j.key_length = static_cast<uint32_t>(k);
  used = j.key_at + k;
}

// The first 8 bytes of TEXT as a number, the first one highest, zeros past its end.
uint64_t head_of(std::string_view text) {
  uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min<size_t>(text.size(), sizeof head));
  return __builtin_bswap64(head);
}

// The same of the LENGTH bytes at TEXT, behind which 8 bytes are readable whatever LENGTH is.
uint64_t head_of_padded(const char *text, size_t length) {
  uint64_t head;
  std::memcpy(&head, text, sizeof head);
  if (length < sizeof head) head &= (uint64_t(1) << (8 * length)) - 1;
  return __builtin_bswap64(head);
}

// Whether the ISO name ISO (its version dropped) could have been made from the Joliet name
// whose key is KEY: it is KEY's beginning, case aside, a '_' standing for any character. A
// file's name and extension are each compared so, apart.
bool made_from(std::string_view iso, std::string_view key, bool is_dir) {
  // Most ISO names are their Joliet names in capitals: then each part is the other's
  // beginning.
  if (iso.size() == key.size()) {
    size_t i = 0;
    while (i < iso.size() &&
           (iso[i] >= 'a' && iso[i] <= 'z' ? static_cast<char>(iso[i] - 0x20) : iso[i]) == key[i])
      i++;
    if (i == iso.size()) return is_dir || !iso.empty();
  }
  if (!is_dir) {
    size_t iso_dot = iso.rfind('.'), key_dot = key.rfind('.');
    if ((iso_dot == std::string_view::npos) != (key_dot == std::string_view::npos)) {
      // A name of no extension is stored with a dot at its end ("README."), as is one whose
      // extension was left out.
      if (key_dot == std::string_view::npos && iso_dot + 1 == iso.size())
        return made_from(iso.substr(0, iso_dot), key, true);
      return false;
    }
    if (iso_dot != std::string_view::npos)
      return made_from(iso.substr(0, iso_dot), key.substr(0, key_dot), true) &&
             (iso_dot + 1 == iso.size() ||
              made_from(iso.substr(iso_dot + 1), key.substr(key_dot + 1), true));
  }
  // A part of nothing is made from nothing only: the stem of ".profile" is "", as its key's.
  if (iso.size() > key.size() || (iso.empty() && (!is_dir || !key.empty()))) return false;
  for (size_t i = 0; i < iso.size(); i++) {
    char c = iso[i] >= 'a' && iso[i] <= 'z' ? static_cast<char>(iso[i] - 0x20) : iso[i];
    if (c != key[i] && c != '_') return false;
  }
  return true;
}

// What a record's Rock Ridge entries say of where it belongs: a placeholder's link to the
// directory moved away from its place, or that the record's directory is such a one.
struct RockRidgeLinks {
  uint32_t child = 0;   // the extent of the moved directory
  uint32_t parent = 0;  // a moved directory's "..": the extent of the one it was moved from
  bool has_child = false, has_parent = false;
  bool relocated = false;
};

class IsoVolume : public Volume {
 public:
  IsoVolume(int fd, uint64_t size, uint32_t block, const uint8_t *root_record,
            const uint8_t *volume_id, const uint8_t *joliet_root)
      : fd_(fd), size_(size), block_(block), long_names_(long_names_wanted()) {
    root_extent_ = le32(root_record + 2);
    root_length_ = le32(root_record + 10);
    if (joliet_root != nullptr && long_names_) {
      joliet_extent_ = le32(joliet_root + 2);
      joliet_length_ = le32(joliet_root + 10);
    }
    make_label(volume_id);
  }
  IsoVolume(const IsoVolume &) = delete;
  IsoVolume &operator=(const IsoVolume &) = delete;
  ~IsoVolume() override { close(fd_); }

  std::shared_ptr<Directory> root() override {
    auto dir = std::make_shared<IsoDirectory>();
    dir->extent = root_extent_;
    dir->length = root_length_;
    dir->joliet_extent = joliet_extent_;
    dir->joliet_length = joliet_length_;
    return dir;
  }

  uint16_t list(Directory &dir, Listing &out) override {
    out.entries.clear();
    out.storage.clear();
    // A volume only ever sees its own directories.
    auto *iso_dir = static_cast<IsoDirectory *>(&dir);
    bool is_root = iso_dir->above.empty();
    // The root was read when the volume was opened: that listing serves its first one.
    if (is_root && kept_root_) {
      std::swap(out, kept_root_->listing);
      iso_dir->joliet_children = std::move(kept_root_->dir.joliet_children);
      iso_dir->subdirectories = kept_root_->dir.subdirectories;
      kept_root_.reset();
      return DOS_OK;
    }
    if (is_root && label_[0] != 0) {
      Entry e;
      std::memcpy(e.name, label_, sizeof e.name);
      e.attributes = VOLUME;
      out.entries.push_back(e);
    }
    return read_records(*iso_dir, is_root, out);
  }

  uint16_t open(Directory &parent, const Listing &, const Entry &entry, Opened &out) override {
    auto *iso_parent = static_cast<IsoDirectory *>(&parent);
    if ((entry.attributes & DIRECTORY) == 0 || (entry.attributes & VOLUME) != 0)
      return DOS_PATH_NOT_FOUND;
    uint32_t extent = static_cast<uint32_t>(entry.locator);
    uint32_t record = static_cast<uint32_t>(entry.locator >> 32);
    // A record that leads back to the directory itself or one above it is a loop.
    if (extent == iso_parent->extent ||
        std::find(iso_parent->above.begin(), iso_parent->above.end(), extent) !=
            iso_parent->above.end())
      return DOS_READ_FAULT;
    // Two records leading to one directory would let the tree grow without end.
    uint64_t owner = static_cast<uint64_t>(iso_parent->extent) << 32 | record;
    auto [it, fresh] = owners_.try_emplace(extent, owner);
    if (!fresh && it->second != owner) return DOS_READ_FAULT;
    auto dir = std::make_shared<IsoDirectory>();
    dir->extent = extent;
    dir->length = entry.size;
    dir->above = iso_parent->above;
    dir->above.push_back(iso_parent->extent);
    if (auto j = iso_parent->joliet_children.find(extent); j != iso_parent->joliet_children.end()) {
      dir->joliet_extent = j->second.first;
      dir->joliet_length = j->second.second;
    }
    // A directory that cannot be read cannot be entered either; what was read serves the first
    // listing.
    const size_t level = iso_parent->above.size();
    const uint8_t *held = level < runs_.size()
                              ? from_run(runs_[level], iso_parent->extent, extent, entry.size)
                              : nullptr;
    if (uint16_t error = read_records(*dir, false, out.listing, held); error != DOS_OK)
      return error;
    out.listed = true;
    out.dir = std::move(dir);
    return DOS_OK;
  }

  // Whether the root can be listed at all; a drive whose root cannot be read is refused.
  bool root_readable() {
    auto kept = std::make_unique<KeptRoot>();
    kept->dir.extent = root_extent_;
    kept->dir.length = root_length_;
    kept->dir.joliet_extent = joliet_extent_;
    kept->dir.joliet_length = joliet_length_;
    if (list(kept->dir, kept->listing) != DOS_OK) return false;
    kept_root_ = std::move(kept);
    return true;
  }

  // A search has begun in DIR: the walk may enter its subdirectories next, one after another.
  // Where they are is noted (once a directory; the walk searches each twice), for open.
  void read_ahead(Directory &dir, const Listing &listing) override {
    auto &iso_dir = static_cast<IsoDirectory &>(dir);
    const size_t level = iso_dir.above.size();
    // A run of one is read as any directory is.
    if (level >= kRunLevels || iso_dir.subdirectories < 2) return;
    if (runs_.size() <= level) runs_.resize(level + 1);
    Run &run = runs_[level];
    if (run.owner == iso_dir.extent) return;
    run.owner = iso_dir.extent;
    run.taken = false;
    run.planned.clear();
    run.length = 0;
    for (const Entry &e : listing.entries)
      // Not "." or "..": no other DOS name begins with a dot.
      if ((e.attributes & (DIRECTORY | VOLUME)) == DIRECTORY && e.name[0] != '.')
        run.planned.push_back(
            {static_cast<uint64_t>(static_cast<uint32_t>(e.locator)) * block_, e.size});
    std::sort(run.planned.begin(), run.planned.end());
  }

 private:
  bool fits(uint32_t extent, uint32_t length) const {
    uint64_t start = static_cast<uint64_t>(extent) * block_;
    return length <= kLongestDirectory && start <= size_ && length <= size_ - start;
  }

  // The subdirectories of one directory where read_ahead found them, and the bytes of the one
  // run of them that was read: the directories around the first one opened that follow one
  // another on the disc (mastering tools write a directory's subdirectories together).
  struct Run {
    uint32_t owner = ~0u;  // the extent of the directory whose subdirectories these are
    std::vector<std::pair<uint64_t, uint32_t>> planned;  // where each lies and its length, sorted
    bool taken = false;                                  // whether the run was read
    uint64_t at = 0;                                     // where the bytes read lie in the image
    size_t length = 0;                                   // how many were read
    std::vector<uint8_t> bytes;                          // them, and kSpare more
  };

  // The LENGTH bytes of the directory at EXTENT, a subdirectory of OWNER's, from RUN: read
  // there with the run of its siblings that holds it when none was read yet, else held
  // since; null when the directory must be read on its own. One run a directory, so that no
  // byte is read twice however the walk goes.
  const uint8_t *from_run(Run &run, uint32_t owner, uint32_t extent, uint32_t length) {
    if (run.owner != owner) return nullptr;
    const uint64_t at = static_cast<uint64_t>(extent) * block_;
    if (at >= run.at && at - run.at <= run.length && length <= run.length - (at - run.at))
      return run.bytes.data() + (at - run.at);
    if (run.taken) return nullptr;
    run.taken = true;
    auto it = std::lower_bound(run.planned.begin(), run.planned.end(),
                               std::pair<uint64_t, uint32_t>(at, 0));
    if (it == run.planned.end() || it->first != at || it->second != length || !fits(extent, length))
      return nullptr;
    // Each one begins where the one before ends, or in the block its last bytes are in.
    auto follows = [&](const std::pair<uint64_t, uint32_t> &before,
                       const std::pair<uint64_t, uint32_t> &after) {
      uint64_t end = before.first + before.second;
      return after.first >= end && after.first - end < block_ && after.second > 0 &&
             after.first <= size_ && after.second <= size_ - after.first;
    };
    auto first = it, last = it;
    uint64_t bytes = length;
    while (first != run.planned.begin() && follows(first[-1], first[0]) &&
           first[0].first + bytes - first[-1].first <= kLongestRun) {
      bytes += first[0].first - first[-1].first;
      --first;
    }
    while (last + 1 != run.planned.end() && follows(last[0], last[1]) &&
           last[1].first + last[1].second - first->first <= kLongestRun) {
      ++last;
      bytes = last->first + last->second - first->first;
    }
    // A run of one is read as any directory is.
    if (first == last) return nullptr;
    if (run.bytes.size() < bytes + kSpare) run.bytes.resize(bytes + kSpare);
    if (!read_fully(fd_, first->first, run.bytes.data(), bytes)) return nullptr;
    run.at = first->first;
    run.length = bytes;
    return run.bytes.data() + (at - run.at);
  }

  // The records of DIR, in the order they stand. A record that does not fit the directory ends
  // it as damaged; a zero length byte means the rest of the block is padding.
  // The records of the Joliet directory at EXTENT, of LENGTH bytes; none when it cannot be
  // read, which costs the long names only.
  void read_joliet(uint32_t extent, uint32_t length, std::vector<JolietRecord> &out) {
    out.clear();
    if (length == 0 || !fits(extent, length)) return;
    // Kept from directory to directory: only grown, never cleared, as only bytes read are
    // looked at.
    std::vector<uint8_t> &bytes = joliet_bytes_;
    if (bytes.size() < length) bytes.resize(length);
    if (!read_fully(fd_, static_cast<uint64_t>(extent) * block_, bytes.data(), length)) return;
    // A name and its key take at most twice the bytes of the name; 16 more are readable behind
    // the last, for the compares that take 16 bytes at once. Only grown, as only what is
    // written is looked at.
    if (joliet_text_.size() < 2 * static_cast<size_t>(length) + 16)
      joliet_text_.resize(2 * static_cast<size_t>(length) + 16);
    char *const texts = joliet_text_.data();
    size_t used = 0;
    for (uint32_t at = 0; at < length;) {
      uint8_t size = bytes[at];
      uint32_t block_end = std::min<uint32_t>(length, (at / block_ + 1) * block_);
      if (size == 0) {
        at = block_end;
        continue;
      }
      if (size < kRecordHead + 1 || at + size > block_end) break;
      uint8_t name_length = bytes[at + 32];
      if (size < kRecordHead + name_length) break;
      const uint8_t *r = bytes.data() + at;
      at += size;
      if (name_length == 1 && (r[33] == 0 || r[33] == 1)) continue;
      JolietRecord &j = out.emplace_back();
      j.extent = le32(r + 2);
      j.size = le32(r + 10);
      j.is_dir = (r[25] & 0x02) != 0;
      joliet_name(r + kRecordHead, name_length, j.is_dir, texts, used, j);
    }
    // The text is whole now: it moves no more under the views.
    for (JolietRecord &j : out) {
      j.name = std::string_view(texts + j.name_at, j.name_length);
      j.key = std::string_view(texts + j.key_at, j.key_length);
      j.stem_length = j.is_dir ? j.key.size() : std::min(j.key.rfind('.'), j.key.size());
      j.head = head_of_padded(j.key.data(), j.stem_length);
    }
  }

  // Indexes the Joliet records just read (joliet_): files by where their data lies, so that a
  // record is matched without looking at every other one. By their stems when first needed.
  void index_joliet() {
    by_data_.clear();
    data_range_.valid = false;
    stems_made_[0] = stems_made_[1] = false;
    stem_cursor_[0] = stem_cursor_[1] = 0;
    const uint32_t records = static_cast<uint32_t>(joliet_.size());
    by_data_.resize(records);
    uint32_t files = 0;
    for (uint32_t i = 0; i < records; i++) {
      const JolietRecord &j = joliet_[i];
      if (!j.is_dir) by_data_[files++] = {static_cast<uint64_t>(j.extent) << 32 | j.size, i};
    }
    by_data_.resize(files);
    // Mastering tools mostly write files' data in the order they list them: what is in order
    // already is not sorted.
    if (!std::is_sorted(by_data_.begin(), by_data_.end()))
      std::sort(by_data_.begin(), by_data_.end());
  }

  // The Joliet files (or directories) just read in the order of their stems, made at the first
  // call for the directory: most files are found by where their data lies without them.
  const std::vector<uint32_t> &by_stem(bool is_dir) {
    std::vector<uint32_t> &order = by_stem_[is_dir];
    if (stems_made_[is_dir]) return order;
    stems_made_[is_dir] = true;
    const uint32_t records = static_cast<uint32_t>(joliet_.size());
    order.resize(records);
    uint32_t made = 0;
    for (uint32_t i = 0; i < records; i++)
      if (joliet_[i].is_dir == is_dir) order[made++] = i;
    order.resize(made);
    auto in_order = [&](uint32_t a, uint32_t b) {
      const JolietRecord &x = joliet_[a], &y = joliet_[b];
      if (x.head != y.head) return x.head < y.head;
      // Heads alike of stems of at most 8 bytes are the same stems.
      int order = x.stem_length <= 8 && y.stem_length <= 8 ? 0 : x.stem().compare(y.stem());
      return order != 0 ? order < 0 : a < b;
    };
    // Listed in the order of their names, they are mostly in this order already.
    if (!std::is_sorted(order.begin(), order.end(), in_order))
      std::sort(order.begin(), order.end(), in_order);
    return order;
  }

  // Whether the stem of J begins with PREFIX, whose head is PREFIX_HEAD.
  static bool stem_begins(const JolietRecord &j, std::string_view prefix, uint64_t prefix_head) {
    if (prefix.size() > j.stem_length) return false;
    if (prefix.empty()) return true;
    // Heads hold no zero byte within their stems: the first bytes of two heads tell.
    if (prefix.size() <= 8) {
      const unsigned drop = 64 - 8 * static_cast<unsigned>(prefix.size());
      return j.head >> drop == prefix_head >> drop;
    }
    return std::memcmp(j.key.data(), prefix.data(), prefix.size()) == 0;
  }

  // The Joliet record of the primary record R (named NAME, without version), among joliet_:
  // a file by where its data lies, a directory by the name its ISO name was made from; null
  // when there is not exactly one. NAME lies in its record, 16 bytes readable on whatever its
  // length (the directory buffers have the room).
  const JolietRecord *joliet_match(const uint8_t *r, std::string_view name, bool is_dir) {
    uint64_t data = static_cast<uint64_t>(le32(r + 2)) << 32 | le32(r + 10);
    if (!is_dir) {
      // Files share their data with the primary tree, empty ones maybe one place for all: where
      // several have it, the name decides among them. Such files come one after another, so
      // the last place looked up is kept.
      if (!data_range_.valid || data_range_.data != data) {
        auto [low, high] = std::equal_range(
            by_data_.begin(), by_data_.end(), std::pair<uint64_t, uint32_t>(data, 0),
            [](const auto &x, const auto &y) { return x.first < y.first; });
        data_range_ = {true, data, static_cast<size_t>(low - by_data_.begin()),
                       static_cast<size_t>(high - by_data_.begin())};
      }
      if (data_range_.high - data_range_.low == 1)
        return &joliet_[by_data_[data_range_.low].second];
      if (data_range_.low == data_range_.high) return nullptr;
    }
    // Every key NAME could have been made from begins with NAME's stem up to its first '_'
    // (which stands for any character), in capitals: those keys stand together in by_stem.
    std::string_view stem = name;
    char fixed[256];
    size_t fixed_length = 0;
    uint64_t prefix_head;
#if defined(__SSE2__)
    if (name.size() <= 16) {
      // One look finds the stem's end, its last dot, and its first '_'.
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name.data()));
      if (!is_dir) {
        const unsigned dots =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) &
            ((1u << name.size()) - 1);
        if (dots != 0) stem = name.substr(0, 31 - static_cast<size_t>(__builtin_clz(dots)));
      }
      const unsigned marks =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')))) &
          ((1u << stem.size()) - 1);
      fixed_length = marks != 0 ? static_cast<size_t>(__builtin_ctz(marks)) : stem.size();
      _mm_storeu_si128(reinterpret_cast<__m128i *>(fixed), capitals(bytes));
      prefix_head = head_of_padded(fixed, fixed_length);
    } else
#endif
    {
      if (!is_dir) stem = stem.substr(0, stem.rfind('.'));
      for (char c : stem) {
        if (c == '_') break;
        fixed[fixed_length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
      }
      prefix_head = head_of(std::string_view(fixed, fixed_length));
    }
    const std::string_view prefix(fixed, fixed_length);
    auto before = [&](uint32_t i) {
      const JolietRecord &j = joliet_[i];
      if (j.head != prefix_head) return j.head < prefix_head;
      // Alike heads of as many bytes, at most 8, are the same bytes.
      return (j.stem_length != prefix.size() || prefix.size() > 8) && j.stem() < prefix;
    };
    // The two trees mostly list a directory in the same order: where the last search of files
    // (or directories) ended is tried before a binary search.
    const std::vector<uint32_t> &stems = by_stem(is_dir);
    const size_t records = stems.size();
    size_t at = stem_cursor_[is_dir];
    if (at > records || (at > 0 && !before(stems[at - 1])) || (at < records && before(stems[at])))
      at = static_cast<size_t>(std::partition_point(stems.begin(), stems.end(), before) -
                               stems.begin());
    const JolietRecord *found = nullptr;
    int count = 0;
    for (; at < records; at++) {
      const JolietRecord &j = joliet_[stems[at]];
      if (!stem_begins(j, prefix, prefix_head)) break;
      if (!same_or_made_from(name, j.key, is_dir)) continue;
      if (!is_dir && (static_cast<uint64_t>(j.extent) << 32 | j.size) != data) continue;
      found = &j;
      count++;
    }
    stem_cursor_[is_dir] = at;
    return count == 1 ? found : nullptr;
  }

  // made_from(NAME, KEY, IS_DIR), NAME and KEY readable 16 bytes on: most names are their
  // key but for case, which one compare of 16 bytes tells.
  static bool same_or_made_from(std::string_view name, std::string_view key, bool is_dir) {
#if defined(__SSE2__)
    if (name.size() == key.size() && name.size() - 1 < 16) {
      const __m128i iso = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name.data()));
      const __m128i keyed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key.data()));
      const unsigned same =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(capitals(iso), keyed)));
      const unsigned in_name = (1u << name.size()) - 1;
      if ((same & in_name) == in_name) return true;
    }
#endif
    return made_from(name, key, is_dir);
  }

#if defined(__SSE2__)
  // BYTES with the ASCII small letters in capitals.
  static __m128i capitals(__m128i bytes) {
    const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
    return _mm_sub_epi8(bytes, _mm_and_si128(small, _mm_set1_epi8(0x20)));
  }
#endif

  // The DOS date and time of the record last seen. The records of a directory mostly share a
  // few recording times.
  struct Stamp {
    uint64_t recorded = ~uint64_t(0);  // its recording time's first 6 bytes
    uint16_t date = 0, time = 0;
    void take(const uint8_t *record) {
      uint64_t now;
      std::memcpy(&now, record + 18, sizeof now);
      now &= 0xFFFFFFFFFFFFu;  // the offset from GMT, the seventh byte, is not used
      if (now == recorded) return;
      dos_date_time(record + 18, date, time);
      recorded = now;
    }
  };

#if defined(__SSE2__)
  // What plain_records judged of the last plain record it met. A record of the same length,
  // name length and flags is known to hold its name and to be one plain_records takes; a name
  // of that record with its ';' and '.' at the same places is judged alike, but for its other
  // bytes.
  struct Shape {
    uint32_t record = ~0u;  // the record's length, its name's length and its flags
    unsigned in_name = 0;   // one bit for each byte of the name
    unsigned is_dir = 0;
    unsigned marks = ~0u;  // where ';' and '.' stand in the name
    unsigned inside = 0;   // the name's bytes before its version
    __m128i kept{};        // 0xFF for the DOS name's bytes, the rest zero
    __m128i attributes{};  // the entry's attributes in their byte, the rest zero
  };

  // The entries of the records from R on that are a file's or directory's only record, with a
  // plain 8.3 name (plain_name), up to STOP, the end of their block, each made whole in three
  // stores. Where it stops is returned: STOP, or a record (or padding) the general path takes.
  // R lies in BUFFER, whose first byte is OFFSET_OF_BUFFER bytes into the directory.
  // DIRECTORIES counts those of directories.
  static const uint8_t *plain_records(const uint8_t *r, const uint8_t *const stop,
                                      const uint8_t *buffer, uint32_t offset_of_buffer,
                                      Stamp &stamp, Shape &shape, std::vector<Entry> &entries,
                                      uint32_t &directories) {
    static_assert(offsetof(Entry, name) == 0 && offsetof(Entry, attributes) == 13 &&
                  offsetof(Entry, time) == 14 && offsetof(Entry, date) == 16 &&
                  offsetof(Entry, long_length) == 18 && offsetof(Entry, long_form) == 19 &&
                  offsetof(Entry, size) == 20 && offsetof(Entry, locator) == 24 &&
                  sizeof(Entry) == 32);
    // Room made a few entries at a time, what is left given back at the end: no room check of
    // the vector's per record.
    constexpr size_t kRoom = 16;
    size_t made = entries.size();
    entries.resize(made + kRoom);
    Entry *e = entries.data() + made, *room_end = e + kRoom;
    uint32_t more_directories = 0;
    Stamp now = stamp;
    Shape known = shape;
    const __m128i semicolon = _mm_set1_epi8(';'), dot = _mm_set1_epi8('.');
    // A record's place in the directory is its address less this.
    const uintptr_t origin = reinterpret_cast<uintptr_t>(buffer) - offset_of_buffer;
    while (r < stop) {
      const unsigned length = r[0], name_length = r[32], flags = r[25];
      const uint32_t record = length | name_length << 8 | flags << 16;
      if (record != known.record || length > static_cast<size_t>(stop - r)) {
        // A zero length byte (padding), a record that does not fit, and names of one byte
        // ("." and "..") or more than 16 are the general path's.
        if (length < kRecordHead + name_length || length > static_cast<size_t>(stop - r) ||
            name_length - 2 > 14)
          break;
        // Associated files and a file's records after the first are the general path's too.
        if ((flags & 0x84) != 0) break;
        known.record = ~0u;  // until its name is judged
        known.in_name = (1u << name_length) - 1;
        known.is_dir = (flags >> 1) & 1;
        const int attributes =
            ((flags & 0x02) != 0 ? DIRECTORY : ARCHIVE) | ((flags & 0x01) != 0 ? HIDDEN : 0);
        // The name takes at most 12 bytes: the 13th is its zero, the 14th the attributes.
        known.attributes = _mm_insert_epi16(_mm_setzero_si128(), attributes << 8, 6);
      }
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + kRecordHead));
      const unsigned semicolons =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, semicolon))) &
          known.in_name;
      const unsigned dots =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dot))) & known.in_name;
      const unsigned marks = semicolons | dots << 16;
      if (record == known.record && marks == known.marks) {
        if (((plain_bytes(bytes) | dots) & known.inside) != known.inside) break;
      } else {
        __m128i head;
        size_t dos_length;
        if (!plain_name(r + kRecordHead, name_length, (flags & 0x02) != 0, head, dos_length)) break;
        known.record = record;
        known.marks = marks;
        known.inside = (1u << dos_length) - 1;
        known.kept = first_bytes(static_cast<unsigned>(dos_length));
      }
      more_directories += known.is_dir;
      now.take(r);
      const __m128i head = _mm_insert_epi16(
          _mm_or_si128(_mm_and_si128(bytes, known.kept), known.attributes), now.time, 7);
      const uint64_t tail[2] = {
          now.date | static_cast<uint64_t>(le32(r + 10)) << 32,
          le32(r + 2) |
              static_cast<uint64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r) - origin))
                  << 32};
      auto *bytes_of_entry = reinterpret_cast<uint8_t *>(e);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes_of_entry), head);
      std::memcpy(bytes_of_entry + 16, tail, sizeof tail);
      r += length;
      if (++e == room_end) {
        made = static_cast<size_t>(e - entries.data());
        entries.resize(made + kRoom);
        e = entries.data() + made;
        room_end = e + kRoom;
      }
    }
    entries.resize(static_cast<size_t>(e - entries.data()));
    directories += more_directories;
    stamp = now;
    shape = known;
    return r;
  }
#endif

  // HELD, when not null, holds the directory's bytes already, with kSpare more readable behind.
  uint16_t read_records(IsoDirectory &dir, bool is_root, Listing &out,
                        const uint8_t *held = nullptr) {
    std::vector<JolietRecord> &joliet = joliet_;
    read_joliet(dir.joliet_extent, dir.joliet_length, joliet);
    if (!joliet.empty()) index_joliet();
    dir.joliet_children.clear();
    // Kept in locals: the entries' name stores could otherwise reach any of them, and each
    // would be loaded again for every record.
    const uint32_t dir_length = dir.length, block = block_;
    const bool long_names = long_names_;
    if (dir_length < kRecordHead + 1 || !fits(dir.extent, dir_length)) return DOS_READ_FAULT;
    const uint64_t start = static_cast<uint64_t>(dir.extent) * block;
    // One allocation for a directory of usual size rather than one per doubling; a record
    // takes at least 34 bytes.
    out.entries.reserve(out.entries.size() +
                        std::min<size_t>(dir_length / (kRecordHead + 1), 4096));
    // Sized once: no record read ever needs more.
    if (buffer_.empty()) buffer_.resize(kLongestRead + kSpare);
    const uint8_t *const buffer = held != nullptr ? held : buffer_.data();
    // Directory offsets held in BUFFER.
    uint64_t buffered_from = 0, buffered_to = held != nullptr ? dir_length : 0;
    uint32_t at = 0;
    // Pending multi-extent file: the records of one file after the first add their size only.
    bool continuing = false;
    Stamp stamp;
    dir.subdirectories = 0;
#if defined(__SSE2__)
    Shape shape;
#endif
    while (at < dir_length) {
      // A record never spans a block, so one read of up to a block past AT holds it whole.
      uint32_t block_end = std::min<uint32_t>(dir_length, (at | (block - 1)) + 1);
      if (at < buffered_from || block_end > buffered_to) {
        buffered_from = at;
        buffered_to = std::min<uint64_t>(dir_length, at + kLongestRead);
        buffered_to = std::max<uint64_t>(buffered_to, block_end);
        // A block is at most 2 KiB, so this is never more than the buffer holds.
        if (!read_fully(fd_, start + buffered_from, buffer_.data(),
                        static_cast<size_t>(buffered_to - buffered_from)))
          return DOS_READ_FAULT;
      }
      // The block's records; a zero length byte means the rest of it is padding. Walked by
      // pointer, the record's offset in the directory worked out only for its entry.
      const uint8_t *r = buffer + (at - buffered_from);
      const uint8_t *const stop = buffer + (block_end - buffered_from);
      const uint32_t offset_of_buffer = static_cast<uint32_t>(buffered_from);
      while (r < stop) {
#if defined(__SSE2__)
        if (!continuing && !long_names) {
          r = plain_records(r, stop, buffer, offset_of_buffer, stamp, shape, out.entries,
                            dir.subdirectories);
          if (r >= stop) break;
        }
#endif
        const uint8_t length = r[0];
        if (length == 0) break;
        const uint8_t name_length = r[32];
        if (length < kRecordHead + name_length || length > stop - r || name_length == 0)
          return DOS_READ_FAULT;
        const uint8_t *const record = r;
        r += length;
        const uint8_t flags = record[25];
        bool is_dir = (flags & 0x02) != 0;
        const uint32_t data_length = le32(record + 10);
        const uint8_t *name = record + kRecordHead;
        size_t dos_length = 0;
        if (continuing) {
          Entry &last = out.entries.back();
          last.size = static_cast<uint32_t>(
              std::min<uint64_t>(0xFFFFFFFFu, static_cast<uint64_t>(last.size) + data_length));
          continuing = (flags & 0x80) != 0;
          continue;
        }
        bool self = name_length == 1 && name[0] == 0;
        bool parent = name_length == 1 && name[0] == 1;
        if ((self || parent) && is_root) continue;
        // Associated files (a file's second fork) are not files of their own.
        if ((flags & 0x04) != 0) continue;
        // Rock Ridge names come with the tree their writer made: a directory moved away for its
        // depth stands where it was made, as the directory its placeholder links to, and not
        // where it was moved.
        std::string_view rock_ridge;
        uint32_t extent = le32(record + 2), listed_length = data_length;
        const bool stored_dir = is_dir;
        if (rock_ridge_ && long_names && !self && !parent) {
          RockRidgeLinks links;
          size_t from = kRecordHead + name_length + (name_length % 2 == 0 ? 1 : 0) + su_skip_;
          if (from < length)
            rock_ridge = rock_ridge_name(record + from, length - from, scratch_, links);
          if (links.relocated && is_dir && shown_elsewhere(le32(record + 2))) continue;
          // A link from a directory, or to what is no directory, is damage: the record stands
          // as it is stored.
          if (links.has_child && !is_dir) {
            if (uint32_t moved = directory_length(links.child); moved != 0) {
              is_dir = true;
              extent = links.child;
              listed_length = moved;
            }
          }
        }
        // Made in place: room was made above. The name's store may run over the attributes and
        // time, which are set after it.
        static_assert(offsetof(Entry, name) == 0 && offsetof(Entry, date) >= 16);
        static const Entry kBlank;
        out.entries.push_back(kBlank);
        Entry &e = out.entries.back();
        if (self || parent) {
          std::strcpy(e.name, self ? "." : "..");
          is_dir = true;
        } else if (!plain_dos_name(name, name_length, stored_dir, e.name, dos_length)) {
          dos_length = dos_name(name, name_length, stored_dir, e.name);
        }
        e.attributes = static_cast<uint8_t>((is_dir ? DIRECTORY : ARCHIVE) |
                                            ((flags & 0x01) != 0 ? HIDDEN : 0));
        if (is_dir && !self && !parent) dir.subdirectories++;
        stamp.take(record);
        e.date = stamp.date;
        e.time = stamp.time;
        e.size = listed_length;
        e.locator = extent |
                    static_cast<uint64_t>(offset_of_buffer + static_cast<uint32_t>(record - buffer))
                        << 32;
        if (!self && !parent && long_names)
          add_names(dir, record, extent, name, name_length, stored_dir, is_dir,
                    std::string_view(e.name, dos_length), rock_ridge, joliet, out);
        continuing = !is_dir && (flags & 0x80) != 0;
      }
      at = block_end;
    }
    if (long_names) judge_long_names(out);
    return DOS_OK;
  }

  // The long name of the entry just made from the record RECORD (its name NAME, its DOS name
  // DOS, its Rock Ridge name ROCK_RIDGE, none when not looked for), and where a subdirectory's
  // Joliet directory lies. EXTENT is where the entry's data lies; STORED_DIR whether the record
  // is a directory's, which IS_DIR may not be where a directory was moved away.
  void add_names(IsoDirectory &dir, const uint8_t *record, uint32_t extent, const uint8_t *name,
                 uint8_t name_length, bool stored_dir, bool is_dir, std::string_view dos,
                 std::string_view rock_ridge, const std::vector<JolietRecord> &joliet,
                 Listing &out) {
    const JolietRecord *j = nullptr;
    if (!joliet.empty()) {
      size_t end = without_version(name, name_length, stored_dir);
      j = joliet_match(record, std::string_view(reinterpret_cast<const char *>(name), end), is_dir);
      if (j != nullptr && is_dir) dir.joliet_children[extent] = {j->extent, j->size};
    }
    add_long_name(name, name_length, stored_dir, dos, j ? j->name : std::string_view(), rock_ridge,
                  out);
  }

  // The length of a file's ISO name before its ";version"; a directory's name has none. NAME
  // may be read 16 bytes on whatever LENGTH says.
  static size_t without_version(const uint8_t *name, size_t length, bool is_dir) {
    if (is_dir) return length;
#if defined(__SSE2__)
    if (length <= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
      const unsigned semicolons =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')))) &
          ((1u << length) - 1);
      return semicolons != 0 ? static_cast<size_t>(__builtin_ctz(semicolons)) : length;
    }
#endif
    const void *semicolon = std::memchr(name, ';', length);
    return semicolon ? static_cast<size_t>(static_cast<const uint8_t *>(semicolon) - name) : length;
  }

  // Records the long name of the entry just added (the listing's last): its Joliet name JOLIET
  // where the image has them, else its Rock Ridge name ROCK_RIDGE, else its ISO name NAME as
  // stored (without version; STORED_DIR whether its record is a directory's), when that is not
  // the DOS name.
  void add_long_name(const uint8_t *name, uint8_t name_length, bool stored_dir,
                     std::string_view dos, std::string_view joliet, std::string_view rock_ridge,
                     Listing &out) {
    std::string_view text = joliet;
    if (text.empty()) text = rock_ridge;
    if (text.empty()) {
      size_t end = without_version(name, name_length, stored_dir);
      if (end > 0 && name[end - 1] == '.') end--;
      // Most ISO names are DOS names already.
      text = std::string_view(reinterpret_cast<const char *>(name), end);
    }
    // A name no path can hold is no long name: the DOS name stands.
    if (text.empty() || (text.size() <= 2 && (text == "." || text == "..")) || text == dos) return;
    for (unsigned char c : text)
      if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return;
    // The entry is the listing's last; those before it without a long name get 0.
    out.long_names.resize(out.entries.size() - 1, 0);
    out.long_names.push_back(static_cast<uint32_t>(out.storage.size() + 1));
    out.storage.append(text.data(), text.size());
    out.storage.push_back('\0');
  }

  // The name the NM entries of a system use area AREA of LENGTH bytes make, with those of the
  // continuation areas it leads to (a few at most). Most areas hold it whole in one entry and
  // lead nowhere: then it is that entry's bytes as they stand, else it is put together in TEXT.
  std::string_view rock_ridge_name(const uint8_t *area, size_t length, std::string &text,
                                   RockRidgeLinks &links) {
    std::string_view single;
    bool whole = true;
    // An entry's signature in two bytes, as its first two read as one little-endian number.
    constexpr auto signature = [](char a, char b) { return static_cast<unsigned>(a | b << 8); };
    for (size_t at = 0; at + 4 <= length && whole;) {
      const uint8_t *u = area + at;
      const unsigned size = u[2], kind = static_cast<unsigned>(u[0] | u[1] << 8);
      if (size < 4 || at + size > length) break;
      at += size;
      // Most entries are none of these three: one compare each.
      if (kind == signature('N', 'M')) {
        // Names of "." and ".." carry flags only.
        if (size >= 5 && (u[4] & 0x06) == 0) {
          whole = single.empty();
          single = std::string_view(reinterpret_cast<const char *>(u + 5), size - 5u);
        }
      } else if (kind == signature('C', 'E')) {
        if (size >= 28) whole = le32(u + 20) == 0;
      } else if (kind == signature('S', 'T')) {
        break;
      } else if (size == 4 || size == 12) {
        // The sizes of the links, which no common entry has: one test for most entries.
        if (kind == signature('R', 'E')) {
          links.relocated = true;
        } else if (size == 12 && kind == signature('C', 'L')) {
          links.child = le32(u + 4);
          links.has_child = true;
        } else if (size == 12 && kind == signature('P', 'L')) {
          links.parent = le32(u + 4);
          links.has_parent = true;
        }
      }
    }
    if (whole) return single;
    text.clear();
    append_rock_ridge_name(area, length, text, links);
    return text;
  }

  // The length of the directory whose first block is EXTENT, as its own "." record gives it;
  // 0 when no directory that fits the image begins there.
  uint32_t directory_length(uint32_t extent) {
    uint8_t head[kRecordHead + 1];
    const uint64_t at = static_cast<uint64_t>(extent) * block_;
    if (at > size_ || size_ - at < sizeof head || !read_fully(fd_, at, head, sizeof head)) return 0;
    const uint32_t length = le32(head + 10);
    if (head[0] < sizeof head || head[32] != 1 || head[33] != 0 || (head[25] & 0x02) == 0 ||
        le32(head + 2) != extent || length < kRecordHead + 1 || !fits(extent, length))
      return 0;
    return length;
  }

  // The Rock Ridge entries of the record R of a directory's bytes, none when the record is
  // not whole within the END bytes from R.
  RockRidgeLinks links_of(const uint8_t *r, size_t end) {
    RockRidgeLinks links;
    if (end < kRecordHead || r[0] < kRecordHead || r[0] > end || r[32] > r[0] - kRecordHead)
      return links;
    const size_t from = kRecordHead + r[32] + (r[32] % 2 == 0 ? 1 : 0) + su_skip_;
    // Not into scratch_, which may hold the name of the record being listed.
    link_scratch_.clear();
    if (from < r[0]) append_rock_ridge_name(r + from, r[0] - from, link_scratch_, links);
    return links;
  }

  // Whether the directory at EXTENT, whose record says it was moved, is shown elsewhere: where a
  // placeholder in the directory its ".." names links to it. A moved directory whose ".." names
  // none is one its writer hides (its directory of moved directories); one whose placeholder is
  // not found stands where it is, so that none of the tree is lost.
  bool shown_elsewhere(uint32_t extent) {
    const uint32_t length = directory_length(extent);
    if (length == 0) return false;
    std::vector<uint8_t> bytes(std::min<uint32_t>(length, block_));
    if (!read_fully(fd_, static_cast<uint64_t>(extent) * block_, bytes.data(), bytes.size()))
      return false;
    // Its "..", after its ".".
    const size_t dot_length = bytes[0];
    if (dot_length >= bytes.size()) return false;
    const RockRidgeLinks up = links_of(bytes.data() + dot_length, bytes.size() - dot_length);
    if (!up.has_parent) return true;
    return links_from(up.parent).count(extent) != 0;
  }

  // The directories the placeholders in the directory at EXTENT link to; once a directory, as
  // each directory moved from it asks.
  const std::unordered_set<uint32_t> &links_from(uint32_t extent) {
    auto [it, fresh] = links_from_.try_emplace(extent);
    if (!fresh) return it->second;
    const uint32_t length = directory_length(extent);
    if (length == 0) return it->second;
    std::vector<uint8_t> bytes(length);
    if (!read_fully(fd_, static_cast<uint64_t>(extent) * block_, bytes.data(), length))
      return it->second;
    for (uint32_t at = 0; at < length;) {
      const uint32_t block_end = std::min<uint32_t>(length, (at / block_ + 1) * block_);
      const uint8_t size = bytes[at];
      if (size == 0) {
        at = block_end;
        continue;
      }
      if (size < kRecordHead || size > block_end - at) break;
      // A placeholder is a file's record.
      const RockRidgeLinks down = links_of(bytes.data() + at, block_end - at);
      if (down.has_child && (bytes[at + 25] & 0x02) == 0) it->second.insert(down.child);
      at += size;
    }
    return it->second;
  }

  // The NM entries of the area AREA of LENGTH bytes, and of the continuation areas it leads to,
  // appended to TEXT.
  void append_rock_ridge_name(const uint8_t *area, size_t length, std::string &text,
                              RockRidgeLinks &links) {
    std::vector<uint8_t> continuation;
    for (int hops = 0; hops < 4; hops++) {
      uint32_t next_block = 0, next_offset = 0, next_length = 0;
      for (size_t at = 0; at + 4 <= length;) {
        const uint8_t *u = area + at;
        uint8_t size = u[2];
        if (size < 4 || at + size > length) break;
        if (u[0] == 'N' && u[1] == 'M' && size >= 5) {
          // Names of "." and ".." carry flags only.
          if ((u[4] & 0x06) == 0) text.append(reinterpret_cast<const char *>(u + 5), size - 5u);
        } else if (u[0] == 'C' && u[1] == 'E' && size >= 28) {
          next_block = le32(u + 4);
          next_offset = le32(u + 12);
          next_length = le32(u + 20);
        } else if (u[0] == 'S' && u[1] == 'T') {
          break;
        } else if (u[0] == 'C' && u[1] == 'L' && size >= 12) {
          links.child = le32(u + 4);
          links.has_child = true;
        } else if (u[0] == 'R' && u[1] == 'E') {
          links.relocated = true;
        } else if (u[0] == 'P' && u[1] == 'L' && size >= 12) {
          links.parent = le32(u + 4);
          links.has_parent = true;
        }
        at += size;
      }
      if (next_length == 0) return;
      uint64_t where = static_cast<uint64_t>(next_block) * block_ + next_offset;
      next_length = std::min<uint32_t>(next_length, block_);
      if (where > size_ || next_length > size_ - where) return;
      continuation.resize(next_length);
      if (!read_fully(fd_, where, continuation.data(), next_length)) return;
      area = continuation.data();
      length = next_length;
    }
  }

 public:
  // Whether the root's own record opens a system use area (an "SP" entry), as Rock Ridge images
  // do; its skip count is where each record's entries begin.
  void find_rock_ridge() {
    if (!long_names_) return;
    uint8_t first[255];
    uint64_t at = static_cast<uint64_t>(root_extent_) * block_;
    if (at > size_ || size_ - at < sizeof first || !read_fully(fd_, at, first, sizeof first))
      return;
    uint8_t length = first[0], name_length = first[32];
    size_t from = kRecordHead + name_length + (name_length % 2 == 0 ? 1 : 0);
    if (length < from + 7) return;
    const uint8_t *sp = first + from;
    if (sp[0] == 'S' && sp[1] == 'P' && sp[4] == 0xBE && sp[5] == 0xEF) {
      rock_ridge_ = true;
      su_skip_ = sp[6];
    }
  }

 private:
  // Whether the ISO name NAME of LENGTH bytes is an 8.3 name of capitals, digits and '_' (with
  // its version, or a directory's name), as most stored names are: then its DOS name is it as
  // it stands, put into OUT with one store of 16 bytes, the bytes past the name zero, and its
  // length into DOS_LENGTH. OUT must have 16 bytes of room, of which the 3 past the name's 13
  // are written over; NAME may be read 16 bytes on whatever LENGTH says.
  static bool plain_dos_name(const uint8_t *name, size_t length, bool is_dir, char *out,
                             size_t &dos_length) {
#if defined(__SSE2__)
    __m128i head;
    if (length > 16 || !plain_name(name, static_cast<unsigned>(length), is_dir, head, dos_length))
      return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), head);
    return true;
#else
    (void)name, (void)length, (void)is_dir, (void)out, (void)dos_length;
    return false;
#endif
  }

#if defined(__SSE2__)
  // The same judgement for a name of at most 16 bytes: HEAD is its DOS name's 16 bytes, the
  // bytes past the name zero, DOS_LENGTH its length.
  static bool plain_name(const uint8_t *name, unsigned length, bool is_dir, __m128i &head,
                         size_t &dos_length) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
    unsigned end = static_cast<unsigned>(length);
    if (!is_dir) {
      unsigned semicolons =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')))) &
          ((1u << length) - 1);
      if (semicolons != 0) end = static_cast<unsigned>(__builtin_ctz(semicolons));
    }
    if (end == 0 || end > 12) return false;
    unsigned inside = (1u << end) - 1;
    unsigned dots =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) &
        inside;
    if (((plain_bytes(bytes) | dots) & inside) != inside) return false;
    if (dots == 0) {
      if (end > 8) return false;
    } else {
      // One dot, with one to eight bytes before it and one to three after.
      unsigned dot = static_cast<unsigned>(__builtin_ctz(dots));
      if ((dots & (dots - 1)) != 0 || dot == 0 || dot > 8 || end - dot < 2 || end - dot > 4)
        return false;
    }
    head = _mm_and_si128(bytes, first_bytes(end));
    dos_length = end;
    return true;
  }

  // Which of the 16 BYTES are capitals, digits or '_', one bit each.
  static unsigned plain_bytes(__m128i bytes) {
    // A byte is in LOW..LOW+COUNT-1 when, moved so that LOW lands on -128, it is below
    // -128+COUNT: one add and one signed compare.
    auto within = [&](int low, int count) {
      return _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low))),
                            _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(within('A', 26), within('0', 10)),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')))));
  }

  // 16 bytes, the first N of them 0xFF and the rest zero.
  static __m128i first_bytes(unsigned n) {
    static const uint8_t kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - n));
  }
#endif

  // The DOS name of an ISO name: its version and one trailing dot dropped, upper-cased. A name
  // that is not 8.3 keeps the text before its last dot (other dots as '_') cut to 8, and the
  // first three characters after it.
  // NAME may be read 16 bytes on whatever LENGTH says (the directory buffer has the room). OUT
  // holds 13 bytes, zero; the DOS name's length is returned.
  static size_t dos_name(const uint8_t *name, size_t length, bool is_dir, char *out) {
    size_t end = length, dot;
#if defined(__SSE2__)
    if (length <= 16) {
      // Most names are short: one compare each finds the version's ';' and the last dot.
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
      unsigned in_name = (1u << length) - 1;
      unsigned semicolons = is_dir ? 0
                                   : static_cast<unsigned>(_mm_movemask_epi8(
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')))) &
                                         in_name;
      if (semicolons != 0) end = static_cast<size_t>(__builtin_ctz(semicolons));
      if (end > 0 && name[end - 1] == '.') end--;
      unsigned dots =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) &
          ((1u << end) - 1);
      dot = dots != 0 ? static_cast<size_t>(31 - __builtin_clz(dots)) : end;
      // A name of capitals, digits and '_', as mastering tools write them, is its own DOS
      // name: its parts are stored whole, the bytes past each one zero, with no table.
      auto within = [&](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
      };
      unsigned plain = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(within('A', 'Z'), within('0', '9')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')))));
      size_t n = std::min<size_t>(dot, 8), k = dot < end ? std::min<size_t>(end - dot - 1, 3) : 0;
      unsigned need = ((1u << n) - 1) | ((1u << k) - 1) << (dot + 1);
      // The extension is loaded as 4 bytes, which must stay inside the 16.
      if (n > 0 && (plain & need) == need && (dot == end || dot <= 11)) {
        uint64_t head;
        std::memcpy(&head, name, sizeof head);
        if (n < 8) head &= (uint64_t(1) << (8 * n)) - 1;
        std::memcpy(out, &head, sizeof head);
        out[n] = 0;
        if (k > 0) {
          out[n] = '.';
          uint32_t extension;
          std::memcpy(&extension, name + dot + 1, sizeof extension);
          extension &= (1u << (8 * k)) - 1;
          std::memcpy(out + n + 1, &extension, sizeof extension);
          return n + 1 + k;
        }
        return n;
      }
    } else
#endif
    {
      if (!is_dir) {
        if (const void *semicolon = std::memchr(name, ';', length))
          end = static_cast<size_t>(static_cast<const uint8_t *>(semicolon) - name);
      }
      if (end > 0 && name[end - 1] == '.') end--;
      dot = end;
      if (const void *last = memrchr(name, '.', end))
        dot = static_cast<size_t>(static_cast<const uint8_t *>(last) - name);
    }
    size_t n = std::min<size_t>(dot, 8);
    for (size_t i = 0; i < n; i++) out[i] = kDosByte.of[name[i]];
    if (n == 0) out[n++] = '_';
    // A dot with nothing after it ("A..", "..") leaves no extension, and no dot.
    if (size_t k = dot < end ? std::min<size_t>(end - dot - 1, 3) : 0; k > 0) {
      out[n++] = '.';
      for (size_t i = 0; i < k; i++) out[n++] = kDosByte.of[name[dot + 1 + i]];
    }
    out[n] = 0;
    return n;
  }

  // The label: the volume identifier without its trailing blanks, cut to 11 characters, a dot
  // after the eighth when it is longer, case kept.
  void make_label(const uint8_t *id) {
    size_t length = 32;
    while (length > 0 && (id[length - 1] == ' ' || id[length - 1] == 0)) length--;
    length = std::min<size_t>(length, 11);
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
      if (i == 8) label_[n++] = '.';
      uint8_t c = id[i];
      label_[n++] = c == '.' || (forbidden_in_name(c) && c != ' ') ? '_' : static_cast<char>(c);
    }
    label_[n] = 0;
  }

  const int fd_;
  const uint64_t size_;
  const uint32_t block_;
  const bool long_names_;  // whether listings carry long names
  uint32_t root_extent_ = 0, root_length_ = 0;
  uint32_t joliet_extent_ = 0, joliet_length_ = 0;
  std::vector<JolietRecord> joliet_;
  std::string joliet_text_;            // the names and keys of joliet_
  std::vector<uint8_t> joliet_bytes_;  // the Joliet directory last read
  // joliet_'s files by where their data lies (extent above, size below), and its files and its
  // directories in the order of their stems, once made: what index_joliet and by_stem made of
  // the last directory read.
  std::vector<std::pair<uint64_t, uint32_t>> by_data_;
  std::vector<uint32_t> by_stem_[2];
  bool stems_made_[2] = {false, false};
  // What joliet_match looked up last in them: the files of one place, and where the last
  // search of files and of directories ended.
  struct DataRange {
    bool valid = false;
    uint64_t data = 0;
    size_t low = 0, high = 0;
  } data_range_;
  size_t stem_cursor_[2] = {0, 0};
  char label_[13] = {};
  bool rock_ridge_ = false;
  uint8_t su_skip_ = 0;
  std::string scratch_, link_scratch_;
  // Directory extent -> the directories its placeholders link to, for those asked about.
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> links_from_;
  std::unordered_map<uint32_t, uint64_t>
      owners_;                   // directory extent -> the record that leads there
  std::vector<uint8_t> buffer_;  // kLongestRead bytes of directory, once read, and kSpare more
  std::vector<Run> runs_;        // by the level of the directory whose subdirectories they are
  // The root's listing as the volume's opening read it, until its first listing takes it.
  struct KeptRoot {
    IsoDirectory dir;
    Listing listing;
  };
  std::unique_ptr<KeptRoot> kept_root_;
};

}  // namespace

bool holds_iso9660(int fd, uint64_t size) {
  uint8_t head[6];
  if (size < kDescriptorStart + sizeof head) return false;
  if (!read_fully(fd, kDescriptorStart, head, sizeof head)) return false;
  return std::memcmp(head + 1, "CD001", 5) == 0;
}

std::unique_ptr<Volume> open_iso_image(int fd, uint64_t size, std::string &why) {
  auto fail = [&](const char *reason) -> std::unique_ptr<Volume> {
    why = reason;
    close(fd);
    return nullptr;
  };
  uint8_t descriptor[2048], other[2048], joliet[34];
  bool found = false, has_joliet = false;
  for (int i = 0; i < kMostDescriptors; i++) {
    uint64_t at = kDescriptorStart + static_cast<uint64_t>(i) * 2048;
    uint8_t *into = found ? other : descriptor;
    if (at + 2048 > size || !read_fully(fd, at, into, 2048)) {
      if (found) break;
      return fail("image truncated");
    }
    if (std::memcmp(into + 1, "CD001", 5) != 0) {
      if (found) break;
      return fail("not an ISO 9660 file system");
    }
    if (into[0] == 255) break;
    if (into[0] == 1 && !found) {
      found = true;
      continue;
    }
    // A supplementary descriptor whose escape sequence names UCS-2 is Joliet's.
    if (found && into[0] == 2 && into[88] == 0x25 && into[89] == 0x2F &&
        (into[90] == 0x40 || into[90] == 0x43 || into[90] == 0x45) && into[156] >= 34) {
      std::memcpy(joliet, into + 156, sizeof joliet);
      has_joliet = true;
      break;
    }
  }
  if (!found) return fail("no primary volume descriptor");
  uint32_t block = le16(descriptor + 128);
  if (block != 512 && block != 1024 && block != 2048) return fail("not an ISO 9660 file system");
  const uint8_t *root = descriptor + 156;
  if (root[0] < 34) return fail("root directory damaged");
  auto volume = std::make_unique<IsoVolume>(fd, size, block, root, descriptor + 40,
                                            has_joliet ? joliet : nullptr);
  volume->find_rock_ridge();
  if (!volume->root_readable()) {
    why = "root directory damaged";
    return nullptr;
  }
  return volume;
}

std::unique_ptr<Volume> open_iso_image(const std::string &path, std::string &why) {
  int fd;
  uint64_t size;
  if (!open_image_fd(path, fd, size, why)) return nullptr;
  return open_iso_image(fd, size, why);
}

}  // namespace host
