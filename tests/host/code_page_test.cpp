// The console's code page 437: control bytes in a name come out as the glyphs a DOS screen
// shows for them, so a name on an image can never send an escape sequence to the terminal.
#include "platform/host/names/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

TEST(CodePage, ControlBytesBecomeTheirScreenGlyphs) {
  struct Case {
    uint8_t byte;
    const char *utf8;
  } cases[] = {
      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x09, "\u25CB"},
      {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"},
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

// Every byte of the upper half, both ways, against the C library's own table of the code page.
TEST(CodePage, UpperHalfAgreesWithTheCLibrary) {
  iconv_t from_437 = iconv_open("UTF-8", "CP437");
  ASSERT_NE(from_437, iconv_t(-1)) << "the C library has no code page 437 converter";
  for (int byte = 0x80; byte <= 0xFF; byte++) {
    SCOPED_TRACE(byte);
    char in[1] = {char(byte)}, expected[8];
    char *in_at = in, *out_at = expected;
    size_t in_left = 1, out_left = sizeof expected;
    ASSERT_NE(iconv(from_437, &in_at, &in_left, &out_at, &out_left), size_t(-1));
    std::string witness(expected, out_at);
    char ours[3];
    EXPECT_EQ(std::string(ours, host::cp437_to_utf8(uint8_t(byte), ours)), witness);
    std::string back;
    EXPECT_TRUE(host::utf8_to_cp437(witness, back));
    EXPECT_EQ(back, std::string(1, char(byte)));
  }
  iconv_close(from_437);
}

}  // namespace
