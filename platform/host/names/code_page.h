// Code page 437, the character set of DOS names and console text, against the UTF-8 of Linux
// names, arguments and terminals. ASCII is the same in both and passes through untouched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Appends TEXT (UTF-8) to OUT in code page 437. A character the code page lacks, and every
// byte that is not valid UTF-8, becomes '_'. Returns false when that happened.
bool utf8_to_cp437(std::string_view text, std::string &out);

// The UTF-8 form of a code page 437 byte 80h..FFh: its length (2 or 3) and its bytes in OUT.
size_t cp437_to_utf8(uint8_t byte, char out[3]);

// The UTF-8 form of the glyph a DOS screen shows for a control byte 01h..1Fh or 7Fh (a smiling
// face for 01h, an arrow for 1Bh, ...): its length (2 or 3) and its bytes in OUT. Names on an
// image may hold such bytes; shown as glyphs, they can never steer the terminal.
size_t cp437_glyph_to_utf8(uint8_t byte, char out[3]);

// The UTF-8 form of any byte as a DOS screen shows it (line ends aside, which the console
// handles itself): a control byte as its glyph, ASCII as it is, the upper half from the code
// page. Its length (1 to 3) and its bytes in OUT.
size_t cp437_screen_to_utf8(uint8_t byte, char out[3]);

// Appends TEXT (code page 437) to OUT as a DOS screen shows it, in UTF-8: control bytes as
// their glyphs, the upper half as its characters.
void cp437_text_to_utf8(std::string_view text, std::string &out);

}  // namespace host
