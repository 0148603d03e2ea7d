// Reading ahead, on a few threads, the folders a walk enters next. A directory schedules its
// subdirectories once; the walk takes each one when it gets there, and what it never takes is
// dropped with the directory. Everything the threads share stays inside this unit.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/host/volumes/folder_lister.h"

namespace host {

// Where a directory stands in the walk: the indices of the entries that lead to it from the
// drive's root. Compared as sequences they give the walk's own depth-first order.
using Place = std::vector<uint32_t>;

// The threads of one volume and the folders waiting for them.
class ReadAheadPool;
using ReadAheadPoolPtr = std::shared_ptr<ReadAheadPool>;
// A pool for one volume; its threads start when there is first something to read.
ReadAheadPoolPtr make_read_ahead_pool();

struct Ahead;
struct TakenFolder;
using AheadMap = std::unordered_map<uint64_t, std::shared_ptr<Ahead>>;

// The subdirectories of one directory's listing that are read ahead, by the locator of their
// entry. Whatever is still in it when it goes is dropped.
class ReadAheads {
 public:
  explicit ReadAheads(ReadAheadPoolPtr pool = nullptr) : pool_(std::move(pool)) {}
  ReadAheads(ReadAheads &&other) noexcept;
  ReadAheads &operator=(ReadAheads &&other) noexcept;
  ~ReadAheads() { drop(); }

  // Queues the subdirectories of LISTING that a walk enters: those the walk can name, a DOS
  // path of DOS_LENGTH leading to the folder at PARENT, which stands at PLACE. Once only; later
  // calls do nothing, and so does a machine with no core to spare.
  void schedule(const DescriptorPtr &parent, const Listing &listing, size_t dos_length,
                const Place &place);

  // Takes the subdirectory read ahead whose entry has LOCATOR: true and OUT set when it is the
  // folder still named NAME in PARENT and unchanged since it was read (same inode, same change
  // times); false, and the walk reads it itself. Waits for a read that is running; one that has
  // not begun is given up.
  bool take(uint64_t locator, int parent, const char *name, TakenFolder &out);

  // Gives up every read not taken.
  void drop();

 private:
  ReadAheads(ReadAheadPoolPtr pool, AheadMap &&map);

  ReadAheadPoolPtr pool_;
  bool scheduled_ = false;
  AheadMap map_;  // guarded by the pool's lock
};

// A folder read ahead, as the walk takes it.
struct TakenFolder {
  DescriptorPtr fd;
  Listing listing;
  Place place;
  ReadAheads children;  // its own subdirectories, already scheduled
};

}  // namespace host
