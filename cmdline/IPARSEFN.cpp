// PARSEFILENAME: drive, path and name of a file specification. The lengths are worked out
// first, so that a part too long for its area is refused before a byte is written.
#include "cmdline/cmdline.h"

bool PARSEFILENAME(const PASCALSTRING *FILESPECIFICATION, PASCALSTRING *DRIVE, PASCALSTRING *PATH,
                   PASCALSTRING *FNAME) {
  u8 *specification = const_cast<u8 *>(FILESPECIFICATION);
  u8 length = specification[0];

  // Drive part: a colon in the first or the second place, and nothing else is checked.
  u8 drivelength = 0;
  if (length >= 1 && specification[1] == COLON)
    drivelength = 1;
  else if (length >= 2 && specification[2] == COLON)
    drivelength = 2;

  // FINDENDOFPATH, NEXTBACKSLASH: on from backslash to backslash to the last one.
  u8 *rest = specification + 1 + drivelength;
  u16 left = length - drivelength;
  u16 pathlength = 0;
  u16 scanned = 0;
  for (;;) {
    FOUNDBYTE found = FINDBYTEPOS(rest + scanned, left - scanned, BACKSLASH);
    if (found.EXAMINED == 0 || found.POSITION[-1] != BACKSLASH) break;
    scanned += found.EXAMINED;
    pathlength = scanned;
  }
  u16 namelength = length - drivelength - pathlength;  // NOPATH
  if (pathlength > PATHAREASIZE - 2 || namelength > FNAMEAREASIZE - 2) return false;

  DRIVE[0] = drivelength;
  BYTECOPY(specification + 1, DRIVE + 1, drivelength);
  PATH[0] = static_cast<u8>(pathlength);  // COPYPATH
  BYTECOPY(rest, PATH + 1, pathlength);
  FNAME[0] = static_cast<u8>(namelength);
  BYTECOPY(rest + pathlength, FNAME + 1, namelength);
  return true;
}
