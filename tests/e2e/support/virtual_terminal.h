// An independent terminal emulator (libvterm) that reads back what the
// program drew: glyphs, colours as the 16 IBM colour numbers, the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace rs::test {
class RepeatReader;
enum class EraseKeeps;
}  // namespace rs::test

namespace rs::e2e {

// Colour numbers of a cell besides the 16 of the IBM palette (0-15).
inline constexpr int DEFAULT_COLOR = -1;  // the terminal's own: no colour was ever set
inline constexpr int OTHER_COLOR = -2;    // set, but none of the 16

// The IBM colour number of an ANSI colour index 0-15 (ANSI counts red,
// green, blue in the low bits; the PC palette blue, green, red).
int IbmFromAnsi(int index);
// The IBM colour number whose VGA colour this is, or OTHER_COLOR.
int IbmFromVgaRgb(int r, int g, int b);
// The IBM colour number for which this entry 16-255 of the standard
// 256-colour palette is the nearest (squared distance in RGB), or
// OTHER_COLOR when it is no such entry.
int IbmFromPaletteIndex(int index);

struct ScreenCell {
  char32_t glyph = U' ';  // erased cells read as U+0020
  int fg = DEFAULT_COLOR;
  int bg = DEFAULT_COLOR;
  bool blink = false;
  bool bold = false;
};

class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int cols);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  // Bytes as the terminal receives them, in UTF-8 mode. Replies the emulator
  // would send to queries are dropped: answering is the harness's choice.
  // REP (CSI n b) is played as a real terminal plays it (libvterm 0.1.4
  // wraps at once after one that ends in the last column).
  void feed(std::string_view bytes);
  // Erase as the Linux console (or a multiplexer) does rather than as
  // libvterm, which keeps the whole pen in the erased cells.
  void eraseAs(test::EraseKeeps keeps);
  // The first REP no terminal would read as meant: not right after a
  // graphic character, or past the end of the row. "" when none.
  std::string repeatError() const;
  int repeats() const;

  // The window changed size, as a terminal does on a resize (libvterm's
  // own reflow: what lay outside the old size reads as blank).
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Rows and columns count from 1, as on the program's screen. Reverse video
  // is already applied to fg and bg.
  ScreenCell cell(int row, int col) const;
  char32_t glyph(int row, int col) const { return cell(row, col).glyph; }
  int fg(int row, int col) const { return cell(row, col).fg; }
  int bg(int row, int col) const { return cell(row, col).bg; }

  // count glyphs of a row from col as UTF-8 (to the row's end when -1).
  std::string text(int row, int col = 1, int count = -1) const;
  // True when the row shows utf8 from col on.
  bool showsAt(int row, int col, std::string_view utf8) const;

  // The cursor, 1-based. A cursor waiting to wrap after the last column is
  // shown (and reported) in the last column.
  int cursorRow() const;
  int cursorCol() const;
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }  // VTERM_PROP_CURSORSHAPE_*
  int bells() const { return bells_; }

  // Every row between bars, with row numbers: for failure messages.
  std::string dump() const;

 private:
  friend struct VirtualTerminalCallbacks;

  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::unique_ptr<test::RepeatReader> reader_;
  bool cursorVisible_ = true;
  int cursorShape_ = 1;
  int bells_ = 0;
};

// The 16 colour numbers as a hex digit, DEFAULT_COLOR as '.', others as '?'.
char ColorDigit(int color);
int ColorFromDigit(char digit);  // the inverse; OTHER_COLOR for anything else

std::string Utf8(char32_t c);
std::u32string DecodeUtf8(std::string_view utf8);

}  // namespace rs::e2e
