// BYTECOPY: a copy that is safe when the areas overlap.
#include "text/text.h"

// Four bytes at a time, each four read before any of them is written, then the rest byte by
// byte: an overlap by fewer than four bytes copies as it does byte by byte, since a word's
// store only reaches bytes that word or an earlier one has read.
COPIED BYTECOPY(const u8 *SOURCEPTR, u8 *DESTPTR, u16 COUNT) {
  if (COUNT == 0) return COPIED{0, DESTPTR};
  // Copying downward when the source lies below keeps the bytes not yet copied intact.
  if (reinterpret_cast<uptr>(SOURCEPTR) < reinterpret_cast<uptr>(DESTPTR)) {
    u16 i = COUNT;
    for (; i >= 4; i = static_cast<u16>(i - 4)) {
      u32 word;
      __builtin_memcpy(&word, SOURCEPTR + i - 4, 4);
      __builtin_memcpy(DESTPTR + i - 4, &word, 4);
    }
    for (; i > 0; i--) DESTPTR[i - 1] = SOURCEPTR[i - 1];
    return COPIED{COUNT, DESTPTR + COUNT};
  }
  u16 i = 0;
  for (; COUNT - i >= 4; i = static_cast<u16>(i + 4)) {
    u32 word;
    __builtin_memcpy(&word, SOURCEPTR + i, 4);
    __builtin_memcpy(DESTPTR + i, &word, 4);
  }
  for (; i < COUNT; i++) DESTPTR[i] = SOURCEPTR[i];
  return COPIED{COUNT, DESTPTR + COUNT};
}
