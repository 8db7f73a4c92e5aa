// Number and text items: how values cross between the program and the
// screen, the settings file and typed lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rs {

// A sign position (blank or "-") followed by the digits, no trailing blank.
// Seven significant digits at most; infinities and NaN, which the program
// never computes, show as "INF" and "NAN" after the sign position.
std::string FormatNumber(float value);

// The value of a numeric text; no digits give 0. Errors TypeMismatch and
// Overflow.
// Blanks inside the number are part of it, so a type mark after them still
// counts ("12 %"). &H and &O numbers are plain non-negative values whose
// digits must follow one another; any number of them is taken, Overflow
// only beyond the double range, and a type mark after them is
// checked like any other ("&HFFFF%" is a TypeMismatch). "!" and "#" are taken but
// leave the value as it is.
double ParseNumber(std::string_view text);

struct TextItem {
  std::string value;
  std::size_t end = 0;  // index just past the item: at a comma, after a closing quote, or the size
};
// Leading blanks, tabs and line feeds are skipped. A text in double quotes
// is what stands between them, a doubled quote ("") inside standing for one
// quote; without a closing quote it runs to the end. Any other text runs to
// the first comma, trailing blanks dropped, its quotes ordinary characters.
TextItem ParseTextItem(std::string_view text);

}  // namespace rs
