// A host folder as a DOS volume. Each directory is one descriptor opened relative to its
// parent's, never following a link, so nothing outside the folder can be reached. Folders the
// walk enters next are read ahead on other threads; the walk takes what they read only when it
// is still the same folder, and reads everything else itself.
#include "platform/host/volumes/host_folder_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/names/text.h"
#include "platform/host/volumes/folder_lister.h"
#include "platform/host/volumes/kept_blocks.h"
#include "platform/host/volumes/read_ahead.h"

namespace host {

namespace {

class FolderDirectory : public Directory {
 public:
  ~FolderDirectory() override { leave(); }
  // Gives up its reads ahead and its descriptor.
  void leave() {
    if (children.inert()) {
      fd.reset();  // no reader to close it
      return;
    }
    children.drop();
    if (fd) children.retire(std::move(fd));
  }
  DescriptorPtr fd;
  bool root = false;
  size_t dos_length = 0;  // of its path below the drive's root
  Place place;
  bool read_before = false;  // a second listing must start over from the beginning
  ReadAheads children;       // its subdirectories read ahead
};
using FolderPtr = std::shared_ptr<FolderDirectory>;

// The walk makes a directory object for every folder it enters and drops it on the way back:
// a few dropped ones are kept per thread, their place's buffer with them, and their counts'
// blocks too, for the next folders.
struct KeptFolders {
  FolderDirectory *folders[kKeptBlocks];
  size_t count;
};

KeptFolders &kept_folders() {
  static thread_local KeptFolders kept;
  return kept;
}

struct FolderRecycler {
  void operator()(FolderDirectory *dir) const {
    dir->leave();
    // Its reads ahead hold the volume's threads: nothing kept may.
    if (!dir->children.inert()) dir->children = ReadAheads();
    KeptFolders &kept = kept_folders();
    if (kept.count == kKeptBlocks || dir->place.capacity() > 64) {
      delete dir;
      return;
    }
    kept.folders[kept.count++] = dir;
  }
};

// A directory object as new but for its buffers, on descriptor FD.
FolderPtr make_folder(DescriptorPtr fd, bool root, size_t dos_length, ReadAheads &&children) {
  KeptFolders &kept = kept_folders();
  FolderDirectory *dir = kept.count > 0 ? kept.folders[--kept.count] : new FolderDirectory();
  dir->fd = std::move(fd);
  dir->root = root;
  dir->dos_length = dos_length;
  dir->place.clear();
  dir->read_before = false;
  if (!children.inert() || !dir->children.inert()) dir->children = std::move(children);
  return FolderPtr(dir, FolderRecycler{}, KeptAllocator<FolderDirectory>{});
}

// From the heap while readers may come: a descriptor is let go of by whichever reader closes
// it, and blocks kept by a thread that then ends would be lost. Kept once no reader ever will
// (one core): then only the walk's thread holds it.
DescriptorPtr make_descriptor(int fd, bool readers) {
  if (readers) return std::make_shared<Descriptor>(fd);
  return std::allocate_shared<Descriptor>(KeptAllocator<Descriptor>{}, fd);
}

class FolderVolume : public Volume {
 public:
  explicit FolderVolume(int fd)
      : pool_(make_read_ahead_pool()),
        root_(make_folder(make_descriptor(fd, true), true, 0, ReadAheads(pool_))) {}
  ~FolderVolume() override { root_->children.drop(); }

  std::shared_ptr<Directory> root() override { return root_; }

  uint16_t list(Directory &dir, Listing &out) override {
    auto &folder = static_cast<FolderDirectory &>(dir);
    if (folder.read_before && lseek(folder.fd->fd, 0, SEEK_SET) < 0) {
      out.entries.clear();
      out.storage.clear();
      return error_from_errno(errno);
    }
    folder.read_before = true;
    return walk_lister(*pool_).list(folder.fd->fd, folder.root, out);
  }

  uint16_t open(Directory &parent, const Listing &listing, const Entry &entry,
                Opened &out) override {
    auto &folder = static_cast<FolderDirectory &>(parent);
    if (!(entry.attributes & DIRECTORY) || (entry.attributes & SYSTEM) ||
        entry.locator >= listing.storage.size())
      return DOS_PATH_NOT_FOUND;
    const char *name = listing.storage.data() + entry.locator;
    size_t dos_length = folder.dos_length + (folder.dos_length > 0) + dos_name_length(entry);
    if (!folder.children.empty() && take_read_ahead(folder, entry, name, dos_length, out))
      return DOS_OK;
    int fd = open_subfolder(folder.fd->fd, name);
    if (fd < 0) return error_from_errno(errno);
    // A folder no reader can take gets no reads ahead: no hold on the pool to count up and
    // down, nothing to drop on the way back, and no place in the walk's order.
    if (!may_read_ahead(*pool_)) {
      out.dir = make_folder(make_descriptor(fd, false), false, dos_length, ReadAheads());
      return DOS_OK;
    }
    FolderPtr dir = make_folder(make_descriptor(fd, true), false, dos_length, ReadAheads(pool_));
    dir->place.assign(folder.place.begin(), folder.place.end());
    dir->place.push_back(uint32_t(&entry - listing.entries.data()));
    out.dir = std::move(dir);
    return DOS_OK;
  }

  // The subdirectory ENTRY of FOLDER, named NAME, as a reader read it: true and OUT set, or
  // false and the walk reads it itself. What the caller put in OUT's listing is offered to the
  // reader in trade for its listing.
  __attribute__((noinline)) bool take_read_ahead(FolderDirectory &folder, const Entry &entry,
                                                 const char *name, size_t dos_length, Opened &out) {
    TakenFolder taken;
    taken.listing = std::move(out.listing);
    bool read_ahead = folder.children.take(entry.locator, folder.fd->fd, name, taken);
    out.listing = std::move(taken.listing);
    if (!read_ahead) return false;
    FolderPtr dir = make_folder(std::move(taken.fd), false, dos_length, std::move(taken.children));
    dir->place = std::move(taken.place);
    // Its descriptor has been read to the end by the thread that listed it.
    dir->read_before = true;
    out.dir = std::move(dir);
    out.listed = true;
    return true;
  }

  // The host name is the long name, "." and ".." their own. A backslash would read as a
  // separator in every path made of it, so a name holding one keeps its alias.
  std::string_view long_name(const Listing &listing, const Entry &entry) const override {
    if (entry.locator >= listing.storage.size()) return entry.name;
    const char *name = listing.storage.data() + entry.locator;
    // Judged by the thread that listed it, in long-name mode.
    if (entry.long_form & LONG_JUDGED)
      return entry.long_form & LONG_NONE ? std::string_view()
                                         : std::string_view(name, entry.long_length);
    // Else one pass finds the name's end or a backslash in it.
    const char *end = strchrnul(name, '\\');
    return *end == 0 ? std::string_view(name, size_t(end - name)) : std::string_view();
  }

  void read_ahead(Directory &dir, const Listing &listing) override {
    auto &folder = static_cast<FolderDirectory &>(dir);
    if (folder.children.inert()) return;
    folder.children.schedule(folder.fd, listing, folder.dos_length, folder.place);
  }

 private:
  ReadAheadPoolPtr pool_;
  FolderPtr root_;
};

}  // namespace

std::unique_ptr<Volume> open_host_folder(const std::string &path, std::string &why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = system_error_text(errno);  // the drive's refusal names the folder
    return nullptr;
  }
  return std::make_unique<FolderVolume>(fd);
}

int folder_descriptor(const Directory &dir) {
  return static_cast<const FolderDirectory &>(dir).fd->fd;
}

long find_host_name(const Listing &listing, std::string_view name) {
  for (size_t i = 0; i < listing.entries.size(); i++) {
    const Entry &e = listing.entries[i];
    if (is_dot_name(e.name)) continue;
    if (e.locator < listing.storage.size() &&
        name == std::string_view(listing.storage.data() + e.locator))
      return long(i);
  }
  return -1;
}

}  // namespace host
