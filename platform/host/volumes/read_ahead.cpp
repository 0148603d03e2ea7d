// The threads that read ahead, and the folders waiting for them, taken in the walk's own
// depth-first order (a folder read by one thread while others go deeper elsewhere would
// otherwise be passed over); a window bounds how much is read and not yet taken, which bounds
// memory and descriptors. The pool's lock and conditions are used here and nowhere else.
#include "platform/host/volumes/read_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/names/text.h"

namespace host {

using AheadPtr = std::shared_ptr<Ahead>;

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

namespace {

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether NOW is the folder that was THEN, its entries untouched since: the same inode, and
// neither its contents nor its own metadata changed.
bool unchanged(const struct stat &now, const struct stat &then) {
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}

// Every signal but those a fault of the thread itself raises: one of those, blocked, would
// kill the process without its handler, which gives the terminal back.
void all_but_faults(sigset_t &set) {
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
}

// Whether ENTRY is a subdirectory that a walk enters: a plain directory, not hidden, not a
// link, not "." or "..", with a path DOS can name.
bool walked_into(const Listing &listing, const Entry &entry, size_t parent_length) {
  if ((entry.attributes & (DIRECTORY | HIDDEN | SYSTEM | VOLUME)) != DIRECTORY) return false;
  if (entry.name[0] == '.' || entry.locator >= listing.storage.size()) return false;
  return parent_length + (parent_length > 0) + strlen(entry.name) <= longest_dos_path;
}

}  // namespace

class ReadAheadPool {
 public:
  // Each folder read ahead holds a descriptor until it is taken: the window leaves most of the
  // process's descriptors to the walk, which would otherwise meet EMFILE where it never did.
  size_t window_directories = 128;
  static constexpr size_t window_entries = 64 * 1024;

  std::mutex lock;
  std::condition_variable work;   // a folder queued, room in the window, or stop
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

  ~ReadAheadPool() {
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

  // The read of the entry at LOCATOR of MAP, when one is ready or about to be; null when the
  // walk must read it itself.
  AheadPtr take(AheadMap &map, uint64_t locator) {
    std::unique_lock<std::mutex> hold(lock);
    auto it = map.find(locator);
    if (it == map.end()) return nullptr;
    AheadPtr ahead = std::move(it->second);
    map.erase(it);
    switch (ahead->state) {
      case Ahead::State::queued:
        // Not begun: quicker read here than waited for.
        give_up(*ahead);
        return nullptr;
      case Ahead::State::running:
        ready.wait(hold, [&] { return ahead->state != Ahead::State::running; });
        break;
      default: break;
    }
    if (ahead->state != Ahead::State::ready) return nullptr;
    release(*ahead);
    return ahead;
  }

  // Starts the threads; false when not one could be started. At a process or memory limit
  // (EAGAIN) the walk goes on with the threads it got, or with none.
  bool start_threads() {
    owner = getpid();
    size_t count = threads_wanted();
    if (count == 0) return false;
    // Signals stay with the main thread, whose handlers restore the terminal.
    sigset_t all, old;
    all_but_faults(all);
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
    all_but_faults(all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    FolderLister lister;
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
  static bool read_one(FolderLister &lister, int parent_fd, Ahead &a) {
    int fd = open_subfolder(parent_fd, a.name.c_str());
    if (fd < 0) return false;
    a.fd = std::make_shared<Descriptor>(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    a.status = st;
    return lister.list(fd, false, a.listing) == DOS_OK;
  }
};

ReadAheadPoolPtr make_read_ahead_pool() {
  return ReadAheadPoolPtr(new ReadAheadPool, [](ReadAheadPool *pool) {
    if (!pool->forked_away()) delete pool;
  });
}

ReadAheads::ReadAheads(ReadAheadPoolPtr pool, AheadMap &&map)
    : pool_(std::move(pool)), scheduled_(true), map_(std::move(map)) {}

ReadAheads::ReadAheads(ReadAheads &&other) noexcept
    : pool_(std::move(other.pool_)), scheduled_(other.scheduled_), map_(std::move(other.map_)) {
  other.map_.clear();
}

ReadAheads &ReadAheads::operator=(ReadAheads &&other) noexcept {
  if (this != &other) {
    drop();
    pool_ = std::move(other.pool_);
    scheduled_ = other.scheduled_;
    map_ = std::move(other.map_);
    other.map_.clear();
  }
  return *this;
}

void ReadAheads::schedule(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                          const Place &place) {
  if (scheduled_ || !pool_) return;
  scheduled_ = true;
  if (std::none_of(listing.entries.begin(), listing.entries.end(),
                   [&](const Entry &e) { return walked_into(listing, e, dos_length); }))
    return;
  std::lock_guard<std::mutex> hold(pool_->lock);
  if (pool_->threads_wanted() == 0) return;
  pool_->schedule(parent, listing, dos_length, place, map_);
}

bool ReadAheads::take(uint64_t locator, int parent, const char *name, TakenFolder &out) {
  if (map_.empty()) return false;
  AheadPtr ahead = pool_->take(map_, locator);
  if (!ahead) return false;
  // Used only while the name still leads to that very folder and nothing in it has changed
  // since, so a folder removed, replaced or changed meanwhile is read again by the walk and met
  // exactly as the walk would meet it.
  ReadAheads children(pool_, std::move(ahead->children));
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      !unchanged(st, ahead->status))
    return false;
  out.fd = std::move(ahead->fd);
  out.listing = std::move(ahead->listing);
  out.place = std::move(ahead->place);
  out.children = std::move(children);
  return true;
}

void ReadAheads::drop() {
  if (!pool_ || map_.empty() || pool_->forked_away()) return;
  std::lock_guard<std::mutex> hold(pool_->lock);
  pool_->drop(map_);
}

}  // namespace host
