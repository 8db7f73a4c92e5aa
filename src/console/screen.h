// The 80x25 text screen as the program sees it. This model is the truth: the
// terminal is only ever brought up to date from it, never read back.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/errors.h"
#include "terminal/frame.h"

namespace rs {

class Screen {
 public:
  static constexpr int ROWS = Frame::ROWS;
  static constexpr int COLS = Frame::COLS;
  static constexpr int WINDOW_BOTTOM = 24;  // rows 1-24 scroll; row 25 never does

  Screen() { reset(); }
  void reset();

  const Frame& frame() const { return frame_; }
  Frame& frame() { return frame_; }
  bool touched() const { return touched_; }

  int foreground() const { return fg_; }
  int background() const { return bg_; }
  std::uint8_t attribute() const { return attr_; }
  int row() const { return frame_.cursorRow; }
  int col() const { return frame_.cursorCol; }

  void setTextMode();
  void setColor(int fg);
  void setColor(int fg, int bg);
  void clear();
  void locate(int row, int col);
  void printText(std::string_view text, bool lineEnd);
  void lineEnd();
  void bell();
  void setCursorVisible(bool visible);
  void setCursorShape(CursorShape shape);

  // Low-level operations for the line editor, which follows its own wrap rule.
  void setCursor(int row, int col);
  void store(int row, int col, std::uint8_t ch);  // in the current attribute
  void scrollWindow();

 private:
  void putGlyph(std::uint8_t ch);
  void actOn(std::uint8_t ch);
  void markTouched() { touched_ = true; }

  Frame frame_;
  int fg_ = 7;
  int bg_ = 0;
  std::uint8_t attr_ = 0x07;
  bool touched_ = false;
};

// Converts a coordinate to an integer the way cursor positioning does:
// nearest integer, halves to the even neighbour; Overflow beyond 16 bits.
// A statement of its own: the program flow converts its coordinates itself.
int ToInteger(double value, Statement statement = Statement::here());

// The attribute byte of a colour pair.
constexpr std::uint8_t MakeAttribute(int fg, int bg) {
  return static_cast<std::uint8_t>(((bg & 7) << 4) | (fg & 15) | (fg >= 16 ? 0x80 : 0));
}

}  // namespace rs
