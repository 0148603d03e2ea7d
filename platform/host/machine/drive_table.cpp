// The drive table: DIRSCAN_DRIVE_<letter> mappings read once at start, each volume opened when
// its drive is first used, and the start drive chosen as the folder drive that holds the host's
// current folder most deeply.
#include "platform/host/machine/drive_table.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/host/machine/searches.h"
#include "platform/host/names/text.h"
#include "platform/host/volumes/host_folder_volume.h"

namespace host {

namespace {

Drive drives[26];
uint8_t current = 2;      // C:
bool long_start = false;  // the start directory in long-name mode, deeper than DOS can name
Refusal refusal;
std::vector<Refusal> notices;

// Every refusal names the drive and what its variable gave, image and partition included.
uint16_t refused(uint8_t number, const std::string &why) {
  const Drive &d = drives[number];
  char letter = char('A' + number);
  refusal.subject = std::string(1, letter) + ": " + d.source;
  if (d.source.empty())
    refusal.subject = std::string(1, letter) + ": DIRSCAN_DRIVE_" + letter + " is empty";
  if (d.kind == Drive::Kind::image && d.partition != 0)
    refusal.subject += "@" + std::to_string(d.partition);
  refusal.why = why;
  return drive_refused;
}

bool names_image(const struct stat &st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

// What VALUE maps a drive to: a folder, a whole image, "image@N" for partition N, or an image
// in an archive, "archive::member" (with "@N" too).
void classify(Drive &d, const std::string &value) {
  d.source = value;
  d.partition = 0;
  if (value.empty()) {
    d.kind = Drive::Kind::broken;
    d.problem = "set it to a folder or a disk image";
    return;
  }
  struct stat st;
  if (stat(value.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      d.kind = Drive::Kind::folder;
    } else if (names_image(st)) {
      d.kind = Drive::Kind::image;
    } else {
      d.kind = Drive::Kind::broken;
      d.problem = "not a folder or a disk image";
    }
    return;
  }
  int error = errno;
  // "image@N", "archive::member", "archive::member@N".
  std::string base = value;
  int partition = 0;
  size_t at = value.rfind('@');
  if (at != std::string::npos && at > 0 && value.size() - at - 1 >= 1 &&
      value.size() - at - 1 <= 6 &&
      value.find_first_not_of("0123456789", at + 1) == std::string::npos) {
    base = value.substr(0, at);
    partition = atoi(value.c_str() + at + 1);
  }
  for (const std::string &source : {base, value}) {
    std::string file = image_file_of(source);
    if (stat(file.c_str(), &st) == 0 && names_image(st)) {
      d.kind = Drive::Kind::image;
      d.source = source;
      d.partition = source == value ? 0 : partition;
      if (source != value && partition == 0) {
        // Without @N the first FAT partition is taken; @0 would be read as the same, silently.
        d.kind = Drive::Kind::broken;
        d.source = value;
        d.problem =
            "partitions are numbered from 1 (@1 is the first; without @N the first "
            "FAT partition is used)";
      }
      return;
    }
  }
  d.kind = Drive::Kind::broken;
  d.problem = system_error_text(error);
  // "image@x": the image is there, the partition is what is wrong.
  if (at != std::string::npos && at > 0 &&
      stat(image_file_of(value.substr(0, at)).c_str(), &st) == 0 && names_image(st))
    d.problem =
        "not a partition number (@1 is the first; without @N the first FAT partition is used)";
}

// The drive variable an environment entry sets: its letter in capitals, or 0 when the entry
// is none. A name that only looks like one is kept as a notice, as it is ignored.
char drive_letter_of(const char *entry, bool capitals) {
  static const char prefix[] = "DIRSCAN_DRIVE_";
  if (strncmp(entry, prefix, sizeof prefix - 1) != 0) return 0;
  const char *name_end = strchr(entry, '=');
  if (name_end == nullptr) return 0;
  std::string name(entry, size_t(name_end - entry));
  char letter = entry[sizeof prefix - 1];
  bool one_letter = name.size() == sizeof prefix;
  if (one_letter && letter >= 'A' && letter <= 'Z') return capitals ? letter : 0;
  if (one_letter && letter >= 'a' && letter <= 'z') return capitals ? 0 : char(letter - 0x20);
  if (capitals) notices.push_back({name, "ignored: a drive variable ends in one letter, A to Z"});
  return 0;
}

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

// Whether host folder ROOT holds PATH (both real, absolute paths).
bool holds(const std::string &root, const std::string &path) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The current directory of a folder drive set to host folder REST below its root, as deep as
// DOS can name it.
uint16_t enter_host_path(uint8_t number, const std::string &rest) {
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK) return error;
  NodePtr node = d->root;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string component = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    if (node->ensure_listed() != DOS_OK) break;
    long index = find_host_name(node->listing, component);
    if (index < 0) break;
    const Entry &e = node->listing.entries[size_t(index)];
    NodePtr next;
    if (Node::open_child(node, e.name, next, long_start ? std::string::npos : longest_dos_path) !=
        DOS_OK)
      break;
    node = next;
  }
  d->current = node;
  return DOS_OK;
}

}  // namespace

uint16_t start_drives(const char *const *environment, const std::string &host_cwd, bool long_names,
                      const std::vector<std::pair<char, std::string>> &given) {
  reset_searches();
  notices.clear();
  long_start = long_names;
  want_long_names(long_names);
  for (Drive &d : drives) {
    d.current.reset();
    d.root.reset();
    d = Drive{};
  }
  // Drives given on the command line come before the variables, which then say nothing.
  bool on_command_line[26] = {};
  for (const auto &[letter, value] : given) {
    drives[letter - 'A'] = Drive{};
    classify(drives[letter - 'A'], value);
    on_command_line[letter - 'A'] = true;
  }
  // Capital letters first: a small one stands for the same drive, unless the capital is set.
  for (bool capitals : {true, false}) {
    for (const char *const *e = environment; e != nullptr && *e != nullptr; e++) {
      char letter = drive_letter_of(*e, capitals);
      if (letter == 0) continue;
      if (on_command_line[letter - 'A']) continue;
      Drive &d = drives[letter - 'A'];
      std::string_view entry = *e;
      std::string_view name = entry.substr(0, entry.find('='));
      if (d.kind != Drive::Kind::unmapped) {
        notices.push_back({std::string(name), std::string("ignored: DIRSCAN_DRIVE_") + letter +
                                                  " names drive " + letter + ":"});
        continue;
      }
      classify(d, std::string(entry.substr(name.size() + 1)));
    }
  }
  Drive &c = drives[2];
  if (c.kind == Drive::Kind::unmapped) classify(c, host_cwd.empty() ? "." : host_cwd);

  // The start drive: the folder drive whose root holds the current folder most deeply.
  current = 2;
  std::string here = real_path(host_cwd.empty() ? "." : host_cwd);
  int best = -1;
  std::string best_root;
  for (int i = 0; i < 26 && !here.empty(); i++) {
    if (drives[i].kind != Drive::Kind::folder) continue;
    std::string root = real_path(drives[i].source);
    if (root.empty() || !holds(root, here)) continue;
    if (best < 0 || root.size() > best_root.size()) best = i, best_root = root;
  }
  if (best < 0) return DOS_OK;
  current = uint8_t(best);
  return enter_host_path(current, best_root == "/" ? here : here.substr(best_root.size()));
}

const Refusal &last_refusal() { return refusal; }

const std::vector<Refusal> &drive_notices() { return notices; }

namespace {

// The first use of a drive: its volume opened, its root made current.
__attribute__((noinline)) uint16_t open_drive_first(uint8_t number, Drive *&out) {
  if (number >= 26) return DOS_INVALID_DRIVE;
  Drive &d = drives[number];
  if (d.kind == Drive::Kind::unmapped) return DOS_INVALID_DRIVE;
  if (!d.opened) {
    std::string why;
    if (d.kind == Drive::Kind::broken) return refused(number, d.problem);
    d.volume = d.kind == Drive::Kind::folder ? open_host_folder(d.source, why)
                                             : open_disk_image(d.source, d.partition, why);
    if (!d.volume) return refused(number, why.empty() ? "cannot be opened" : why);
    d.root = std::make_shared<Node>();
    d.root->volume = d.volume.get();
    d.root->dir = d.volume->root();
    d.current = d.root;
    d.opened = true;
  }
  out = &d;
  return DOS_OK;
}

}  // namespace

// A walk asks for its drive some four times a folder: a drive open already costs a test.
uint16_t open_drive(uint8_t number, Drive *&out) {
  if (number < 26 && drives[number].opened) {
    out = &drives[number];
    return DOS_OK;
  }
  return open_drive_first(number, out);
}

uint16_t make_current(uint8_t number, NodePtr node) {
  // A walk changes directory twice per folder, on a drive long opened.
  if (number < 26 && drives[number].opened) {
    drives[number].current = std::move(node);
    return DOS_OK;
  }
  Drive *d;
  if (uint16_t error = open_drive(number, d); error != DOS_OK) return error;
  d->current = std::move(node);
  return DOS_OK;
}

uint8_t current_drive_number() { return current; }

int drive_of_volume(const Volume *volume) {
  for (int i = 0; i < 26; i++)
    if (drives[i].opened && drives[i].volume.get() == volume) return i;
  return -1;
}

const Drive &drive_entry(uint8_t number) { return drives[number]; }

void set_current_drive(uint8_t number) { current = number; }

uint16_t select_drive(uint8_t number) {
  Drive *d;
  uint16_t result = open_drive(number, d);
  if (result == DOS_OK) set_current_drive(number);
  return result;
}

}  // namespace host

extern "C" const char *platform_drive_advice(u8 drive) {
  static std::string advice;
  char letter = char('A' + drive);
  advice = std::string("set DIRSCAN_DRIVE_") + letter +
           " to a folder or a disk image, or give --drive " + letter + "=VALUE";
  return advice.c_str();
}
