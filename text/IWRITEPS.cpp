// WRITEPASCALSTRING: byte by byte through display output, which also watches for break.
#include "text/text.h"

void WRITEPASCALSTRING(const PASCALSTRING *STRADDRESS) {
  // DISPLAYCHAR, for every byte in turn; the platform may take them as one run.
  dos_display_text(STRADDRESS + 1, STRADDRESS[0]);
}
