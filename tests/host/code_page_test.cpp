// The console's code page 437: control bytes in a name come out as the glyphs a DOS screen
// shows for them, so a name on an image can never send an escape sequence to the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/names/code_page.h"

namespace {

TEST(CodePage, ControlBytesBecomeTheirScreenGlyphs) {
  struct Case {
    uint8_t byte;
    const char *utf8;
  } cases[] = {
      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x09, "\u25CB"}, {0x1B, "\u2190"},
      {0x1F, "\u25BC"}, {0x7F, "\u2302"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.byte));
    char out[3];
    size_t length = host::cp437_glyph_to_utf8(c.byte, out);
    EXPECT_EQ(std::string(out, length), c.utf8);
  }
}

TEST(CodePage, UpperHalfAsBefore) {
  char out[3];
  size_t length = host::cp437_to_utf8(0x82, out);  // e acute
  EXPECT_EQ(std::string(out, length), "\u00E9");
  length = host::cp437_to_utf8(0xDB, out);  // full block
  EXPECT_EQ(std::string(out, length), "\u2588");
}

}  // namespace
