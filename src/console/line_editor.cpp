#include "console/line_editor.h"

#include <algorithm>
#include <utility>

#include "console/key_queue.h"
#include "console/screen.h"
#include "runtime/errors.h"
#include "runtime/numbers.h"
#include "terminal/frame.h"
#include "terminal/key_event.h"
#include "terminal/pc_keys.h"

namespace rs {
namespace {

bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

using key_char::CtrlOf;

// Characters that are typed into the line as they are: the printable ones,
// and the Ctrl letters that do no editing.
bool IsTyped(std::uint8_t c) {
  if (c >= ' ') return c != key_char::NEVER_TYPED;
  switch (c) {
    case CtrlOf('A'):
    case CtrlOf('D'):
    case CtrlOf('O'):
    case CtrlOf('P'):
    case CtrlOf('Q'):
    case CtrlOf('S'):
    case CtrlOf('V'):
    case CtrlOf('W'):
    case CtrlOf('X'):
    case CtrlOf('Y'):
    case CtrlOf('Z'): return true;
    default: return false;
  }
}

// Extended keys that are refused with a beep.
bool IsRefused(std::uint8_t scan) {
  using namespace scan_code;
  switch (scan) {
    case UP:
    case DOWN:
    case PG_UP:
    case PG_DN:
    case CTRL_HOME:
    case CTRL_PG_DN:
    case CTRL_PG_UP:
    case SHIFT_TAB:
    case CTRL_2:
    case CTRL_PRT_SC: return true;
    default: break;
  }
  return (scan >= ALT_Q && scan <= ALT_M) ||       // Alt with a letter
         (scan >= ALT_1 && scan <= ALT_EQUALS) ||  // Alt with a digit row key
         (scan >= SHIFT_F1 && scan <= ALT_F10) ||  // Shift, Ctrl, Alt with F1-F10
         (scan >= SHIFT_F11 && scan <= ALT_F12);   // ... and with F11, F12
}

class LineEditor {
 public:
  LineEditor(Screen& screen, KeyQueue& keys)
      : s_(screen), keys_(keys), startRow_(s_.row()), startCol_(s_.col()) {}

  std::string run() {
    s_.setCursorVisible(true);
    showMode();
    for (;;) {
      placeCursor();
      const KeyEvent key = ReadKeyEvent(keys_);
      switch (key.kind) {
        case KeyEvent::Kind::Character:
          if (character(key.code)) return accept();
          break;
        case KeyEvent::Kind::Extended: extended(key.code); break;
        case KeyEvent::Kind::Break: stop(); break;
        case KeyEvent::Kind::Unmappable: s_.bell(); break;
        case KeyEvent::Kind::KeyDown: break;
      }
    }
  }

 private:
  // Handles a character key; true when it accepts the line.
  bool character(std::uint8_t c) {
    switch (c) {
      case key_char::ENTER: insertOff(); return true;
      case key_char::BACKSPACE: backspace(); return false;
      case key_char::TAB: tab(); return false;
      case key_char::ESCAPE:
      case CtrlOf('U'):
        insertOff();
        erase(0);
        return false;
      case CtrlOf('E'):
        insertOff();
        erase(pos_);
        return false;
      case CtrlOf('K'):
        insertOff();
        pos_ = 0;
        return false;
      case CtrlOf('N'):
        insertOff();
        pos_ = line_.size();
        return false;
      case key_char::CTRL_RIGHT_BRACKET:
        insertOff();
        left();
        return false;
      case key_char::CTRL_BACKSLASH:
        insertOff();
        right();
        return false;
      case CtrlOf('B'):
        insertOff();
        wordLeft();
        return false;
      case CtrlOf('F'):
        insertOff();
        wordRight();
        return false;
      case CtrlOf('R'): toggleInsert(); return false;
      case key_char::CTRL_ENTER: insertOff(); return false;
      case CtrlOf('C'): stop(); return false;
      case CtrlOf('L'):
      case CtrlOf('G'): s_.bell(); return false;
      default: break;
    }
    if (IsTyped(c)) type(c);
    return false;
  }

  void extended(std::uint8_t scan) {
    using namespace scan_code;
    switch (scan) {
      case INS: toggleInsert(); return;
      case DEL: erase(pos_, 1); return;
      case HOME:
        insertOff();
        pos_ = 0;
        return;
      case END:
        insertOff();
        pos_ = line_.size();
        return;
      case LEFT:
        insertOff();
        left();
        return;
      case RIGHT:
        insertOff();
        right();
        return;
      case CTRL_LEFT:
        insertOff();
        wordLeft();
        return;
      case CTRL_RIGHT:
        insertOff();
        wordRight();
        return;
      case CTRL_END:
        insertOff();
        erase(pos_);
        return;
      default: break;
    }
    if (IsRefused(scan)) s_.bell();
    // F1-F12 and anything else: ignored.
  }

  // Types one character at the cursor; false when the line is full.
  bool type(std::uint8_t c) {
    const std::size_t oldLength = line_.size();
    if (insert_ || pos_ == line_.size()) {
      if (line_.size() >= MAX_LINE_LENGTH) {
        s_.bell();
        return false;
      }
      line_.insert(pos_, 1, static_cast<char>(c));
    } else {
      line_[pos_] = static_cast<char>(c);
    }
    redraw(pos_, oldLength);
    ++pos_;
    return true;
  }

  void tab() {
    // Blanks up to the next multiple of 8 characters from the line's start.
    const std::size_t blanks = 8 - pos_ % 8;
    for (std::size_t i = 0; i < blanks; ++i) {
      if (!type(' ')) return;
    }
  }

  void backspace() {
    if (line_.empty()) return;
    if (pos_ == 0) {
      erase(0, 1);  // at the start: the character under the cursor
      return;
    }
    --pos_;
    erase(pos_, 1);
  }

  // Removes count characters from `from` (all to the end by default).
  void erase(std::size_t from, std::size_t count = std::string::npos) {
    if (from >= line_.size()) return;
    const std::size_t oldLength = line_.size();
    line_.erase(from, count);
    pos_ = from;
    redraw(from, oldLength);
  }

  void left() {
    if (pos_ > 0) --pos_;
  }

  void right() {
    if (pos_ < line_.size()) {
      ++pos_;
    } else {
      type(' ');  // at the end of the line: one blank more
    }
  }

  void wordLeft() {
    std::size_t i = pos_;
    while (i > 0 && !IsWordChar(line_[i - 1])) --i;
    while (i > 0 && IsWordChar(line_[i - 1])) --i;
    pos_ = i;
  }

  void wordRight() {
    std::size_t i = pos_;
    while (i < line_.size() && IsWordChar(line_[i])) ++i;
    while (i < line_.size() && !IsWordChar(line_[i])) ++i;
    pos_ = i;
  }

  void toggleInsert() {
    insert_ = !insert_;
    showMode();
  }

  void insertOff() {
    if (!insert_) return;
    insert_ = false;
    showMode();
  }

  void showMode() { s_.setCursorShape(insert_ ? CursorShape::Block : CursorShape::Underline); }

  // Screen cell of the character at index i of the line. The editor's own
  // wrap: the cell after column 80 is column 1 of the next row.
  std::pair<int, int> cellOf(std::size_t i) const {
    const int linear = startCol_ - 1 + static_cast<int>(i);
    return {startRow_ + linear / Screen::COLS, linear % Screen::COLS + 1};
  }

  // A line that starts where a wrap is pending (column 81) begins on the
  // next row once something is drawn, as printing would.
  void settleStart() {
    if (startCol_ <= Screen::COLS) return;
    startCol_ = 1;
    if (startRow_ >= Screen::WINDOW_BOTTOM) {
      startRow_ = Screen::WINDOW_BOTTOM;
      s_.scrollWindow();
    } else {
      ++startRow_;
    }
  }

  // The line and the cell after it stay inside the text window: the window
  // scrolls and the line's start row moves up with it.
  void keepVisible() {
    while (startRow_ > 1 && startRow_ <= Screen::WINDOW_BOTTOM &&
           cellOf(line_.size()).first > Screen::WINDOW_BOTTOM) {
      s_.scrollWindow();
      --startRow_;
    }
  }

  void storeAt(std::size_t i, std::uint8_t ch) {
    const auto [row, col] = cellOf(i);
    if (row <= Screen::ROWS) s_.store(row, col, ch);
  }

  // Redraws from the first changed position to the end of the line; cells
  // left over by a shorter line become blanks in the current colours.
  void redraw(std::size_t from, std::size_t oldLength) {
    settleStart();
    keepVisible();
    for (std::size_t i = from; i < line_.size(); ++i) storeAt(i, static_cast<std::uint8_t>(line_[i]));
    for (std::size_t i = std::max(from, line_.size()); i < oldLength; ++i) storeAt(i, ' ');
  }

  void placeCursor() {
    if (startCol_ > Screen::COLS) {
      s_.setCursor(startRow_, startCol_);  // nothing drawn yet: the pending wrap
      return;
    }
    keepVisible();
    auto [row, col] = cellOf(pos_);
    if (row > Screen::ROWS) row = Screen::ROWS, col = Screen::COLS;
    s_.setCursor(row, col);
  }

  std::string accept() {
    // The line end follows the end of the line, wherever the cursor was.
    pos_ = line_.size();
    placeCursor();
    s_.setCursorVisible(false);
    s_.setCursorShape(CursorShape::Initial);
    s_.lineEnd();
    return line_;
  }

  [[noreturn]] void stop() {
    // The cursor stays where it is: "*Break*" is written there by the end
    // of the program, which also shows the cursor again.
    placeCursor();
    s_.setCursorVisible(false);
    s_.setCursorShape(CursorShape::Initial);
    BreakProgram();
  }

  Screen& s_;
  KeyQueue& keys_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  int startRow_;
  int startCol_;  // 81 while the line starts at a pending wrap
};

}  // namespace

std::string EditLine(Screen& screen, KeyQueue& keys) { return LineEditor(screen, keys).run(); }

bool IsTypedCharacter(std::uint8_t c) { return IsTyped(c); }

bool IsWholeLine(std::string_view line, const TextItem& item) {
  for (std::size_t i = item.end; i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return false;
  }
  return true;
}

std::string ReadLine(Screen& screen, KeyQueue& keys) {
  for (;;) {
    const std::string line = EditLine(screen, keys);
    TextItem item = ParseTextItem(line);
    if (IsWholeLine(line, item)) return std::move(item.value);
    // Rejected: a blank row, the message, and the line is typed again at
    // column 1 of the row below it, with nothing redrawn.
    screen.lineEnd();
    screen.printText("Redo from start", true);
  }
}

}  // namespace rs
