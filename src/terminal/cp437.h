// Code page 437, the character set of everything the program keeps and shows.
#pragma once

#include <cstdint>
#include <optional>

namespace rs {

// The Unicode character of a code page 437 glyph. Codes 1-31 and 127 are the
// pictures the PC screen shows for them (☺ ☻ ♥ ... ⌂); code 0 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code page 437 code of a Unicode character, if the code page has it.
// Codes 0-31 and 127 map to themselves (they are control characters when typed).
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// A plain ASCII stand-in for a glyph, for terminals whose character set lacks it.
char Cp437AsciiFallback(std::uint8_t code);

// The letter of the VT100 line-drawing set (terminfo's acsc) that stands
// for a glyph, or 0 when the set has nothing like it. Double lines become
// single ones and the three shades the checkerboard, as in curses.
char Cp437LineDrawingLetter(std::uint8_t code);

}  // namespace rs
