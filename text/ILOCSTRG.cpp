// LOCATESTRING: the packed list has no index, so the strings are stepped over one by one.
#include "text/text.h"

PASCALSTRING *LOCATESTRING(PASCALSTRING *LISTPTR, u8 N) {
  PASCALSTRING *position = LISTPTR;
  for (u8 counter = 1; counter != N; counter++) position += position[0] + 1;
  return position;
}
