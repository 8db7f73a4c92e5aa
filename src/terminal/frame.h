// The picture the terminal layer is asked to show: 25 rows of 80 cells of a
// code page 437 byte and an attribute byte, plus the cursor.
#pragma once

#include <array>
#include <cstdint>

namespace rs {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape : std::uint8_t {
  Initial,    // whatever the terminal had when the program started
  Underline,  // the line editor in overwrite mode
  Block,      // the line editor in insert mode: a lower half block where the terminal has one
};

struct Frame {
  static constexpr int ROWS = 25;
  static constexpr int COLS = 80;

  std::array<Cell, ROWS * COLS> cells{};
  int cursorRow = 1;  // 1..25
  int cursorCol = 1;  // 1..81; 81 is a pending wrap and shows in column 80
  bool cursorVisible = false;
  CursorShape cursorShape = CursorShape::Initial;
  // Counts every bell ever sounded; the terminal layer rings the difference
  // since the last frame it sent.
  std::uint32_t bells = 0;

  Cell& at(int row, int col) { return cells[static_cast<std::size_t>((row - 1) * COLS + (col - 1))]; }
  const Cell& at(int row, int col) const {
    return cells[static_cast<std::size_t>((row - 1) * COLS + (col - 1))];
  }
};

}  // namespace rs
