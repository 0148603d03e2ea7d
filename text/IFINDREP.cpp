// FINDANDREPLACE: tabs to blanks in the command tail, and the like.
#include "text/text.h"

void FINDANDREPLACE(u8 *ARRAYPTR, u16 COUNT, u8 FINDVALUE, u8 REPLACEVALUE) {
  for (u16 i = 0; i < COUNT; i++)
    if (ARRAYPTR[i] == FINDVALUE) ARRAYPTR[i] = REPLACEVALUE;
}
