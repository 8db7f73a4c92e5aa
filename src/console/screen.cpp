#include "console/screen.h"

#include <cmath>

#include "runtime/errors.h"

namespace rs {

void Screen::reset() {
  frame_ = Frame{};
  fg_ = 7;
  bg_ = 0;
  attr_ = MakeAttribute(fg_, bg_);
  touched_ = false;
}

void Screen::setTextMode() {
  // The model is an 80x25 colour text screen from the start, so there is no
  // mode to switch: nothing is cleared and nothing moves.
  markTouched();
}

void Screen::setColor(int fg) { setColor(fg, bg_); }

void Screen::setColor(int fg, int bg) {
  if (fg < 0 || fg > 31 || bg < 0 || bg > 15) RaiseError(Error::IllegalFunctionCall);
  fg_ = fg;
  bg_ = bg;
  attr_ = MakeAttribute(fg, bg);
}

void Screen::clear() {
  for (auto& cell : frame_.cells) cell = Cell{' ', attr_};
  frame_.cursorRow = 1;
  frame_.cursorCol = 1;
  markTouched();
}

void Screen::locate(int row, int col) {
  if (row < 1 || row > ROWS || col < 1 || col > COLS) RaiseError(Error::IllegalFunctionCall);
  frame_.cursorRow = row;
  frame_.cursorCol = col;
}

void Screen::setCursor(int row, int col) {
  frame_.cursorRow = row;
  frame_.cursorCol = col;
}

void Screen::store(int row, int col, std::uint8_t ch) {
  frame_.at(row, col) = Cell{ch, attr_};
  markTouched();
}

void Screen::scrollWindow() {
  for (int r = 1; r < WINDOW_BOTTOM; ++r) {
    for (int c = 1; c <= COLS; ++c) frame_.at(r, c) = frame_.at(r + 1, c);
  }
  for (int c = 1; c <= COLS; ++c) frame_.at(WINDOW_BOTTOM, c) = Cell{' ', attr_};
  markTouched();
}

void Screen::lineEnd() {
  // A carriage return with no separate line feed: row 25 counts as row 24,
  // and only the text window (rows 1-24) ever scrolls.
  frame_.cursorCol = 1;
  if (frame_.cursorRow >= WINDOW_BOTTOM) {
    frame_.cursorRow = WINDOW_BOTTOM;
    scrollWindow();
  } else {
    ++frame_.cursorRow;
  }
}

void Screen::putGlyph(std::uint8_t ch) {
  // The wrap is deferred: a character in column 80 leaves the cursor in
  // column 81, and only the next character (or a line end) moves on.
  if (frame_.cursorCol > COLS) lineEnd();
  store(frame_.cursorRow, frame_.cursorCol, ch);
  ++frame_.cursorCol;
}

void Screen::actOn(std::uint8_t ch) {
  int& row = frame_.cursorRow;
  int& col = frame_.cursorCol;
  switch (ch) {
    case 7: bell(); break;
    case 9:  // blanks up to the next column of the form 1 + 8k
      putGlyph(' ');
      while ((col - 1) % 8 != 0) putGlyph(' ');
      break;
    case 10:
    case 13: lineEnd(); break;
    case 11:
      row = 1;
      col = 1;
      break;
    case 12:
      for (int r = 1; r <= WINDOW_BOTTOM; ++r) {
        for (int c = 1; c <= COLS; ++c) frame_.at(r, c) = Cell{' ', attr_};
      }
      row = 1;
      col = 1;
      markTouched();
      break;
    case 28:  // right
      if (col < COLS) {
        ++col;
      } else if (row < WINDOW_BOTTOM) {
        ++row;
        col = 1;
      }
      break;
    case 29:  // left
      if (col > COLS) col = COLS;
      if (col > 1) {
        --col;
      } else if (row > 1) {
        --row;
        col = COLS;
      }
      break;
    case 30:  // up
      if (row > 1) --row;
      break;
    case 31:  // down
      if (row < WINDOW_BOTTOM) ++row;
      break;
    default: putGlyph(ch); break;
  }
}

static bool Acts(std::uint8_t ch) {
  return ch == 7 || ch == 9 || ch == 10 || ch == 11 || ch == 12 || ch == 13 || (ch >= 28 && ch <= 31);
}

void Screen::printText(std::string_view text, bool withLineEnd) {
  if (!text.empty()) {
    // Fit rule: a text that does not fit in the rest of the row starts on the
    // next one, unless it is already at column 1 (then it simply wraps).
    const int room = frame_.cursorCol > COLS ? 0 : COLS + 1 - frame_.cursorCol;
    if (static_cast<int>(text.size()) > room && frame_.cursorCol != 1) lineEnd();
    for (char c : text) {
      const auto ch = static_cast<std::uint8_t>(c);
      if (Acts(ch)) {
        actOn(ch);
      } else {
        putGlyph(ch);
      }
    }
  }
  if (withLineEnd) lineEnd();
  markTouched();
}

void Screen::bell() {
  ++frame_.bells;
  markTouched();
}

void Screen::setCursorVisible(bool visible) { frame_.cursorVisible = visible; }

void Screen::setCursorShape(CursorShape shape) { frame_.cursorShape = shape; }

int ToInteger(double value, Statement statement) {
  return RunStatement(statement, [value] {
    // The default floating-point rounding mode rounds halves to even.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) RaiseError(Error::Overflow);
    return static_cast<int>(rounded);
  });
}

}  // namespace rs
