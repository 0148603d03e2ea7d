// DELETECHAR: removes characters in place; the old last byte stays behind the new end.
#include "text/text.h"

void DELETECHAR(PASCALSTRING *STRADDRESS, u8 POSITION, u8 COUNT) {
  for (u8 done = 0; done < COUNT; done++) {
    // DELETENEXTCHAR: shorten, then close the gap.
    u8 length = STRADDRESS[0];
    STRADDRESS[0] = static_cast<u8>(length - 1);
    for (u16 i = POSITION; i < length; i++) STRADDRESS[i] = STRADDRESS[i + 1];
  }
}
