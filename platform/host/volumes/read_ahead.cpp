// The threads that read ahead and the folders waiting for them. A folder is handed over by one
// atomic state word: queued, then reading (the reader that claimed it), then ready (its listing
// published with one release store), or gone when the walk got there first or left it behind.
// The folders wait in one heap, the earliest in the walk's own order on top, so that the readers
// go depth first just ahead of the walk (a folder read by one reader while others go deeper
// elsewhere would otherwise be passed over); a window bounds how much is read and not yet taken,
// which bounds memory and descriptors (up to twice over when what it holds lies further on than
// what the walk needs now). Nothing here sleeps on a lock: a reader with nothing to do sleeps on
// a futex, and is woken only when there is work for it (a push while it sleeps, the window half
// emptied, or the walk at a folder no reader began); the walk, at a folder a reader is reading,
// first reads the next unbegun folders itself, as a reader would, then spins a moment, and
// sleeps only after that.
#include "platform/host/volumes/read_ahead.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/names/text.h"

namespace host {

namespace {

// A folder's state; WAITER is set beside READING while the walk sleeps on it.
constexpr uint32_t kQueued = 0, kReading = 1, kReady = 2, kFailed = 3, kGone = 4;
constexpr uint32_t kWaiter = 0x100;
constexpr uint32_t kStateOnly = 0xFF;

// A listing read this recently is taken as it was read: the walk would have read it at about
// the same moment. Older ones (the walk held up, say by a pipe nobody reads) are checked.
constexpr uint64_t kTrustedFor = 10'000'000;  // ns
// A read not past its first step whose thread has not run for this long (its CPU clock) is
// taken to be stalled (on a busy machine): the walk reads the folder itself rather than wait
// on, and the reader stops at its next step. One whose thread's clock cannot be read is given
// the longer time without moving. A read past its first step is waited for, however long: read
// twice it would cost the walk the whole read, and the memory of two listings of what may be
// a huge folder.
constexpr uint64_t kNotRunFor = 2'000'000;      // ns
constexpr uint64_t kStalledAfter = 10'000'000;  // ns
constexpr uint64_t kLookEvery = 500'000;        // ns
// The most readers a walk ever has: beyond it the kernel's own locks, not the readers, are what
// the walk waits for.
constexpr size_t kMostReaders = 6;
// Readers started at once, and how many folders the walk must read itself, for want of a
// reader that got there first, before one more is started.
constexpr size_t kFirstReaders = 2;
constexpr size_t kGrowAfter = 4;
// How many times the folders listed before any start the walk must have listed, or know of
// still to enter, before its readers start.
constexpr size_t kWorthStarting = 4;

size_t start_after = 16;
// The reader of a folder the walk read itself.
constexpr size_t kByTheWalk = SIZE_MAX;
std::atomic<size_t> handed_out{0};

// Forks seen, counted in the child; a pool knows the count it was made at.
std::atomic<unsigned> forks{0};
unsigned forks_now() {
  static const bool watching = [] {
    pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
    return true;
  }();
  (void)watching;
  return forks.load(std::memory_order_relaxed);
}

long futex(std::atomic<uint32_t> &word, int op, uint32_t value, const timespec *timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op | FUTEX_PRIVATE_FLAG, value,
                 timeout, nullptr, 0);
}

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

void pause_once() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A folder's times are those of the file system's coarse clock, and some file systems keep
// them to the second or two: a change this long before a read began may bear a time after it.
constexpr time_t kTimesBlurredBy = 2;  // s

// The file system's clock before a folder is opened: any change of it from then on stamps the
// folder with this time or later.
timespec clock_before_read() {
  timespec t = {};
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

bool before(const struct timespec &time, const struct timespec &limit) {
  return time.tv_sec != limit.tv_sec ? time.tv_sec < limit.tv_sec : time.tv_nsec < limit.tv_nsec;
}

// Whether the folder or directory of descriptor FD is untouched since a read began at BEGAN:
// neither its entries nor its own metadata changed (either moves its change time) after a
// moment safely before the read. A stat of a descriptor looks up no name.
bool unchanged_since(int fd, const struct timespec &began) {
  struct stat st;
  struct timespec limit = began;
  limit.tv_sec -= kTimesBlurredBy;
  return fstat(fd, &st) == 0 && before(st.st_ctim, limit) && before(st.st_mtim, limit);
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

// Held for a few instructions at a time; a holder that is not running is waited out by giving
// up the core rather than by sleeping in the kernel.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire); spins++) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 64)
          pause_once();
        else
          sched_yield();
      }
    }
  }
  bool try_lock() {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace

using AheadPtr = std::shared_ptr<Ahead>;

// One subdirectory to read ahead. PARENT, NAME, LOCATOR, DOS_LENGTH and PLACE are set before it
// is queued; PARENT belongs to whoever moves it on from queued (the reader that claims it, or
// the walk that gets there first or leaves it behind), and is let go by them. The results are
// written by the reader that claimed it, before it sets it ready, and then belong to the walk.
struct Ahead {
  std::atomic<uint32_t> state{kQueued};
  std::atomic<uint32_t> progress{0};  // counted up by the reader as its listing goes on
  // The CPU clock of the reader's thread, once CLOCKED.
  clockid_t clock = 0;
  std::atomic<bool> clocked{false};
  DescriptorPtr parent;
  std::string name;  // host name in the parent
  uint64_t locator = 0;
  size_t dos_length = 0;
  Place place;
  // Results, valid once ready.
  DescriptorPtr fd;
  timespec began = {};  // the file system's clock before the folder was opened
  bool big = false;     // the walk found it big, and left it to the readers
  uint64_t read_at = 0;
  Listing listing;
  ReadAheads children;

  // As new, but for the buffers of its name and place.
  void renew() {
    state.store(kQueued, std::memory_order_relaxed);
    progress.store(0, std::memory_order_relaxed);
    clock = 0;
    clocked.store(false, std::memory_order_relaxed);
    parent.reset();
    name.clear();
    locator = 0;
    dos_length = 0;
    place.clear();
    fd.reset();
    began = {};
    big = false;
    read_at = 0;
    listing = Listing();
    children = ReadAheads();
  }
};

namespace {

// What a reader keeps of the records and lists of records the walk is done with, to make its
// next ones of: made again in place, where taking each from the heap and giving it back cost
// more than the rest of its work. None on the walk's thread.
struct Recycled {
  static constexpr size_t kRecords = 128, kLists = 16, kLongestList = 256;
  std::vector<AheadPtr> records;
  std::vector<std::vector<AheadPtr>> lists;
  // Keeps H when nothing else holds it.
  void keep(AheadPtr &h) {
    if (h.use_count() != 1 || records.size() >= kRecords) return;
    h->renew();
    records.push_back(std::move(h));
  }
  void keep(std::vector<AheadPtr> &list) {
    if (lists.size() >= kLists || list.capacity() > kLongestList) return;
    list.clear();
    lists.push_back(std::move(list));
  }
};
thread_local Recycled *recycled = nullptr;

AheadPtr new_ahead() {
  if (recycled == nullptr || recycled->records.empty()) return std::make_shared<Ahead>();
  AheadPtr a = std::move(recycled->records.back());
  recycled->records.pop_back();
  return a;
}

}  // namespace

class ReadAheadPool {
 public:
  ReadAheadPool() : born_(forks_now()), start_after_(start_after) {
    // On one core nothing is read ahead, and nothing is kept for a start that never comes.
    cpu_set_t set;
    cores_ = sched_getaffinity(0, sizeof set, &set) == 0
                 ? size_t(CPU_COUNT(&set))
                 : size_t(std::thread::hardware_concurrency());
    if (cores_ <= 1) usable_ = false;
  }

  ~ReadAheadPool() {
    stop_.store(true);
    seq_.fetch_add(1);
    futex(seq_, FUTEX_WAKE, INT_MAX, nullptr);
    for (pthread_t t : threads_) pthread_join(t, nullptr);
    // What the readers left queued goes while the rest of the pool is still here.
    for (Waiting &w : heap_) w.ahead->parent.reset();
    heap_.clear();
    for (AheadPtr &a : deferred_) a->parent.reset();
    for (Inbox &in : inboxes_) {
      in.fds.clear();
      in.husks.clear();
      in.lists.clear();
    }
  }

  // In a child forked from the process that started the threads they do not exist, and the
  // heap's lock may be caught held: such a child reads everything itself.
  bool forked_away() const { return forks.load(std::memory_order_relaxed) != born_; }

  enum class Schedule { kNone, kLater, kNow };
  // The walk has listed a folder itself: whether its subdirectories are queued now, kept for
  // the readers' start, or not read ahead at all. Starts the readers once the walk has listed
  // enough folders, and one more whenever the walk keeps getting to folders before any reader
  // did.
  Schedule walk_listed(int fd) {
    if (!usable_ || forked_away()) return Schedule::kNone;
    listed_by_walk_++;
    if (threads_.empty()) {
      if (listed_by_walk_ <= start_after_ || !worth_starting()) return Schedule::kLater;
      measure(fd);
      for (size_t i = 0; usable_ && i < std::min(kFirstReaders, most_readers_); i++) add_reader();
      if (threads_.empty()) usable_ = false;
      since_growth_ = 0;
      if (!usable_) {
        for (AheadPtr &a : deferred_) drop(*a);
        deferred_ = std::vector<AheadPtr>();
        return Schedule::kNone;
      }
      // The folders met before the start are the siblings of the walk's path, and of its
      // ancestors: the top of the tree, which would otherwise all be left to the walk.
      std::vector<AheadPtr> waiting = std::move(deferred_);
      deferred_ = std::vector<AheadPtr>();
      push(waiting);
      return Schedule::kNow;
    }
    walk_read();
    return Schedule::kNow;
  }

  // Threads cost the walk more than reading a few dozen small folders itself: they start once
  // it has listed several times the folders it lists first, or knows of as many it has still
  // to enter.
  bool worth_starting() const {
    if (listed_by_walk_ > kWorthStarting * start_after_) return true;
    size_t waiting = 0;
    for (const AheadPtr &a : deferred_)
      waiting += (a->state.load(std::memory_order_relaxed) & kStateOnly) == kQueued;
    return waiting >= kWorthStarting * start_after_;
  }

  // Keeps AHEADS, queued before the readers start, for their start.
  void defer(const std::vector<AheadPtr> &aheads) {
    deferred_.insert(deferred_.end(), aheads.begin(), aheads.end());
  }

  // Puts AHEADS from FROM on in the heap, and wakes as many sleeping readers as they need.
  void push(const std::vector<AheadPtr> &aheads, size_t from = 0) {
    if (from >= aheads.size()) return;
    heap_lock_.lock();
    try {
      for (size_t i = from; i < aheads.size(); i++) {
        heap_.push_back(waiting(aheads[i]));
        std::push_heap(heap_.begin(), heap_.end(), Later());
      }
    } catch (...) {
      heap_changed();
      heap_lock_.unlock();
      throw;
    }
    heap_changed();
    heap_lock_.unlock();
    handed_out.fetch_add(aheads.size() - from, std::memory_order_relaxed);
    seq_.fetch_add(1);
    // Readers that are awake take what they can; only what is left over wakes sleeping ones.
    if (size_t sleeping = idle_.load(); sleeping > 0) {
      size_t busy = readers_.load() - std::min(readers_.load(), sleeping + stalled_.load());
      size_t waiting = heaped_.load();
      if (waiting > busy)
        futex(seq_, FUTEX_WAKE, int(std::min({sleeping, aheads.size() - from, waiting - busy})),
              nullptr);
    }
  }

  // A folder ready and not taken leaves the window: it is taken, or dropped.
  void release(size_t entries) {
    size_t held = held_.fetch_sub(1) - 1;
    held_entries_.fetch_sub(entries);
    if (held <= window_ / 2) overdraft_.store(0, std::memory_order_relaxed);
    // Readers that stopped at a full window go on once it is half empty, all at once.
    if (held <= window_ / 2 && held_entries_.load() <= kWindowEntries / 2) wake_stalled();
  }

  // Wakes the readers asleep at a full window, once: until one of them stops there again, a
  // wake-up would only find them woken (a system call on the walk's thread for each folder it
  // takes meanwhile).
  void wake_stalled() {
    if (stalled_.load() == 0 || stalled_woken_.exchange(true)) return;
    seq_.fetch_add(1);
    futex(seq_, FUTEX_WAKE, INT_MAX, nullptr);
  }

  // The walk has reached a folder no reader began. When readers sleep at a full window, what
  // they hold lies further on than what the walk needs now (a slow read of a big folder let
  // the others run on past its subtree): they may hold a few more, for the folders just ahead.
  void walk_passed() {
    if (stalled_.load() == 0) return;
    if (size_t more = overdraft_.load(std::memory_order_relaxed); more < window_)
      overdraft_.store(std::min(window_, more + kOverdraftStep), std::memory_order_relaxed);
    if (window_full()) return;
    wake_stalled();
  }

  // Keeps FD for a reader to let go, the one that opened it (ORIGIN) when it has room; false
  // when there is no reader to do it.
  bool retire(DescriptorPtr &fd, size_t origin) {
    if (threads_.empty() || forked_away()) return false;
    if (send_back(origin, fd, &Inbox::fds, inbox_fds_)) return true;
    retired_lock_.lock();
    bool room = retired_.size() < window_ / 2;
    if (room) {
      try {
        retired_.push_back(std::move(fd));
      } catch (const std::exception &) {
        room = false;
      }
      retired_count_.store(retired_.size());
    }
    retired_lock_.unlock();
    return room;
  }

  // What the walk is done with, made by the reader ORIGIN, let go by that reader: memory goes
  // back to the thread that took it from the heap, which takes it again at once, where freed
  // here it would meet that reader at the heap's lock (and a futex call on either side).
  // False when it is to be let go here.
  bool send_back(size_t origin, AheadPtr &husk) {
    return send_back(origin, husk, &Inbox::husks, kInboxHusks);
  }
  bool send_back(size_t origin, std::vector<AheadPtr> &list) {
    return send_back(origin, list, &Inbox::lists, kInboxLists);
  }
  // ITEM into the QUEUE of ORIGIN's inbox, which holds at most MOST.
  template <class Item, class Box>
  bool send_back(size_t origin, Item &item, std::vector<Item> Box::*queue, size_t most) {
    Inbox *in = inbox(origin);
    if (!in || !in->lock.try_lock()) return false;
    bool sent = false;
    if ((in->*queue).size() < most) {
      try {
        (in->*queue).push_back(std::move(item));
        in->count.fetch_add(1, std::memory_order_relaxed);
        sent = true;
      } catch (const std::exception &) {
      }
    }
    in->lock.unlock();
    return sent;
  }

  // Gives up A: whoever holds it next lets its results go.
  void drop(Ahead &a) {
    uint32_t s = a.state.load(std::memory_order_acquire);
    for (;;) {
      switch (s & kStateOnly) {
        case kQueued:
          // Nobody claimed it: its hold on the parent goes now, not when a reader meets it.
          if (a.state.compare_exchange_weak(s, kGone, std::memory_order_acq_rel)) {
            a.parent.reset();
            return;
          }
          continue;
        case kReading:
          // The reader stops listing at its next step, sees it gone and lets it go.
          if (a.state.compare_exchange_weak(s, kGone, std::memory_order_acq_rel)) {
            a.progress.fetch_or(kListingGivenUp, std::memory_order_relaxed);
            return;
          }
          continue;
        case kReady:
          // Ready: no reader touches it any more.
          a.state.store(kGone, std::memory_order_relaxed);
          release(a.listing.entries.size());
          let_go(a);
          return;
        default: return;
      }
    }
  }

  // Waits while a reader reads A: true when it ended (ready or not), false when the walk should
  // read it itself. Meanwhile the walk reads, as a reader would, the next folders no reader has
  // begun: on few cores it then shares the reading with its readers rather than wait for them.
  // Then it spins a moment, since most folders take a few microseconds.
  bool wait_for(Ahead &a) {
    uint32_t s = a.state.load(std::memory_order_acquire);
    while ((s & kStateOnly) == kReading && help()) s = a.state.load(std::memory_order_acquire);
    for (int spins = 0; (s & kStateOnly) == kReading && spins < 1000; spins++) {
      pause_once();
      s = a.state.load(std::memory_order_acquire);
    }
    uint64_t moved_at = now_ns();
    uint32_t progress = a.progress.load(std::memory_order_relaxed);
    uint64_t ran = ran_for(a);
    while ((s & kStateOnly) == kReading) {
      if (!(s & kWaiter) && !a.state.compare_exchange_weak(s, s | kWaiter)) continue;
      uint64_t now = now_ns();
      if (uint32_t p = a.progress.load(std::memory_order_relaxed); p != progress) {
        progress = p;
        moved_at = now;
      }
      if (uint64_t r = ran_for(a); r != ran) {
        ran = r;
        moved_at = now;
      }
      // A listing past its first step is waited for however long its thread is held up: read
      // here as well, the folder would be held twice in memory, and the walk would pay the
      // whole read again.
      bool begun = progress >= 2;
      uint64_t stalled_after = ran != 0 ? kNotRunFor : kStalledAfter, waited = now - moved_at;
      if (!begun && waited >= stalled_after) {
        // Stalled: the walk reads it itself, and the reader stops at its next step.
        if (a.state.compare_exchange_strong(s, kGone, std::memory_order_acq_rel)) {
          a.progress.fetch_or(kListingGivenUp, std::memory_order_relaxed);
          return false;
        }
        continue;
      }
      timespec left = {0, long(begun ? kLookEvery : std::min(kLookEvery, stalled_after - waited))};
      futex(a.state, FUTEX_WAIT, kReading | kWaiter, &left);
      s = a.state.load(std::memory_order_acquire);
    }
    return true;
  }

  // Reads the next folder that no reader has begun: false when there is none, or no room.
  bool help() {
    if (forked_away() || window_full()) return false;
    AheadPtr b = pop();
    if (!b) return false;
    if (b->big) {
      if ((b->state.load(std::memory_order_acquire) & kStateOnly) != kQueued) return true;
      // Left to the readers, and still the next: the walk waits.
      push(std::vector<AheadPtr>{std::move(b)});
      return false;
    }
    uint32_t queued = kQueued;
    if (!b->state.compare_exchange_strong(queued, kReading, std::memory_order_acq_rel))
      return true;  // the walk left it behind
    DescriptorPtr parent = std::move(b->parent);
    // A big folder is left to the readers: read here, it would hold the walk up for as long
    // (/usr/share/man/man1, some 30 ms) while the folder it waits for is done in microseconds.
    b->began = clock_before_read();
    int fd = open_subfolder(parent->fd, b->name.c_str());
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        ::close(fd);
      } else if (st.st_size > kBigFolderBytes) {
        ::close(fd);
        give_back(b, std::move(parent));
        return false;
      } else {
        try {
          b->fd = std::make_shared<Descriptor>(fd);
        } catch (const std::exception &) {
          ::close(fd);  // read below opens it again, or meets the limit
        }
      }
    }
    held_.fetch_add(1);
    read(walk_lister_, *parent, *b, kByTheWalk);
    walk_read();
    return true;
  }

  // B, claimed by the walk and not read, queued again for the readers.
  void give_back(const AheadPtr &b, DescriptorPtr parent) {
    b->big = true;
    b->parent = std::move(parent);
    uint32_t reading = kReading;
    if (!b->state.compare_exchange_strong(reading, kQueued, std::memory_order_acq_rel)) {
      b->parent.reset();  // given up meanwhile
      return;
    }
    try {
      push(std::vector<AheadPtr>{b});
    } catch (const std::exception &) {
      // Out of memory: left queued, the walk reads it when it gets there.
    }
  }

  // How long the thread reading A has run, or 0 while that is not known.
  static uint64_t ran_for(const Ahead &a) {
    timespec t;
    if (!a.clocked.load(std::memory_order_acquire) || clock_gettime(a.clock, &t) != 0) return 0;
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
  }

  // The results of A, which nobody will take, let go.
  static void let_go(Ahead &a) {
    a.children.drop();
    a.listing = Listing();
    a.fd.reset();
  }

 private:
  // Entries read and not taken: each holds some 50 bytes, and the memory a reader's heap grows
  // to stays with the process.
  static constexpr size_t kWindowEntries = 64 * 1024;
  static constexpr size_t kReaderStack = 256 * 1024;
  static constexpr size_t kOverdraftStep = 16;
  // Folders read ahead and not yet taken, at most, when the descriptor limit leaves room (see
  // measure): readers that keep this far ahead go on past a big folder the walk waits on, where
  // a window of 128 had them sleep. One reader, which shares the reading with the walk, keeps
  // the window it had: on two cores the larger one showed no gain.
  static constexpr size_t kWindow = 512, kWindowOfOne = 128;
  // The descriptors a walk holds itself at most: one a level of the deepest path it can enter
  // (a long-name path of 259 characters has at most 130), the standard ones and a drive's.
  static constexpr rlim_t kWalksOwnFiles = 160;
  // A folder the walk leaves to the readers rather than read while it waits: on ext4 some
  // thousand entries and more.
  static constexpr off_t kBigFolderBytes = 64 * 1024;

  // The walk has read a folder for want of a free reader: one more reader, every so often.
  void walk_read() {
    if (++since_growth_ >= kGrowAfter && threads_.size() < most_readers_) {
      add_reader();
      since_growth_ = 0;
    }
  }

  // The cores this process may run on (a container or taskset may hold it below the machine's),
  // and the window the descriptor limit leaves room for.
  void measure(int fd) {
    size_t cores = cores_;
    // The walk keeps one core busy; on two cores one thread reads ahead, on one none does.
    most_readers_ = cores <= 1 ? 0 : std::min(cores - 1, kMostReaders);
    window_ = most_readers_ > 1 ? kWindow : kWindowOfOne;
    // Each folder read ahead holds a descriptor until it is taken, and the readers may hold up
    // to about three windows and one each (ready, held over, being read, waiting to be closed):
    // the window is an eighth of what the walk's own deepest path leaves, so that the walk never
    // meets EMFILE where it would on one core.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
      window_ = files.rlim_cur <= kWalksOwnFiles
                    ? 0
                    : std::min<size_t>(window_, size_t(files.rlim_cur - kWalksOwnFiles) / 8);
    if (window_ < 4 || most_readers_ == 0) {
      usable_ = false;
      return;
    }
    // Descriptors waiting to be closed: half the window in the shared list, half in the
    // readers' own.
    inbox_fds_ = window_ / 2 / most_readers_;
    make_room_for_descriptors(fd);
  }

  // The kernel grows a process's table of descriptors by doubling it as more are open, and
  // once the process has threads, each growth waits until every core has passed a quiescent
  // point: 15 to 30 ms here, for the thread that opens the descriptor and for every other one
  // that opens one meanwhile, the walk included. So the table is grown here, before the
  // readers start, at once to all that they and the walk can hold. FD is any open descriptor.
  void make_room_for_descriptors(int fd) const {
    size_t most = kWalksOwnFiles + 4 * window_ + kMostReaders;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        most >= files.rlim_cur)
      most = size_t(files.rlim_cur) - 1;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, int(most));
    if (high >= 0) ::close(high);
  }

  // Starts one more reader; at a process or memory limit (EAGAIN) the walk goes on with the
  // readers it has, or with none. A reader's stack is small: the default 8 MiB each would take
  // from an address-space limit what the walk itself then lacks.
  void add_reader() {
    // Signals stay with the main thread, whose handlers restore the terminal.
    sigset_t all, old;
    all_but_faults(all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_attr_setstacksize(&attributes, kReaderStack);
      threads_.reserve(most_readers_);  // a few words: never grown while readers run
      started = pthread_create(&thread, &attributes, &ReadAheadPool::reader, this) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (started) {
      threads_.push_back(thread);
      readers_.fetch_add(1);
    } else {
      most_readers_ = threads_.size();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  static void *reader(void *pool) {
    static_cast<ReadAheadPool *>(pool)->run();
    return nullptr;
  }

  // A folder in the heap, with the first levels of its place packed beside it, so that most
  // comparisons there read no folder: 16 bits a level, the index plus one (0 past the end);
  // an index too big for them ends the packing, and equal keys compare the whole places.
  struct Waiting {
    uint64_t high, low;  // levels 0 to 3, 4 to 7
    AheadPtr ahead;
  };
  static void packed(const Place &place, uint64_t (&key)[2]) {
    key[0] = key[1] = 0;
    for (size_t level = 0; level < 8 && level < place.size(); level++) {
      uint64_t index = uint64_t(place[level]) + 1;
      bool fits = index < 0xFFFF;
      key[level / 4] |= (fits ? index : 0xFFFF) << (48 - 16 * (level % 4));
      if (!fits) break;
    }
  }
  static Waiting waiting(const AheadPtr &a) {
    uint64_t key[2];
    packed(a->place, key);
    return {key[0], key[1], a};
  }
  // The heap's size and its earliest folder's packed place, for a look without the lock;
  // under HEAP_LOCK.
  void heap_changed() {
    heaped_.store(heap_.size());
    top_high_.store(heap_.empty() ? UINT64_MAX : heap_.front().high, std::memory_order_relaxed);
    top_low_.store(heap_.empty() ? UINT64_MAX : heap_.front().low, std::memory_order_relaxed);
  }
  // Whether a folder waits in the heap that the walk needs before A (as far as the packed
  // places tell; equal ones count as not): A is then read after it, not before.
  bool earlier_waiting(const Ahead &a) const {
    if (heaped_.load(std::memory_order_relaxed) == 0) return false;
    uint64_t key[2];
    packed(a.place, key);
    uint64_t high = top_high_.load(std::memory_order_relaxed);
    return high != key[0] ? high < key[0] : top_low_.load(std::memory_order_relaxed) < key[1];
  }
  // An object, not a function, so that the heap's steps have it inline.
  struct Later {
    bool operator()(const Waiting &a, const Waiting &b) const {
      if (a.high != b.high) return b.high < a.high;
      if (a.low != b.low) return b.low < a.low;
      return b.ahead->place < a.ahead->place;
    }
  };

  AheadPtr pop() {
    if (heaped_.load(std::memory_order_relaxed) == 0) return nullptr;
    heap_lock_.lock();
    AheadPtr a;
    if (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), Later());
      a = std::move(heap_.back().ahead);
      heap_.pop_back();
      heap_changed();
    }
    heap_lock_.unlock();
    return a;
  }

  bool window_full() const {
    return held_.load() >= window_ + overdraft_.load(std::memory_order_relaxed) ||
           held_entries_.load() >= kWindowEntries;
  }

  void run() {
    // Blocked here as well as inherited: a thread library that sets up the new thread's mask
    // itself (the thread sanitizer's does) would otherwise let a signal land on this thread.
    sigset_t all;
    all_but_faults(all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    FolderLister lister;
    std::vector<DescriptorPtr> closing;
    const size_t slot = next_slot_.fetch_add(1);
    Inbox *in = inbox(slot);
    std::vector<DescriptorPtr> fds;
    std::vector<AheadPtr> husks;
    std::vector<std::vector<AheadPtr>> lists;
    std::vector<Listing> spare;
    Recycled kept;
    try {
      spare.reserve(kSpareListings);
      kept.records.reserve(Recycled::kRecords);
      kept.lists.reserve(Recycled::kLists);
      recycled = &kept;
    } catch (const std::exception &) {
    }
    clockid_t clock;
    bool clocked = pthread_getcpuclockid(pthread_self(), &clock) == 0;
    // The first subdirectory of the folder this reader read last: next in the walk's order after
    // it, so read next here without a trip through the heap.
    AheadPtr next;
    while (!stop_.load()) {
      if (in && in->count.load(std::memory_order_relaxed) > 0) {
        in->lock.lock();
        fds.swap(in->fds);
        husks.swap(in->husks);
        lists.swap(in->lists);
        in->count.store(0, std::memory_order_relaxed);
        in->lock.unlock();
        fds.clear();
        // A listing's buffers that came back with a record are listed into again here.
        for (AheadPtr &h : husks) {
          if (spare.size() < spare.capacity() && small(h->listing))
            spare.push_back(std::move(h->listing));
          if (recycled) kept.keep(h);
        }
        husks.clear();
        if (recycled)
          for (std::vector<AheadPtr> &list : lists) kept.keep(list);
        lists.clear();
      }
      if (retired_count_.load(std::memory_order_relaxed) > 0) {
        retired_lock_.lock();
        closing.swap(retired_);
        retired_count_.store(0);
        retired_lock_.unlock();
        closing.clear();
      }
      uint32_t seen = seq_.load();
      bool full = window_full();
      if (next && (full || earlier_waiting(*next))) {
        // Not kept through a sleep: the walk may read it while it waits, or another reader.
        // Nor read before a folder the walk needs sooner, which another reader queued.
        try {
          push(std::vector<AheadPtr>{std::move(next)});
        } catch (const std::exception &) {
          // Out of memory: left queued, the walk reads it when it gets there.
        }
        next.reset();
      }
      AheadPtr a = full ? nullptr : next ? std::move(next) : pop();
      if (!a && !full && !looking_.exchange(true, std::memory_order_acquire)) {
        // Folders come in a moment apart while the walk reads its own: a short look is cheaper
        // than a sleep and a wake-up. One reader looks; the others sleep at once, since a
        // push wakes as many as it has work for, and several looking burn a core each.
        for (int spins = 0; spins < 1000 && heaped_.load(std::memory_order_relaxed) == 0 &&
                            !stop_.load(std::memory_order_relaxed);
             spins++)
          pause_once();
        looking_.store(false, std::memory_order_release);
        if (heaped_.load(std::memory_order_relaxed) > 0) continue;
      }
      if (!a) {
        // Announced first, then looked again: a push or a release after the look changes SEQ,
        // so the sleep ends at once.
        std::atomic<size_t> &count = full ? stalled_ : idle_;
        count.fetch_add(1);
        if (full) stalled_woken_.store(false);
        if (!stop_.load() && (full ? window_full() : heaped_.load() == 0))
          futex(seq_, FUTEX_WAIT, seen, nullptr);
        count.fetch_sub(1);
        continue;
      }
      uint32_t queued = kQueued;
      if (!a->state.compare_exchange_strong(queued, kReading, std::memory_order_acq_rel))
        continue;  // the walk got there first, or left it behind
      if (clocked) {
        a->clock = clock;
        a->clocked.store(true, std::memory_order_release);
      }
      DescriptorPtr parent = std::move(a->parent);
      held_.fetch_add(1);
      if (!spare.empty()) {
        a->listing = std::move(spare.back());
        spare.pop_back();
      }
      read(lister, *parent, *a, slot, &next);
    }
    recycled = nullptr;
  }

  // Reads A and publishes it (claimed, the window counting it). Its first subdirectory goes to
  // NEXT when there is one, the rest to the heap; all of them to the heap without NEXT.
  void read(FolderLister &lister, const Descriptor &parent, Ahead &a, size_t slot,
            AheadPtr *next = nullptr) {
    bool read = false;
    try {
      read = read_one(lister, parent.fd, a);
      if (read) {
        a.children.pool_ = this;
        a.children.origin_ = slot;
        a.children.queue(a.fd, a.listing, a.dos_length, a.place, true, next);
      }
    } catch (const std::exception &) {
      // Out of memory here: the walk reads this folder itself, and meets the limit itself.
      read = false;
    }
    a.read_at = now_ns();
    uint32_t s = a.state.load(std::memory_order_relaxed);
    if (read) held_entries_.fetch_add(a.listing.entries.size());
    for (;;) {
      if ((s & kStateOnly) != kReading) {
        // Given up meanwhile.
        if (read) held_entries_.fetch_sub(a.listing.entries.size());
        held_.fetch_sub(1);
        let_go(a);
        return;
      }
      if (!read) let_go(a);
      if (a.state.compare_exchange_weak(s, read ? kReady : kFailed, std::memory_order_acq_rel)) {
        if (!read) held_.fetch_sub(1);
        if (s & kWaiter) futex(a.state, FUTEX_WAKE, 1, nullptr);
        return;
      }
    }
  }

  // Opens and lists A; false when anything failed (the walk then reads it itself, and meets
  // the failure as it always would).
  static bool read_one(FolderLister &lister, int parent_fd, Ahead &a) {
    if (!a.fd) {
      a.began = clock_before_read();
      int fd = open_subfolder(parent_fd, a.name.c_str());
      if (fd < 0) return false;
      a.fd = std::make_shared<Descriptor>(fd);
    }
    return lister.list(a.fd->fd, false, a.listing, &a.progress) == DOS_OK;
  }

  const unsigned born_;
  const size_t start_after_;
  // The walk's own.
  bool usable_ = true;
  size_t listed_by_walk_ = 0, since_growth_ = 0;
  size_t most_readers_ = 0;
  size_t cores_ = 0;
  std::vector<AheadPtr> deferred_;  // queued before the readers started
  FolderLister walk_lister_;        // the walk's own
  friend FolderLister &walk_lister(ReadAheadPool &pool);
  friend bool may_read_ahead(const ReadAheadPool &pool);
  size_t window_ = 0;
  std::vector<pthread_t> threads_;
  // Shared.
  SpinLock heap_lock_;
  std::vector<Waiting> heap_;      // guarded by HEAP_LOCK
  std::atomic<size_t> heaped_{0};  // its size, to look at without the lock
  std::atomic<uint64_t> top_high_{UINT64_MAX}, top_low_{UINT64_MAX};  // its earliest's place
  std::atomic<size_t> held_{0};                                       // reading or ready, not taken
  std::atomic<size_t> held_entries_{0};
  std::atomic<size_t> overdraft_{0};  // folders held beyond the window, for the walk's next ones
  std::atomic<uint32_t> seq_{0};      // changes whenever a sleeping reader may have work
  std::atomic<size_t> readers_{0};    // started
  std::atomic<size_t> idle_{0};       // readers asleep for want of folders
  std::atomic<size_t> stalled_{0};    // readers asleep at a full window
  std::atomic<bool> stalled_woken_{false};  // and woken since the last of them stopped there
  std::atomic<bool> looking_{false};        // a reader without work is looking a moment for some
  std::atomic<bool> stop_{false};
  SpinLock retired_lock_;
  std::vector<DescriptorPtr> retired_;  // guarded by RETIRED_LOCK
  std::atomic<size_t> retired_count_{0};
  // What goes back to each reader, by the order they started in.
  struct Inbox {
    SpinLock lock;
    std::vector<DescriptorPtr> fds;  // guarded by LOCK, and the rest too
    std::vector<AheadPtr> husks;
    std::vector<std::vector<AheadPtr>> lists;
    std::atomic<size_t> count{0};
  };
  static constexpr size_t kInboxHusks = 256, kInboxLists = 64;
  // Listings' buffers a reader keeps to list into, each no bigger than a small folder needs.
  static constexpr size_t kSpareListings = 16;
  static bool small(const Listing &l) {
    return (l.entries.capacity() > 0 || l.storage.capacity() > 15) && l.entries.capacity() <= 512 &&
           l.storage.capacity() <= 16 * 1024 && l.long_names.capacity() == 0;
  }
  Inbox inboxes_[kMostReaders];  // one per reader there may be
  size_t inbox_fds_ = 0;         // descriptors each holds at most
  std::atomic<size_t> next_slot_{0};
  Inbox *inbox(size_t slot) {
    return slot < most_readers_ && !stop_.load(std::memory_order_relaxed) && !forked_away()
               ? &inboxes_[slot]
               : nullptr;
  }
};

ReadAheadPoolPtr make_read_ahead_pool() {
  return ReadAheadPoolPtr(new ReadAheadPool, [](ReadAheadPool *pool) {
    if (!pool->forked_away()) delete pool;
  });
}

size_t set_read_ahead_start(size_t folders) { return std::exchange(start_after, folders); }

size_t read_ahead_handed_out() { return handed_out.load(); }

FolderLister &walk_lister(ReadAheadPool &pool) { return pool.walk_lister_; }

bool may_read_ahead(const ReadAheadPool &pool) { return pool.usable_ && !pool.forked_away(); }

ReadAheads::ReadAheads(ReadAheads &&other) noexcept
    : owner_(std::move(other.owner_)),
      pool_(other.pool_),
      origin_(other.origin_),
      scheduled_(other.scheduled_),
      next_(other.next_),
      aheads_(std::move(other.aheads_)) {
  other.aheads_.clear();
}

ReadAheads &ReadAheads::operator=(ReadAheads &&other) noexcept {
  if (this != &other) {
    drop();
    owner_ = std::move(other.owner_);
    pool_ = other.pool_;
    origin_ = other.origin_;
    scheduled_ = other.scheduled_;
    next_ = other.next_;
    aheads_ = std::move(other.aheads_);
    other.aheads_.clear();
  }
  return *this;
}

void ReadAheads::queue(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                       const Place &place, bool now, std::shared_ptr<Ahead> *keep) {
  scheduled_ = true;
  // A listing has its directories first: what follows them is not looked at.
  size_t directories = 0;
  while (directories < listing.entries.size() &&
         (listing.entries[directories].attributes & DIRECTORY) != 0)
    directories++;
  // Counted first: the list is made once at its size, not grown a step at a time.
  size_t count = 0;
  for (size_t i = 0; i < directories; i++)
    count += walked_into(listing, listing.entries[i], dos_length);
  if (count == 0) return;
  if (aheads_.capacity() == 0 && recycled && !recycled->lists.empty()) {
    aheads_.swap(recycled->lists.back());
    recycled->lists.pop_back();
  }
  aheads_.reserve(aheads_.size() + count);
  for (size_t i = 0; i < directories; i++) {
    const Entry &e = listing.entries[i];
    if (!walked_into(listing, e, dos_length)) continue;
    AheadPtr a = new_ahead();
    a->parent = parent;
    a->name.assign(listing.storage.data() + e.locator);
    a->locator = e.locator;
    a->dos_length = dos_length + (dos_length > 0) + strlen(e.name);
    a->place.reserve(place.size() + 1);
    a->place.assign(place.begin(), place.end());
    a->place.push_back(uint32_t(i));
    aheads_.push_back(std::move(a));
  }
  if (aheads_.empty()) return;
  if (!now) {
    pool_->defer(aheads_);
  } else if (keep) {
    *keep = aheads_[0];
    handed_out.fetch_add(1, std::memory_order_relaxed);
    pool_->push(aheads_, 1);
  } else {
    pool_->push(aheads_);
  }
}

void ReadAheads::schedule(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                          const Place &place) {
  if (scheduled_ || !pool_) return;
  scheduled_ = true;
  try {
    ReadAheadPool::Schedule when = pool_->walk_listed(parent->fd);
    if (when == ReadAheadPool::Schedule::kNone) return;
    queue(parent, listing, dos_length, place, when == ReadAheadPool::Schedule::kNow);
  } catch (const std::exception &) {
    // Out of memory: the walk reads the rest itself.
    drop();
  }
}

bool ReadAheads::take(uint64_t locator, int parent, const char *name, TakenFolder &out) {
  if (aheads_.empty()) return false;
  // The walk takes them in order: the next one is where the last left off.
  size_t at = next_ < aheads_.size() && aheads_[next_] && aheads_[next_]->locator == locator
                  ? next_
                  : SIZE_MAX;
  for (size_t i = 0; at == SIZE_MAX && i < aheads_.size(); i++)
    if (aheads_[i] && aheads_[i]->locator == locator) at = i;
  if (at == SIZE_MAX || !aheads_[at]) return false;
  AheadPtr a = std::move(aheads_[at]);
  next_ = at + 1;
  ReadAheadPool &pool = *pool_;
  uint32_t s = a->state.load(std::memory_order_acquire);
  // Not begun: quicker read here than waited for. Claimed meanwhile: waited for below.
  if ((s & kStateOnly) == kQueued &&
      a->state.compare_exchange_strong(s, kGone, std::memory_order_acq_rel)) {
    a->parent.reset();
    pool.walk_passed();
    return false;
  }
  if ((s & kStateOnly) == kReading && !pool.wait_for(*a)) return false;
  s = a->state.load(std::memory_order_acquire);
  if ((s & kStateOnly) != kReady) return false;
  a->state.store(kGone, std::memory_order_relaxed);
  pool.release(a->listing.entries.size());
  if (now_ns() - a->read_at > kTrustedFor) {
    // Read a while ago: used only while its name in PARENT still leads to that very folder
    // (nothing in PARENT was added, removed or renamed since) and nothing in it has changed
    // since, so a folder removed, replaced or changed meanwhile is read again by the walk and
    // met exactly as the walk would meet it. Two stats of descriptors; the name, looked up,
    // cost the walk more.
    (void)name;
    if (!unchanged_since(parent, a->began) || !unchanged_since(a->fd->fd, a->began)) {
      ReadAheadPool::let_go(*a);
      pool.send_back(origin_, a);
      return false;
    }
  }
  out.fd = std::move(a->fd);
  // The caller's buffers, if it gave any, go back with the record to the reader that made it.
  std::swap(out.listing, a->listing);
  out.place = std::move(a->place);
  out.children = std::move(a->children);
  out.children.owner_ = owner_;
  pool.send_back(origin_, a);
  return true;
}

void ReadAheads::retire(DescriptorPtr fd) {
  if (pool_ && pool_->retire(fd, origin_)) return;
  fd.reset();
}

void ReadAheads::drop() {
  if (!pool_ || aheads_.empty()) return;
  for (AheadPtr &a : aheads_)
    if (a) pool_->drop(*a);
  if (!pool_->send_back(origin_, aheads_)) aheads_.clear();
  aheads_ = std::vector<AheadPtr>();
}

}  // namespace host
