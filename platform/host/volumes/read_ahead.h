// Reading ahead, on a few threads, the folders a walk enters next. A directory schedules its
// subdirectories once; the walk takes each one when it gets there, and what it never takes is
// dropped with the directory. Everything the threads share stays inside this unit.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/volumes/folder_lister.h"

namespace host {

// Where a directory stands in the walk: the indices of the entries that lead to it from the
// drive's root. Compared as sequences they give the walk's own depth-first order.
using Place = std::vector<uint32_t>;

// The threads of one volume and the folders waiting for them.
class ReadAheadPool;
using ReadAheadPoolPtr = std::shared_ptr<ReadAheadPool>;
// A pool for one volume; its threads start once the walk has shown the tree is big enough.
ReadAheadPoolPtr make_read_ahead_pool();

// How many folders the walk lists itself before any thread starts (then it starts them once it
// has listed four times as many, or knows of four times as many still to enter); tests set 0,
// so that even a tiny tree is read ahead. Taken by pools made afterwards; returns what it was.
size_t set_read_ahead_start(size_t folders);

// The lister of the walk's own thread: the folders the walk reads itself, and those it reads
// for the readers while it waits, share it and what it has grown to.
FolderLister &walk_lister(ReadAheadPool &pool);

// Whether POOL may still read any folder ahead. False on one core, and for good once a limit or
// a failed start has left it without readers: no reader will ever hold what the walk makes then.
// Asked by the walk's thread.
bool may_read_ahead(const ReadAheadPool &pool);

// How many folders this process has handed to reading threads so far (for tests).
size_t read_ahead_handed_out();

struct Ahead;
struct TakenFolder;

// The subdirectories of one directory's listing that are read ahead, in the listing's order.
// Whatever is still in it when it goes is dropped. Used by one thread at a time.
class ReadAheads {
 public:
  explicit ReadAheads(ReadAheadPoolPtr pool = nullptr)
      : owner_(std::move(pool)), pool_(owner_.get()) {}
  ReadAheads(ReadAheads &&other) noexcept;
  ReadAheads &operator=(ReadAheads &&other) noexcept;
  ~ReadAheads() { drop(); }

  // Queues the subdirectories of LISTING that a walk enters: those the walk can name, a DOS
  // path of DOS_LENGTH leading to the folder at PARENT, which stands at PLACE. Once only; later
  // calls do nothing, and so does a machine with no core to spare. Called by the walk for a
  // folder it listed itself.
  void schedule(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                const Place &place);

  // Takes the subdirectory read ahead whose entry has LOCATOR: true and OUT set when it is the
  // folder still named NAME in PARENT as it was read; false, and the walk reads it itself. A
  // folder read a moment ago is taken as read; one that waited longer is taken only while
  // neither it nor PARENT has changed since its read began. A read that is running is waited for
  // while it makes progress; one that has not begun is given up. Buffers left in OUT's listing go
  // to the reader that read it, which lists into them again: no memory leaves one thread for
  // another's heap.
  bool take(uint64_t locator, int parent, const char *name, TakenFolder &out);

  // Gives up every read not taken.
  void drop();

  // Whether nothing here is read ahead, so that take would find nothing.
  bool empty() const { return aheads_.empty(); }
  // Whether it has no pool and so never reads ahead: the same as a new one without a pool, so
  // the walk need not swap one such for another.
  bool inert() const { return pool_ == nullptr && aheads_.empty(); }

  // The descriptor of a folder the walk has left, closed by a reader when there are readers (a
  // close costs the walk about as much as reading a small folder's names), else here and now.
  void retire(DescriptorPtr fd);

 private:
  friend class ReadAheadPool;
  // NOW: pushed for the readers, but for the first, which goes to KEEP when it is given (the
  // reader that queues them reads it next); else kept for their start.
  void queue(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
             const Place &place, bool now, std::shared_ptr<Ahead> *keep = nullptr);

  // The walk's hold the pool; those the readers make inside a folder read ahead only point at
  // it (the pool holds them on its stack), and get a hold when the walk takes that folder.
  ReadAheadPoolPtr owner_;
  ReadAheadPool *pool_ = nullptr;
  // The reader that queued them (SIZE_MAX: the walk), which lets go of what they leave.
  size_t origin_ = SIZE_MAX;
  bool scheduled_ = false;
  size_t next_ = 0;  // where the walk is likely to take the next one
  std::vector<std::shared_ptr<Ahead>> aheads_;
};

// A folder read ahead, as the walk takes it.
struct TakenFolder {
  DescriptorPtr fd;
  Listing listing;
  Place place;
  ReadAheads children;  // its own subdirectories, already scheduled
};

}  // namespace host
