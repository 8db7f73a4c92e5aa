// The drawing routines every screen is made with: a filled rectangle, a
// double-line frame and a framed dialog box with a centred title. They use
// the current colours and never change them.
#pragma once

#include <cstdint>
#include <string_view>

namespace rs {

// The background pattern (dark shade), as a code and as the one-character
// text that FillRect paints with.
inline constexpr std::uint8_t PATTERN_CHAR = 178;
inline constexpr std::string_view PATTERN_TEXT{"\xB2", 1};

// Frame glyphs of code page 437 (double lines).
inline constexpr std::string_view HORIZONTAL_EDGE{"\xCD", 1};      // 205
inline constexpr std::string_view VERTICAL_EDGE{"\xBA", 1};        // 186
inline constexpr std::string_view TOP_LEFT_CORNER{"\xC9", 1};      // 201
inline constexpr std::string_view BOTTOM_LEFT_CORNER{"\xC8", 1};   // 200
inline constexpr std::string_view TOP_RIGHT_CORNER{"\xBB", 1};     // 187
inline constexpr std::string_view BOTTOM_RIGHT_CORNER{"\xBC", 1};  // 188

// Each routine takes the left column, top row, right column and bottom row.
// A coordinate is rounded to the nearest integer, halves to even, only when
// it positions the cursor.

// Prints text once at every cell of the rectangle, column by column; an
// empty range (start beyond end) paints nothing.
void FillRect(float x1, float y1, float x2, float y2, std::string_view text);

// The double-line frame on the outline of the rectangle: edges, then corners.
void DrawFrame(float x1, float y1, float x2, float y2);

// A blank interior, the frame, and the title over the middle of the top edge.
void DrawBox(float x1, float y1, float x2, float y2, std::string_view title);

// The column where DrawBox starts a title: x1 + (x2 - x1) / 2 - len / 2,
// rounded to the nearest integer, halves to even.
int TitleColumn(float x1, float x2, std::string_view title);

}  // namespace rs
