// mkfs.fat, mtools and a hand-made partition table behind the image tests. The tools run in UTC,
// so that file times are exact, and in the C locale, so that their listings read the same
// everywhere (run_tool sees to both).
#include "tests/support/fat_image.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace support {
namespace {

// A string of blanks alone, like an empty one, has no last non-blank and gives "".
std::string trim_right(const std::string &s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Low byte first: 34h 12h reads as 1234h. The casts to uint8_t keep a byte of 80h or more from
// being sign-extended into the upper bits. Both bytes must lie inside B.
uint32_t get16(const std::string &b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
uint32_t get32(const std::string &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

}  // namespace

// Opening for reading as well as writing keeps the rest of the file, where writing alone would
// truncate it; the file must exist already. The stream is closed before it is tested, so that a
// failed flush counts too.
void patch(const std::string &path, uint64_t offset, const std::string &bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) throw std::runtime_error("cannot patch " + path);
}

// 1234h becomes the bytes 34h 12h, the order get16 reads.
std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

LoopDevice::LoopDevice(const std::string &image) {
  if (geteuid() != 0) {
    why_ = "attaching a loop device needs root";
    return;
  }
  std::string device;
  try {
    device = run_tool({"losetup", "--find", "--show", "--read-only", image});
  } catch (const std::exception &e) {
    why_ = std::string("no loop device here: ") + e.what();
    return;
  }
  // losetup ends the name with a newline. If nothing else came back, npos + 1 wraps to 0 and the
  // whole string goes.
  device.erase(device.find_last_not_of('\n') + 1);
  struct stat st;
  // By now the device is attached, even if its node is not visible here, so it has to be detached
  // again before giving up.
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    why_ = "losetup gave " + device + ", which is no block device here";
    try {
      run_tool({"losetup", "--detach", device});
    } catch (const std::exception &) {
    }
    return;
  }
  // Set only after every check has passed, so the destructor detaches nothing that was given up
  // above.
  path_ = device;
}

LoopDevice::~LoopDevice() {
  if (path_.empty()) return;
  try {
    run_tool({"losetup", "--detach", path_});
  } catch (const std::exception &e) {
    // An exception leaving a destructor would end the test process, so the failure is only
    // printed.
    fprintf(stderr, "%s\n", e.what());
  }
}

void make_blank(const std::string &path, uint64_t sectors) {
  make_file(path, "");
  // Lengthening the empty file makes the new bytes read as zeros: 2880 sectors give 1474560 bytes.
  if (truncate(path.c_str(), static_cast<off_t>(sectors * 512)) != 0)
    throw std::runtime_error("cannot size " + path);
}

namespace {

// Disk sector LBA as cylinder, head and sector, in the three bytes at AT of a slot.
void put_chs(std::string &entry, size_t at, uint32_t lba, const DiskGeometry &g) {
  // With 16 heads and 63 sectors a track, LBA 2048 is cylinder 2048 / 1008 = 2 with 32 left over,
  // so head 0 and sector 33, as sectors count from 1. Heads and sectors must not be 0; the caller
  // checks that.
  uint32_t cylinder = lba / (g.heads * g.sectors), rest = lba % (g.heads * g.sectors);
  uint32_t head = rest / g.sectors, sector = rest % g.sectors + 1;
  entry[at] = static_cast<char>(head);
  // The cylinder has ten bits: the upper two share this byte with the six-bit sector number, the
  // lower eight fill the next. Cylinder 300 (12Ch) with sector 5 gives 45h and 2Ch.
  entry[at + 1] = static_cast<char>(((cylinder >> 2) & 0xC0) | sector);
  entry[at + 2] = static_cast<char>(cylinder & 0xFF);
}

}  // namespace

void write_partition_sector(const std::string &path, uint64_t sector,
                            const std::vector<Slot> &slots, const DiskGeometry &geometry) {
  // The whole sector is replaced, so whatever it held before is lost and slots not given stay
  // zero. Slots after the fourth are ignored.
  std::string bytes(512, '\0');
  for (size_t i = 0; i < slots.size() && i < 4; i++) {
    std::string entry(16, '\0');
    entry[0] = static_cast<char>(slots[i].boot_flag);
    entry[4] = static_cast<char>(slots[i].type);
    if (geometry.heads != 0 && geometry.sectors != 0) {
      put_chs(entry, 1, slots[i].first, geometry);
      // The end field names the last sector inside the partition: FIRST 2048 with 100 sectors ends
      // at 2147.
      put_chs(entry, 5, slots[i].first + slots[i].sectors - 1, geometry);
    }
    entry.replace(8, 4, le32(slots[i].first));
    entry.replace(12, 4, le32(slots[i].sectors));
    // The table starts at byte 446; four slots of 16 bytes end at 510, just where the signature
    // begins.
    bytes.replace(446 + 16 * i, 16, entry);
  }
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  patch(path, sector * 512, bytes);
}

std::string slot_name(const std::string &name) {
  size_t dot = name.find('.');
  // These two are handled before the split at the dot, which would leave them an empty base name.
  if (name == "." || name == "..") return (name + std::string(11, ' ')).substr(0, 11);
  // "README.TXT" becomes "README  TXT". Without a dot, DOT is npos and the whole name is the base.
  // Longer parts are cut to 8 and 3 characters, and letters keep their case, so the caller passes
  // capitals.
  std::string base = name.substr(0, dot),
              ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  return (base + "        ").substr(0, 8) + (ext + "   ").substr(0, 3);
}

std::string FatImage::mtools_image() const {
  return offset_ == 0 ? path_ : path_ + "@@" + std::to_string(offset_);
}

std::string FatImage::target(const std::string &dos_path) const { return "::/" + dos_path; }

void FatImage::format(int fat_bits, uint32_t kib, const std::vector<std::string> &extra) {
  std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(fat_bits)};
  // With -C mkfs.fat creates the file itself and refuses one that exists, hence the unlink. Inside
  // a partitioned image the file has to stay, and only the place is given.
  if (offset_ == 0) {
    unlink(path_.c_str());
    argv.push_back("-C");
  } else {
    // mkfs.fat counts this offset in 512-byte sectors while mtools takes bytes, so offset_ must be
    // a multiple of 512: 1048576 becomes 2048.
    argv.push_back("--offset=" + std::to_string(offset_ / 512));
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path_);
  argv.push_back(std::to_string(kib));
  run_tool(argv);
}

void FatImage::format(const ImageKind &kind, const std::vector<std::string> &extra) {
  std::vector<std::string> options;
  std::istringstream words(kind.options);
  // Splitting at blanks means an empty option string adds no argument, and that no single option
  // can contain a blank.
  for (std::string w; words >> w;) options.push_back(w);
  options.insert(options.end(), extra.begin(), extra.end());
  format(kind.fat_bits, kind.kib, options);
}

void FatImage::mkdir(const std::string &dos_path) {
  run_tool({"mmd", "-i", mtools_image(), target(dos_path)});
}

void FatImage::put(const std::string &dos_path, const std::string &content,
                   const std::string &mtime) {
  // The content goes through a real file because mcopy copies from one; the scratch folder goes on
  // return, also when a tool throws.
  TempDir scratch;
  std::string source = scratch.file("content");
  make_file(source, content);
  if (!mtime.empty()) {
    run_tool({"touch", "-d", mtime, source});
    // -m carries the source file's time over to the image, so the touch has to come first. Without
    // -m the copy gets the current time.
    run_tool({"mcopy", "-m", "-i", mtools_image(), source, target(dos_path)});
  } else {
    run_tool({"mcopy", "-i", mtools_image(), source, target(dos_path)});
  }
}

void FatImage::put_empty(const std::string &dos_dir, const std::vector<std::string> &names) {
  TempDir scratch;
  std::vector<std::string> argv = {"mcopy", "-i", mtools_image()};
  for (const std::string &name : names) {
    make_file(scratch.file(name), "");
    argv.push_back(scratch.file(name));
  }
  // The trailing slash marks the target as a directory: "A" gives "::/A/", and the root gives
  // "::/".
  argv.push_back(target(dos_dir.empty() ? "" : dos_dir + "/"));
  run_tool(argv);
}

void FatImage::attrib(const std::string &flags, const std::string &dos_path) {
  std::vector<std::string> argv = {"mattrib", "-i", mtools_image()};
  std::istringstream words(flags);
  // Flags such as "+h +s" must reach mattrib as separate arguments.
  for (std::string w; words >> w;) argv.push_back(w);
  argv.push_back(target(dos_path));
  run_tool(argv);
}

void FatImage::label(const std::string &text) {
  run_tool({"mlabel", "-i", mtools_image(), "::" + text});
}

void FatImage::del(const std::string &dos_path) {
  run_tool({"mdel", "-i", mtools_image(), target(dos_path)});
}

void FatImage::rmdir(const std::string &dos_path) {
  run_tool({"mrd", "-i", mtools_image(), target(dos_path)});
}

namespace {

// Reads the listing of `mdir -a`, with `-/` one section a directory, each headed by
// "Directory for ::/PATH".
std::vector<std::pair<std::string, std::vector<WitnessEntry>>> parse_mdir(
    const std::string &listing) {
  std::vector<std::pair<std::string, std::vector<WitnessEntry>>> out;
  std::istringstream lines(listing);
  const std::string heading = "Directory for ::/";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, heading.size(), heading) == 0) {
      // The heading's text after "::/" is the path, so the root is stored as "". Later entry lines
      // go to the section opened last.
      out.emplace_back(trim_right(line.substr(heading.size())), std::vector<WitnessEntry>{});
      continue;
    }
    // An entry line has the name in columns 0 to 7, a blank, the extension in 9 to 11 and another
    // blank. This and the checks below drop the volume header, the totals and blank lines, which
    // have no such shape.
    if (out.empty() || line.size() < 13 || line[8] != ' ' || line[12] != ' ') continue;
    std::istringstream rest(line.substr(12));
    std::string size, date, time;
    if (!(rest >> size >> date >> time)) continue;
    bool is_dir = size == "<DIR>";
    // Only digits may pass, because stoul below would throw on other text.
    if (!is_dir && size.find_first_not_of("0123456789") != std::string::npos) continue;
    if (time.size() == 4) time = "0" + time;  // mdir writes hours below 10 without a zero
    // Checked after the zero is put in front, so "9:05" has become "09:05" and passes.
    if (date.size() != 10 || date[4] != '-' || time.size() != 5 || time[2] != ':') continue;
    WitnessEntry e;
    std::string base = trim_right(line.substr(0, 8)), ext = trim_right(line.substr(9, 3));
    e.name = ext.empty() ? base : base + "." + ext;
    // mdir shows the lower-case flags of other systems; the slot itself holds capitals.
    for (char &c : e.name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    e.directory = is_dir;
    e.size = is_dir ? 0 : static_cast<uint32_t>(std::stoul(size));
    e.stamp = date + " " + time;
    out.back().second.push_back(e);
  }
  return out;
}

}  // namespace

std::vector<WitnessEntry> FatImage::witness(const std::string &dos_path) const {
  auto sections = parse_mdir(run_tool({"mdir", "-a", "-i", mtools_image(), target(dos_path)}));
  // One directory must give one heading. An empty directory still has its heading and so returns
  // an empty list instead of throwing.
  if (sections.size() != 1) throw std::runtime_error("mdir listed no directory " + dos_path);
  return sections[0].second;
}

std::vector<std::pair<std::string, std::vector<WitnessEntry>>> FatImage::witness_tree() const {
  return parse_mdir(run_tool({"mdir", "-/", "-a", "-i", mtools_image(), "::/"}));
}

uint64_t FatImage::find_slot(const std::string &name, int n) const {
  std::string bytes = read_file(path_);
  // The search starts at the file system, so a match in the sectors before it does not count. It
  // moves on by one byte, as an unaligned match may overlap an aligned one.
  for (size_t at = bytes.find(name, offset_); at != std::string::npos;
       at = bytes.find(name, at + 1)) {
    // Slots are 32 bytes long and are aligned from the start of the file system, not of the image
    // file.
    if ((at - offset_) % 32 != 0) continue;
    // N counts down on aligned matches only, so 0 takes the first and 1 the second.
    if (n-- == 0) return at;
  }
  throw std::runtime_error("no slot named '" + name + "' in " + path_);
}

FatImage::Geometry FatImage::geometry() const {
  std::ifstream in(path_, std::ios::binary);
  std::string boot(512, '\0');
  in.seekg(static_cast<std::streamoff>(offset_));
  in.read(boot.data(), 512);
  // A file that ends before the 512 bytes are read sets the fail bit and lands here too.
  if (!in) throw std::runtime_error("no boot sector in " + path_);
  Geometry g;
  g.sector_bytes = get16(boot, 11);
  g.cluster_bytes = g.sector_bytes * static_cast<uint8_t>(boot[13]);
  g.reserved = get16(boot, 14);
  g.fats = static_cast<uint8_t>(boot[16]);
  g.root_slots = get16(boot, 17);
  // A zero 16-bit field means that the 32-bit one holds the number. The FAT size below follows the
  // same rule.
  g.total = get16(boot, 19) != 0 ? get16(boot, 19) : get32(boot, 32);
  g.fat_sectors = get16(boot, 22) != 0 ? get16(boot, 22) : get32(boot, 36);
  // Only FAT32 keeps a root cluster in these bytes, so fat_bits must be checked before the value
  // is used, as root_as_cluster does.
  g.root_cluster = get32(boot, 44);
  g.fat_offset = offset_ + uint64_t{g.reserved} * g.sector_bytes;
  // Rounded up to whole sectors: 224 slots of 32 bytes fill 14 sectors of 512. FAT32 has no fixed
  // root area, and 0 slots give 0 sectors.
  uint32_t root_sectors = (g.root_slots * 32 + g.sector_bytes - 1) / g.sector_bytes;
  // With 1 reserved sector, two FATs of 9 and 14 root sectors, the data starts at sector 1 + 18 +
  // 14 = 33.
  uint64_t first_data = uint64_t{g.reserved} + g.fats * g.fat_sectors + root_sectors;
  g.data_offset = offset_ + first_data * g.sector_bytes;
  // Sectors at the end that do not fill a cluster are dropped. With 2880 sectors, data from 33 and
  // one sector a cluster, 2847 clusters remain.
  g.clusters = static_cast<uint32_t>((g.total - first_data) / static_cast<uint8_t>(boot[13]));
  // The type mkfs.fat chose and wrote down, not one worked out here from the cluster count:
  // the reader's rule is what the tests check.
  if (get16(boot, 22) == 0 && boot.compare(82, 8, "FAT32   ") == 0)
    g.fat_bits = 32;
  else if (get16(boot, 22) != 0 && boot.compare(54, 8, "FAT12   ") == 0)
    g.fat_bits = 12;
  else if (get16(boot, 22) != 0 && boot.compare(54, 8, "FAT16   ") == 0)
    g.fat_bits = 16;
  else
    throw std::runtime_error("no FAT type recorded in the boot sector of " + path_);
  return g;
}

void FatImage::set_cluster_count(uint32_t clusters) const {
  Geometry g = geometry();
  uint64_t per_cluster = g.cluster_bytes / g.sector_bytes;
  uint64_t first_data = (g.data_offset - offset_) / g.sector_bytes;
  uint64_t total = first_data + uint64_t{clusters} * per_cluster;
  // Cluster numbers start at 2, so the FAT needs two entries more than there are clusters. For
  // 2847 clusters on FAT12, 2849 * 12 / 8 is 4273 after rounding down, and the + 1 covers the half
  // byte lost.
  uint64_t fat_bytes = (uint64_t{clusters} + 2) * static_cast<uint64_t>(g.fat_bits) / 8 + 1;
  if (uint64_t{g.fat_sectors} * g.sector_bytes < fat_bytes)
    throw std::runtime_error("the FAT of " + path_ + " cannot hold " + std::to_string(clusters) +
                             " clusters");
  // A count already kept in the 32-bit field stays there, even when it would fit in 16 bits. The
  // 16-bit field must then be zero, because readers, geometry() among them, take it first.
  if (total > 0xFFFF || get16(read_file(path_), offset_ + 19) == 0) {
    patch(path_, offset_ + 19, le16(0));
    patch(path_, offset_ + 32, le32(static_cast<uint32_t>(total)));
  } else {
    patch(path_, offset_ + 19, le16(static_cast<uint16_t>(total)));
  }
  struct stat st;
  uint64_t end = offset_ + total * g.sector_bytes;
  if (stat(path_.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path_);
  // The file is only ever lengthened; with a smaller count the bytes past the new end stay in it.
  if (static_cast<uint64_t>(st.st_size) < end && truncate(path_.c_str(), off_t(end)) != 0)
    throw std::runtime_error("cannot size " + path_);
}

uint32_t FatImage::fat_entry(uint32_t cluster) const {
  Geometry g = geometry();
  std::string bytes = read_file(path_);
  switch (g.fat_bits) {
    case 12: {
      // Two FAT12 entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
      // of the word there; cluster 5 starts at byte 7 and takes the high 12.
      uint32_t v = get16(bytes, g.fat_offset + cluster + cluster / 2);
      return (cluster & 1) != 0 ? v >> 4 : v & 0xFFF;
    }
    case 16: return get16(bytes, g.fat_offset + cluster * 2);
    // A FAT32 entry has 28 bits that count; the top four are reserved and masked off.
    default: return get32(bytes, g.fat_offset + cluster * 4) & 0x0FFFFFFF;
  }
}

void FatImage::set_fat_entry(uint32_t cluster, uint32_t value) const {
  Geometry g = geometry();
  std::string bytes = read_file(path_);
  // Each copy of the FAT gets the value, so that they still agree afterwards.
  for (uint32_t fat = 0; fat < g.fats; fat++) {
    uint64_t base = g.fat_offset + uint64_t{fat} * g.fat_sectors * g.sector_bytes;
    switch (g.fat_bits) {
      case 12: {
        uint64_t at = base + cluster + cluster / 2;
        uint32_t v = get16(bytes, at);
        // Four bits of this word belong to the neighbouring entry and are kept: writing ABCh to an
        // odd cluster over 1234h gives ABC4h. BYTES was read before the loop but is not stale, as
        // each pass changes a different FAT.
        v = (cluster & 1) != 0 ? (v & 0x000F) | (value & 0xFFF) << 4
                               : (v & 0xF000) | (value & 0xFFF);
        patch(path_, at, le16(static_cast<uint16_t>(v)));
        break;
      }
      case 16: patch(path_, base + cluster * 2, le16(static_cast<uint16_t>(value))); break;
      default: patch(path_, base + cluster * 4, le32(value)); break;
    }
  }
}

uint32_t FatImage::first_cluster(uint64_t slot) const {
  std::string bytes = read_file(path_);
  uint32_t low = get16(bytes, slot + 26);
  // Only FAT32 keeps the upper half of the cluster number at byte 20, so for the other types those
  // bytes are left out.
  return geometry().fat_bits == 32 ? low | get16(bytes, slot + 20) << 16 : low;
}

void FatImage::set_first_cluster(uint64_t slot, uint32_t cluster) const {
  // The lower half is written for all types, the upper half only on FAT32, to match what
  // first_cluster reads.
  patch(path_, slot + 26, le16(static_cast<uint16_t>(cluster)));
  if (geometry().fat_bits == 32)
    patch(path_, slot + 20, le16(static_cast<uint16_t>(cluster >> 16)));
}

uint32_t FatImage::root_as_cluster() const {
  Geometry g = geometry();
  // FAT12 and FAT16 keep the root in a fixed area before the data, where no cluster number
  // reaches.
  return g.fat_bits == 32 ? g.root_cluster : 0;
}

uint64_t FatImage::fat_entry_offset(int fat_bits, uint32_t cluster) const {
  if (fat_bits == 12) throw std::runtime_error("FAT12 entries are not byte-aligned");
  // An entry takes 2 bytes on FAT16 and 4 on FAT32. FAT_BITS is the caller's word and must match
  // the image.
  return geometry().fat_offset + uint64_t{cluster} * (fat_bits / 8);
}

}  // namespace support
