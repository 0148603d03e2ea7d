// A host folder as a DOS volume. Each directory is one descriptor opened relative to its
// parent's, never following a link, so nothing outside the folder can be reached; a listing is
// one getdents64 pass, typed from the entries themselves, with a stat only where they cannot say.
// A few threads read ahead the subdirectories a walk enters next; the walk takes what they read
// only when it is still the same directory, and reads everything else itself.
#include "platform/host/volumes/host_folder_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/host/machine/dos_machine.h"
#include "platform/host/names/short_names.h"

namespace host {

namespace {

// A directory descriptor, shared by the directory and the reads ahead of its subdirectories.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() { close(fd); }
  const int fd;
};
using DescriptorPtr = std::shared_ptr<Descriptor>;

struct Ahead;
struct Pool;
// Where a directory stands in the walk: the indices of the entries that lead to it from the
// drive's root. Compared as sequences they give the walk's own depth-first order.
using Place = std::vector<uint32_t>;
using AheadPtr = std::shared_ptr<Ahead>;
// The subdirectories of one listing that are read ahead, by the locator of their entry.
using AheadMap = std::unordered_map<uint64_t, AheadPtr>;

// One subdirectory read ahead. Everything in it is guarded by the pool's lock, except that the
// thread that has set it running fills the results alone until it sets it ready.
struct Ahead {
  enum class State : uint8_t { queued, running, ready, gone };
  State state = State::queued;
  bool dropped = false;  // nobody will take it: a running read is thrown away when it ends
  DescriptorPtr parent;
  std::string name;  // host name in the parent
  size_t dos_length = 0;
  Place place;
  // Results, valid once ready.
  DescriptorPtr fd;
  struct stat status = {};  // of the folder, taken before it was read
  Listing listing;
  AheadMap children;
};

class FolderDirectory : public Directory {
 public:
  FolderDirectory(DescriptorPtr fd, bool root, size_t dos_length, Place place)
      : fd(std::move(fd)), root(root), dos_length(dos_length), place(std::move(place)) {}
  ~FolderDirectory() override;
  const DescriptorPtr fd;
  const bool root;
  const size_t dos_length;  // of its path below the drive's root
  const Place place;
  bool read_before = false;  // a second listing must start over from the beginning
  bool has_ahead = false;    // LISTING_AHEAD holds its first listing, read by another thread
  Listing listing_ahead;
  bool ahead_scheduled = false;  // its subdirectories are in CHILDREN
  AheadMap children;             // guarded by the pool's lock
  std::shared_ptr<Pool> pool;
};

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether NOW is the folder that was THEN, its entries untouched since: the same inode, and
// neither its contents nor its own metadata changed.
bool unchanged(const struct stat &now, const struct stat &then) {
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}

uint16_t error_from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return DOS_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN_FILES;
    default: return DOS_READ_FAULT;
  }
}

// DOS attributes of an entry of type TYPE (a d_type) named NAME in directory FD.
uint8_t attributes_of(int fd, const char *name, unsigned char type) {
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ARCHIVE;
    type = S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISREG(st.st_mode) ? DT_REG
           : S_ISLNK(st.st_mode) ? DT_LNK
                                 : DT_CHR;
  }
  uint8_t hidden = name[0] == '.' ? HIDDEN : 0;
  switch (type) {
    case DT_DIR: return DIRECTORY | hidden;
    case DT_REG: return ARCHIVE | hidden;
    case DT_LNK:
      // A link counts as what it names; a link to a directory is listed but never entered,
      // and a dangling one is a file.
      if (fstatat(fd, name, &st, 0) != 0) return ARCHIVE | hidden;
      if (S_ISDIR(st.st_mode)) return DIRECTORY | SYSTEM | hidden;
      if (S_ISREG(st.st_mode)) return ARCHIVE | hidden;
      return SYSTEM | hidden;
    default: return SYSTEM | hidden;
  }
}

// Whether ENTRY is a subdirectory that a walk enters: a plain directory, not hidden, not a
// link, not "." or "..", with a path DOS can name.
bool walked_into(const Listing &listing, const Entry &entry, size_t parent_length) {
  if ((entry.attributes & (DIRECTORY | HIDDEN | SYSTEM | VOLUME)) != DIRECTORY) return false;
  if (entry.name[0] == '.' || entry.locator >= listing.storage.size()) return false;
  return parent_length + (parent_length > 0) + strlen(entry.name) <= longest_dos_path;
}

// What one thread needs to list a folder; each thread has its own, so a listing costs no
// allocation once they have grown.
class Lister {
 public:
  uint16_t list(int fd, bool root, Listing &out) {
    out.entries.clear();
    out.storage.clear();
    raw_.clear();
    if (buffer_.empty()) buffer_.resize(256 * 1024);
    for (;;) {
      long got = syscall(SYS_getdents64, fd, buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return error_from_errno(errno);
      }
      if (got == 0) break;
      for (long pos = 0; pos < got;) {
        auto *d = reinterpret_cast<struct dirent64 *>(buffer_.data() + pos);
        pos += d->d_reclen;
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        size_t length = strlen(name);
        raw_.push_back({uint32_t(out.storage.size()), uint32_t(length), d->d_type, 0});
        out.storage.append(name, length + 1);
      }
    }

    names_.clear();
    for (const Raw &r : raw_) names_.emplace_back(out.storage.data() + r.offset, r.length);
    make_short_names(names_, short_, &order_);

    size_t dots = root ? 0 : 2;
    out.entries.resize(dots + raw_.size());
    if (!root) {
      strcpy(out.entries[0].name, ".");
      strcpy(out.entries[1].name, "..");
      out.entries[0].attributes = out.entries[1].attributes = DIRECTORY;
      // Walked by path alone: these two name no host entry of their own.
      out.entries[0].locator = out.entries[1].locator = UINT64_MAX;
    }
    for (Raw &r : raw_) r.attributes = attributes_of(fd, out.storage.data() + r.offset, r.type);
    // Directories first, then files, each in the bytewise order of the DOS names.
    size_t k = dots;
    for (int files = 0; files < 2; files++) {
      for (uint32_t i : order_) {
        if (bool(raw_[i].attributes & DIRECTORY) == bool(files)) continue;
        Entry &e = out.entries[k++];
        memcpy(e.name, short_[i].name, sizeof e.name);
        e.attributes = raw_[i].attributes;
        e.locator = raw_[i].offset;
      }
    }
    return DOS_OK;
  }

 private:
  struct Raw {
    uint32_t offset;  // of the host name in the listing's storage
    uint32_t length;
    unsigned char type;
    uint8_t attributes;
  };
  std::vector<char> buffer_;
  std::vector<Raw> raw_;
  std::vector<uint32_t> order_;
  std::vector<std::string_view> names_;
  std::vector<ShortName> short_;
};

// The threads that read ahead, and the directories waiting for them, taken in the walk's own
// depth-first order (a directory read by one thread while others go deeper elsewhere would
// otherwise be passed over); a window bounds how much is read and not yet taken, which bounds
// memory and descriptors.
struct Pool {
  // Each directory read ahead holds a descriptor until it is taken: the window leaves most of
  // the process's descriptors to the walk, which would otherwise meet EMFILE where it never did.
  size_t window_directories = 128;
  static constexpr size_t window_entries = 64 * 1024;

  std::mutex lock;
  std::condition_variable work;   // a directory queued, room in the window, or stop
  std::condition_variable ready;  // a running read has ended
  std::vector<AheadPtr> queue;    // a heap, the earliest place on top
  size_t held_directories = 0;    // running or ready, not taken
  size_t held_entries = 0;        // in ready listings not taken
  bool stop = false;
  size_t thread_count = SIZE_MAX;  // counted when first needed: a walk of one folder needs none
  std::vector<std::thread> threads;
  pid_t owner = 0;  // the process the threads run in

  // In a child forked from the process that started the threads they do not exist, and their
  // lock and conditions may be caught in any state: nothing of the pool is touched there.
  bool forked_away() const { return !threads.empty() && getpid() != owner; }
  static std::shared_ptr<Pool> make() {
    return std::shared_ptr<Pool>(new Pool, [](Pool *pool) {
      if (!pool->forked_away()) delete pool;
    });
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    work.notify_all();
    for (std::thread &t : threads) t.join();
  }

  size_t threads_wanted() {
    if (thread_count == SIZE_MAX) {
      // The cores this process may run on, which a container or taskset may hold below the
      // machine's.
      cpu_set_t set;
      size_t cores = sched_getaffinity(0, sizeof set, &set) == 0
                         ? size_t(CPU_COUNT(&set))
                         : size_t(std::thread::hardware_concurrency());
      // The walk keeps one core busy; on two cores one thread reads ahead, on one none does.
      thread_count = cores <= 1 ? 0 : std::min<size_t>(cores - 1, 4);
      struct rlimit files;
      if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        window_directories = std::min<size_t>(window_directories, size_t(files.rlim_cur) / 8);
      if (window_directories < 4) thread_count = 0;
    }
    return thread_count;
  }

  // Queues the subdirectories of LISTING that a walk enters (the lock is held).
  void schedule(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                const Place &place, AheadMap &into) {
    bool any = false;
    for (size_t i = 0; i < listing.entries.size(); i++) {
      const Entry &e = listing.entries[i];
      if (!walked_into(listing, e, dos_length)) continue;
      auto ahead = std::make_shared<Ahead>();
      ahead->parent = parent;
      ahead->name = listing.storage.data() + e.locator;
      ahead->dos_length = dos_length + (dos_length > 0) + strlen(e.name);
      ahead->place = place;
      ahead->place.push_back(uint32_t(i));
      into.emplace(e.locator, ahead);
      queue.push_back(std::move(ahead));
      std::push_heap(queue.begin(), queue.end(), later);
      any = true;
    }
    if (!any) return;
    if (threads.empty() && !start_threads()) {
      // No thread could be had: the walk reads everything itself.
      for (auto &[locator, ahead] : into) {
        (void)locator;
        ahead->state = Ahead::State::gone;
        ahead->parent.reset();
      }
      into.clear();
      queue.clear();
      return;
    }
    work.notify_all();
  }

  static bool later(const AheadPtr &a, const AheadPtr &b) { return b->place < a->place; }

  // Gives up the reads of MAP that nobody will take (the lock is held).
  void drop(AheadMap &map) {
    for (auto &[locator, ahead] : map) {
      (void)locator;
      give_up(*ahead);
    }
    map.clear();
  }

  void give_up(Ahead &a) {
    switch (a.state) {
      case Ahead::State::queued:
        a.state = Ahead::State::gone;
        a.parent.reset();
        break;
      case Ahead::State::running: a.dropped = true; break;
      case Ahead::State::ready:
        release(a);
        drop(a.children);
        a.listing = Listing();
        a.fd.reset();
        break;
      case Ahead::State::gone: break;
    }
  }

  // A ready read leaves the window (the lock is held).
  void release(Ahead &a) {
    a.state = Ahead::State::gone;
    held_directories--;
    held_entries -= a.listing.entries.size();
    work.notify_all();
  }

  // Starts the threads; false when not one could be started. At a process or memory limit
  // (EAGAIN) the walk goes on with the threads it got, or with none.
  bool start_threads() {
    owner = getpid();
    size_t count = threads_wanted();
    if (count == 0) return false;
    // Signals stay with the main thread, whose handlers restore the terminal.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      threads.reserve(count);
      for (size_t i = 0; i < count; i++) threads.emplace_back([this] { run(); });
    } catch (const std::exception &) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    thread_count = threads.size();
    return !threads.empty();
  }

  void run() {
    // Blocked here as well as inherited: a thread library that sets up the new thread's mask
    // itself (the thread sanitizer's does) would otherwise let a signal land on this thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    Lister lister;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      work.wait(hold, [this] {
        return stop || (!queue.empty() && held_directories < window_directories &&
                        held_entries < window_entries);
      });
      if (stop) return;
      std::pop_heap(queue.begin(), queue.end(), later);
      AheadPtr ahead = std::move(queue.back());
      queue.pop_back();
      if (ahead->state != Ahead::State::queued) continue;
      ahead->state = Ahead::State::running;
      held_directories++;
      DescriptorPtr parent = std::move(ahead->parent);
      hold.unlock();
      bool read = false;
      try {
        read = read_one(lister, parent->fd, *ahead);
      } catch (const std::exception &) {
        // Out of memory here: the walk reads this folder itself, and meets the limit itself.
      }
      parent.reset();
      hold.lock();
      ahead->state = Ahead::State::ready;
      held_entries += ahead->listing.entries.size();
      if (read && !ahead->dropped) {
        try {
          schedule(ahead->fd, ahead->listing, ahead->dos_length, ahead->place, ahead->children);
        } catch (const std::exception &) {
          // The subdirectories queued so far are read ahead; the rest the walk reads itself.
        }
      } else {
        release(*ahead);
        ahead->listing = Listing();
        ahead->fd.reset();
      }
      ready.notify_all();
    }
  }

  // Opens and lists A; false when anything failed (the walk then reads it itself, and meets
  // the failure as it always would).
  static bool read_one(Lister &lister, int parent_fd, Ahead &a) {
    int fd = openat(parent_fd, a.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    a.fd = std::make_shared<Descriptor>(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    a.status = st;
    return lister.list(fd, false, a.listing) == DOS_OK;
  }
};

FolderDirectory::~FolderDirectory() {
  if (pool && !children.empty() && !pool->forked_away()) {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->drop(children);
  }
}

class FolderVolume : public Volume {
 public:
  explicit FolderVolume(int fd)
      : pool_(Pool::make()),
        root_(
            std::make_shared<FolderDirectory>(std::make_shared<Descriptor>(fd), true, 0, Place())) {
    root_->pool = pool_;
  }
  ~FolderVolume() override {
    if (pool_->forked_away()) return;
    std::lock_guard<std::mutex> hold(pool_->lock);
    pool_->drop(root_->children);
  }

  std::shared_ptr<Directory> root() override { return root_; }

  uint16_t list(Directory &dir, Listing &out) override {
    auto &folder = static_cast<FolderDirectory &>(dir);
    if (folder.has_ahead) {
      folder.has_ahead = false;
      folder.read_before = true;
      out = std::move(folder.listing_ahead);
      folder.listing_ahead = Listing();
      return DOS_OK;
    }
    if (folder.read_before && lseek(folder.fd->fd, 0, SEEK_SET) < 0) {
      out.entries.clear();
      out.storage.clear();
      return error_from_errno(errno);
    }
    folder.read_before = true;
    return lister_.list(folder.fd->fd, folder.root, out);
  }

  uint16_t open(Directory &parent, const Listing &listing, const Entry &entry,
                std::shared_ptr<Directory> &out) override {
    auto &folder = static_cast<FolderDirectory &>(parent);
    if (!(entry.attributes & DIRECTORY) || (entry.attributes & SYSTEM) ||
        entry.locator >= listing.storage.size())
      return DOS_PATH_NOT_FOUND;
    const char *name = listing.storage.data() + entry.locator;
    size_t dos_length = folder.dos_length + (folder.dos_length > 0) + strlen(entry.name);
    if (AheadPtr ahead = take_ahead(folder, entry.locator)) {
      // Read by another thread: used only while the name still leads to that very folder and
      // nothing in it has changed since, so a folder removed, replaced or changed meanwhile is
      // read again here and met exactly as the walk would meet it.
      struct stat st;
      if (fstatat(folder.fd->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
          unchanged(st, ahead->status)) {
        auto dir = std::make_shared<FolderDirectory>(std::move(ahead->fd), false, dos_length,
                                                     std::move(ahead->place));
        dir->pool = pool_;
        dir->has_ahead = true;
        dir->listing_ahead = std::move(ahead->listing);
        dir->children = std::move(ahead->children);
        dir->ahead_scheduled = true;
        out = std::move(dir);
        return DOS_OK;
      }
      std::lock_guard<std::mutex> hold(pool_->lock);
      pool_->drop(ahead->children);
    }
    int fd = openat(folder.fd->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return error_from_errno(errno);
    Place place = folder.place;
    place.push_back(uint32_t(&entry - listing.entries.data()));
    auto dir = std::make_shared<FolderDirectory>(std::make_shared<Descriptor>(fd), false,
                                                 dos_length, std::move(place));
    dir->pool = pool_;
    out = std::move(dir);
    return DOS_OK;
  }

  void read_ahead(Directory &dir, const Listing &listing) override {
    auto &folder = static_cast<FolderDirectory &>(dir);
    if (folder.ahead_scheduled) return;
    folder.ahead_scheduled = true;
    if (std::none_of(listing.entries.begin(), listing.entries.end(),
                     [&](const Entry &e) { return walked_into(listing, e, folder.dos_length); }))
      return;
    std::lock_guard<std::mutex> hold(pool_->lock);
    if (pool_->threads_wanted() == 0) return;
    pool_->schedule(folder.fd, listing, folder.dos_length, folder.place, folder.children);
  }

 private:
  // The read ahead of the entry at LOCATOR of FOLDER, when one is ready or about to be; null
  // when the walk must read it itself.
  AheadPtr take_ahead(FolderDirectory &folder, uint64_t locator) {
    if (folder.children.empty()) return nullptr;
    std::unique_lock<std::mutex> hold(pool_->lock);
    auto it = folder.children.find(locator);
    if (it == folder.children.end()) return nullptr;
    AheadPtr ahead = std::move(it->second);
    folder.children.erase(it);
    switch (ahead->state) {
      case Ahead::State::queued:
        // Not begun: quicker read here than waited for.
        pool_->give_up(*ahead);
        return nullptr;
      case Ahead::State::running:
        pool_->ready.wait(hold, [&] { return ahead->state != Ahead::State::running; });
        break;
      default: break;
    }
    if (ahead->state != Ahead::State::ready) return nullptr;
    pool_->release(*ahead);
    return ahead;
  }

  std::shared_ptr<Pool> pool_;
  std::shared_ptr<FolderDirectory> root_;
  Lister lister_;
};

}  // namespace

std::unique_ptr<Volume> open_host_folder(const std::string &path, std::string &why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + strerror(errno);
    return nullptr;
  }
  return std::make_unique<FolderVolume>(fd);
}

long find_host_name(const Listing &listing, std::string_view name) {
  for (size_t i = 0; i < listing.entries.size(); i++) {
    const Entry &e = listing.entries[i];
    if (e.name[0] == '.' && (e.name[1] == 0 || (e.name[1] == '.' && e.name[2] == 0))) continue;
    if (e.locator < listing.storage.size() &&
        name == std::string_view(listing.storage.data() + e.locator))
      return long(i);
  }
  return -1;
}

}  // namespace host
