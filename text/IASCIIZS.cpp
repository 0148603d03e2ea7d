// WRITEASCIIZSTRING: byte by byte through display output, up to the zero.
#include "text/text.h"

void WRITEASCIIZSTRING(const u8 *STRADDRESS) {
  for (; *STRADDRESS != 0; STRADDRESS++) dos_display_output(*STRADDRESS);  // DISPLAYCHAR
}
