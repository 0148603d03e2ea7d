// PARAMCOUNT and PARAMSTRING: the command tail is parsed once, on the first call; both serve
// from the stored list afterwards.
#include "cmdline/cmdline.h"
#include "program/program.h"

u8 PARMCOUNT = 0xFF;
u8 PARMLIST[127];

u8 PARAMCOUNT() {
  // ALREADYCALLED: the list is built once.
  if (PARMCOUNT != 0xFF) return PARMCOUNT;

  // FIRSTCALL
  u8 count = 0;
  PASCALSTRING *write = PARMLIST;
  u8 *tail = PSPADDRESS->COMMANDTAIL;
  u16 left = tail[0];
  u8 *position = tail + 1;
  if (left != 0) {
    // REPLACETABS: a tab separates parameters like a blank, and is a blank inside quotes.
    FINDANDREPLACE(position, left, TAB, BLANK);
    SKIPPED skipped = SKIPSPACES(position, left);
    position = skipped.POSITION;
    left = skipped.COUNT;
    while (left != 0) {
      // PARSECMDLINE
      count++;
      u8 searchchar = BLANK;  // SEARCHCHAR: WHITESPACE
      if (*position == '"' || *position == '\'') {
        // DOUBLEQUOTE, SINGLEQUOTE: the quote closes the parameter, blanks are characters.
        searchchar = *position;
        position++;
        left--;
      }
      // FINDDELIMITER
      FOUNDBYTE found = FINDBYTEPOS(position, left, searchchar);
      bool delimited = found.EXAMINED != 0 && found.POSITION[-1] == searchchar;
      u16 length = delimited ? found.EXAMINED - 1 : found.EXAMINED;
      // COPYPARAMETER, STORELENGTH
      write[0] = static_cast<u8>(length);
      COPIED copied = BYTECOPY(position, write + 1, length);
      write = copied.POSITION;
      position = found.POSITION;
      left = found.REST;
      if (left != 0 && *position == BLANK) {
        skipped = SKIPSPACES(position, left);
        position = skipped.POSITION;
        left = skipped.COUNT;
      }
      // NOWHITESPACE: go on while characters remain.
    }
  }
  // INITPARMCOUNT
  PARMCOUNT = count;
  return count;
}

PARAMETER PARAMSTRING(u8 N) {
  u8 count = PARAMCOUNT();
  if (N == 0 || N > count) return PARAMETER{0, nullptr};  // INVALIDPARAMETER
  return PARAMETER{N, LOCATESTRING(PARMLIST, N)};
}
