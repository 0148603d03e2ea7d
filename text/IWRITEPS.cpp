// WRITEPASCALSTRING: byte by byte through display output, which also watches for break.
#include "text/text.h"

void WRITEPASCALSTRING(const PASCALSTRING *STRADDRESS) {
  for (u16 i = 1; i <= STRADDRESS[0]; i++) dos_display_output(STRADDRESS[i]);  // DISPLAYCHAR
}
