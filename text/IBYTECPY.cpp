// BYTECOPY: a copy that is safe when the areas overlap.
#include "text/text.h"

COPIED BYTECOPY(const u8 *SOURCEPTR, u8 *DESTPTR, u16 COUNT) {
  if (COUNT == 0) return COPIED{0, DESTPTR};
  // Copying downward when the source lies below keeps the bytes not yet copied intact.
  if (reinterpret_cast<uptr>(SOURCEPTR) < reinterpret_cast<uptr>(DESTPTR)) {
    for (u16 i = COUNT; i > 0; i--) DESTPTR[i - 1] = SOURCEPTR[i - 1];
    return COPIED{COUNT, DESTPTR + COUNT};
  }
  for (u16 i = 0; i < COUNT; i++) DESTPTR[i] = SOURCEPTR[i];
  return COPIED{COUNT, DESTPTR + COUNT};
}
