// SKIPSPACES: only the blank counts; tabs were turned into blanks before.
#include "text/text.h"

SKIPPED SKIPSPACES(u8 *STRADDRESS, u16 COUNT) {
  while (COUNT > 0 && *STRADDRESS == BLANK) {
    STRADDRESS++;
    COUNT--;
  }
  return SKIPPED{STRADDRESS, COUNT};
}
