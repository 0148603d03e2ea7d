// FINDBYTEPOS and its second entry GETASCIIZSTRLEN: one scan serves both.
#include "text/text.h"

namespace {

FOUNDBYTE found_at(u8 *ARRAYPTR, u16 COUNT, u16 examined) {
  return FOUNDBYTE{examined, static_cast<u16>(COUNT - examined), ARRAYPTR + examined};
}

// Byte by byte from EXAMINED on.
FOUNDBYTE scan_bytes(u8 *ARRAYPTR, u16 COUNT, u8 VALUE, u16 examined) {
  while (examined < COUNT) {
    examined++;
    if (ARRAYPTR[examined - 1] == VALUE) break;
  }
  return found_at(ARRAYPTR, COUNT, examined);
}

}  // namespace

// Four bytes at a time while four are left in the area, then byte by byte: never a byte past
// COUNT is read. A word holds VALUE where its exclusive or with VALUE in every byte has a zero
// byte, and the lowest mark of the zero test is always the first such byte (a borrow only
// reaches the bytes above it).
FOUNDBYTE FINDBYTEPOS(u8 *ARRAYPTR, u16 COUNT, u8 VALUE) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");
  const u32 ones = 0x01010101u;
  const u32 spread = VALUE * ones;
  u16 examined = 0;
  for (; COUNT - examined >= 4; examined = static_cast<u16>(examined + 4)) {
    u32 word;
    __builtin_memcpy(&word, ARRAYPTR + examined, 4);
    u32 x = word ^ spread;
    u32 marks = (x - ones) & ~x & 0x80808080u;
    if (marks != 0)
      return found_at(ARRAYPTR, COUNT,
                      static_cast<u16>(examined + (__builtin_ctz(marks) >> 3) + 1));
  }
  return scan_bytes(ARRAYPTR, COUNT, VALUE, examined);
}

// Its text has no known end but its zero: read byte by byte, so that nothing past the zero is.
FOUNDBYTE GETASCIIZSTRLEN(u8 *STRADDRESS) { return scan_bytes(STRADDRESS, 0xFFFF, 0, 0); }
