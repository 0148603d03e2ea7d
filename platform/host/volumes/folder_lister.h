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
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor();
  const int fd;
};
using DescriptorPtr = std::shared_ptr<Descriptor>;

// The DOS error number for a failed open or read of a folder (an errno value).
uint16_t error_from_errno(int error);

// Opens the subdirectory NAME of the folder at PARENT_FD, never through a link: the
// descriptor, or -1 with errno set.
int open_subfolder(int parent_fd, const char *name);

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
  uint16_t list(int fd, bool root, Listing &out, std::atomic<uint32_t> *progress = nullptr);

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
