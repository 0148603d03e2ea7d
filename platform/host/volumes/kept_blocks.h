// An allocator that keeps a few freed blocks of each size per thread and hands them out again:
// a walk makes and drops the same few objects for every folder it enters, and the heap's own
// bookkeeping for them costs more than the objects' work.
#pragma once
#include <cstddef>
#include <new>

namespace host {

// Blocks kept per thread and size; beyond that they go back to the heap. One for each level of
// the deepest walk: a DOS path of 78 characters names at most 39 folders below the root.
constexpr size_t kKeptBlocks = 40;

template <size_t Size>
struct KeptBlocks {
  void *blocks[kKeptBlocks];
  size_t count;
};

// Nothing here has a destructor: objects die at exit after a thread's own objects are gone,
// and still come here. A block freed on another thread is kept by that thread, and lost if
// it ends first: only for objects that die on the thread that lives as long as the process.
template <class T>
struct KeptAllocator {
  using value_type = T;
  KeptAllocator() = default;
  template <class U>
  KeptAllocator(const KeptAllocator<U> &) {}
  static KeptBlocks<sizeof(T)> &kept() {
    static thread_local KeptBlocks<sizeof(T)> blocks;
    return blocks;
  }
  T *allocate(size_t n) {
    KeptBlocks<sizeof(T)> &k = kept();
    if (n == 1 && k.count > 0) return static_cast<T *>(k.blocks[--k.count]);
    return static_cast<T *>(::operator new(n * sizeof(T)));
  }
  void deallocate(T *p, size_t n) {
    KeptBlocks<sizeof(T)> &k = kept();
    if (n == 1 && k.count < kKeptBlocks) {
      k.blocks[k.count++] = p;
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const KeptAllocator<U> &) const {
    return true;
  }
  template <class U>
  bool operator!=(const KeptAllocator<U> &) const {
    return false;
  }
};

}  // namespace host
