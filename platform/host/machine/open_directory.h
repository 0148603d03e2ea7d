// The tree of a drive's open directories. A drive's current directory holds its chain of
// parents, a search holds the directory it lists; one that neither reaches is closed and its
// listing freed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/names/name_table.h"
#include "platform/host/names/text.h"
#include "platform/host/volumes/volume.h"

namespace host {

// Long-name mode: an entry's long name as the long-name searches see it, judged once.
struct KnownLongName {
  const char *text = nullptr;  // UTF-8, LENGTH bytes
  uint32_t length = 0;
  bool ascii = false;  // every byte below 80h
  // The 8.3 name itself, or it but for the case of ASCII letters: -1 until first needed.
  int8_t is_dos_name = -1;
};

// An open directory of a drive, and its listing once read. A node let go of is kept for the
// next one as forget() leaves it: a member added here must be put back there too.
struct Node {
  std::shared_ptr<Node> parent;  // null for the root
  Volume *volume = nullptr;
  std::shared_ptr<Directory> dir;
  uint32_t index_in_parent = 0;  // its own entry in the parent's listing
  std::string path;              // below the root in DOS form: "A\B", "" for the root
  // Whether PATH reads as a canonical absolute path would (0 no, 1 yes, -1 not yet judged).
  int8_t path_canonical = -1;

  bool listed = false;
  uint16_t list_error = DOS_OK;
  Listing listing;
  // Directory names -> entry index, built on the first lookup in a listing too long to scan.
  bool indexed = false;
  NameTable subdirectories;
  // The children open now, by entry index: a walk holds one or two, so a scan finds them.
  std::vector<std::pair<uint32_t, std::weak_ptr<Node>>> open_children;
  // Long-name mode: subdirectories by their long name, byte for byte, built on the first lookup.
  bool long_indexed = false;
  // Long-name mode: its path in long names below the root, once asked for.
  bool long_path_known = false;
  std::string long_path;
  std::unordered_map<std::string_view, uint32_t> long_subdirectories;
  // Long-name mode: per entry, made on the first long-name search of the listing, and the 8.3
  // names in UTF-8 that some of them point into.
  std::vector<KnownLongName> known_long_names;
  std::string converted_names;
  // The output forms: its place on the host (a folder's host path; an image's reference, "::"
  // and the path inside it), made from its parent's once asked for; HOST_PLACE_MODE is -1
  // until then, else the long-name mode it was made in. INNER_START: where the inner path begins.
  int8_t host_place_mode = -1;
  uint32_t inner_start = 0;
  std::string host_place;

  ~Node();
  // A new node, or one a walk let go of, taken back as new with its buffers kept.
  static std::shared_ptr<Node> make();
  // Reads the listing once: DOS_OK or the volume's error.
  uint16_t ensure_listed();
  // The subdirectory NAME (a DOS name, upper case), opened: DOS_OK and OUT set, or an error.
  // Its DOS path may be LONGEST bytes at most. REPEATED_DIRECTORY when the last entry found is
  // a later subdirectory of SELF of that name, which the name cannot reach.
  static uint16_t open_child(const std::shared_ptr<Node> &self, std::string_view name,
                             std::shared_ptr<Node> &out, size_t longest = longest_dos_path);
  // The same for entry INDEX of SELF's listing, a subdirectory found by other means (its long
  // name): SELF is listed.
  static uint16_t open_child_at(const std::shared_ptr<Node> &self, uint32_t index,
                                std::shared_ptr<Node> &out, size_t longest = longest_dos_path);

  // Whether the last entry found is another subdirectory of SELF's listing than entry INDEX,
  // one that NAMED (given its index) says bears the name INDEX was looked up by.
  template <typename Named>
  static bool found_a_later_twin(const Node &self, uint32_t index, Named named);

  // Puts every member back as in a new node, buffers kept, and hands over its parent.
  std::shared_ptr<Node> forget();

 private:
  void leave_parent();
};
using NodePtr = std::shared_ptr<Node>;

// The entry the last search (find first, find next) gave, in the listing of the directory it
// searches: the name of a subdirectory it gave leads to that entry alone. Null before any, and
// once any search has ended, as that listing may go with it. A pointer rather than a directory
// and a place: find next stores it for every entry it gives, in one instruction.
extern const Entry *last_entry_found;

template <typename Named>
bool Node::found_a_later_twin(const Node &self, uint32_t index, Named named) {
  const std::vector<Entry> &entries = self.listing.entries;
  const Entry *last = last_entry_found;
  // Most often the one found is the one its name leads to. Else compared as addresses: it may
  // lie in any listing, or in none still held.
  if (last == &entries[index]) return false;
  if (uintptr_t(last) - uintptr_t(entries.data()) >= entries.size() * sizeof(Entry)) return false;
  return (last->attributes & (DIRECTORY | VOLUME)) == DIRECTORY && !is_dot_name(last->name) &&
         named(size_t(last - entries.data()));
}

}  // namespace host
