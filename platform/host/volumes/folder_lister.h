// Listing one host folder as DOS lists a directory. Shared by the walk and by the threads that
// read ahead, each with a lister of its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/host/names/short_names.h"
#include "platform/host/volumes/volume.h"

namespace host {

// A directory descriptor, shared by the directory and the reads ahead of its subdirectories.
// WHOLE_READS: its file system fills every read of a listing but the last, so that a read
// leaving room for another entry is known to be the last one, and the read that would only
// find the end is not made.
struct Descriptor {
  explicit Descriptor(int fd, bool whole_reads = false) : fd(fd), whole_reads(whole_reads) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor();
  const int fd;
  const bool whole_reads;
};
using DescriptorPtr = std::shared_ptr<Descriptor>;

// The DOS error number for a failed open or read of a folder (an errno value).
uint16_t error_from_errno(int error);

// Whether the folder at FD lies on a file system known to fill every read of a listing but the
// last (ext2/3/4, tmpfs): for a drive's root.
bool fills_every_read(int fd);

// Opens the subdirectory NAME of the folder PARENT, never through a link: the descriptor, or
// -1 with errno set. WHOLE_READS is set when the subdirectory is known to be on PARENT's file
// system (no mount point was crossed) and PARENT has whole reads.
int open_subfolder(const Descriptor &parent, const char *name, bool &whole_reads);

// Set in a listing's progress word by a thread that no longer wants the listing: the lister
// stops at its next step, so that a folder read again elsewhere is not held twice in memory.
constexpr uint32_t kListingGivenUp = 0x80000000u;

// What one thread needs to list a folder; each thread has its own, so a listing costs no
// allocation once they have grown.
class FolderLister {
 public:
  // Lists the folder at FD from where its descriptor stands: one getdents64 pass, typed from
  // the entries themselves, with a stat only where they cannot say. A folder other than the
  // ROOT begins with "." and "..". DOS_OK, or a DOS error number. PROGRESS, when given, is
  // counted up every so often on the way (after each read of the folder and every 1,024
  // names), so that another thread can tell a long listing that goes on from one that has
  // stopped; once it holds kListingGivenUp the listing stops there, OUT left empty and what it
  // had grown to let go: DOS_READ_FAULT.
  // WHOLE_READS: the folder's Descriptor has whole reads.
  uint16_t list(int fd, bool root, Listing &out, std::atomic<uint32_t> *progress = nullptr,
                bool whole_reads = false);

 private:
  struct Raw {
    uint32_t offset;  // of the host name in the listing's storage
    uint32_t length;
    uint8_t attributes;
    uint8_t long_form;  // as Entry's, 0 outside long-name mode
  };
  static constexpr size_t kKeptEntries = 4096;
  static constexpr size_t kKeptNameBytes = 32 * 1024;
  static constexpr size_t kBufferBytes = 256 * 1024;
  std::unique_ptr<char[]> buffer_;
  // The host names of the folder being listed, each with its zero, until they go to the listing.
  std::unique_ptr<char[]> names_;
  size_t names_capacity_ = 0;
  std::vector<Raw> raw_;
  ShortNamer namer_;
};

}  // namespace host
