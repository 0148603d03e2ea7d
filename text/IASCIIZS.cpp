// WRITEASCIIZSTRING: byte by byte through display output, up to the zero.
#include "text/text.h"

void WRITEASCIIZSTRING(const u8 *STRADDRESS) {
  const u8 *end = STRADDRESS;
  while (*end != 0) end++;
  // DISPLAYCHAR, for every byte in turn; the platform may take them as one run.
  while (STRADDRESS != end) {
    u16 count = end - STRADDRESS > 0xFFFF ? u16{0xFFFF} : static_cast<u16>(end - STRADDRESS);
    dos_display_text(STRADDRESS, count);
    STRADDRESS += count;
  }
}
