// WRITEASCIIZSTRING: byte by byte through display output, up to the zero.
#include "text/text.h"

void WRITEASCIIZSTRING(const u8 *STRADDRESS) {
  // DISPLAYCHAR, for every byte in turn; the platform may take them as one run.
  dos_display_asciiz(STRADDRESS);
}
