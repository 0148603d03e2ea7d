// FINDBYTEPOS and its second entry GETASCIIZSTRLEN: one scan serves both.
#include "text/text.h"

FOUNDBYTE FINDBYTEPOS(u8 *ARRAYPTR, u16 COUNT, u8 VALUE) {
  u16 examined = 0;
  while (examined < COUNT) {
    examined++;
    if (ARRAYPTR[examined - 1] == VALUE) break;
  }
  return FOUNDBYTE{examined, static_cast<u16>(COUNT - examined), ARRAYPTR + examined};
}

FOUNDBYTE GETASCIIZSTRLEN(u8 *STRADDRESS) { return FINDBYTEPOS(STRADDRESS, 0xFFFF, 0); }
