// A terminal emulator for the terminal layer's tests: what our bytes show,
// read back cell by cell through libvterm, plus the checks that no text byte
// reaches the terminal as a control character.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/repeat_reader.h"

namespace rs::test {

class VtermProbe {
 public:
  struct CellView {
    char32_t ch = U' ';
    VTermColor fg{};
    VTermColor bg{};
    bool blink = false;
    bool bold = false;
  };

  VtermProbe(int rows, int cols, bool utf8 = true) : rows_(rows), cols_(cols), reader_(utf8) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermProbe::OnTermProp;
    callbacks_.bell = &VtermProbe::OnBell;
    callbacks_.sb_pushline = &VtermProbe::OnPushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermProbe() { vterm_free(vt_); }
  VtermProbe(const VtermProbe&) = delete;
  VtermProbe& operator=(const VtermProbe&) = delete;

  // Erase as the Linux console or a multiplexer does, not as libvterm.
  void eraseAs(test::EraseKeeps keeps) { reader_.eraseAs(keeps); }

  void feed(std::string_view bytes) {
    reader_.feed(vt_, bytes);
    vterm_screen_flush_damage(screen_);
  }

  // REP as read so far: how many, how many of a character outside ASCII, and
  // the first one no terminal would read as meant ("" when none).
  int repeats() const { return reader_.repeats(); }
  int nonAsciiRepeats() const { return reader_.nonAsciiRepeats(); }
  const std::string& repeatError() const { return reader_.error(); }

  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    scrolled_ = 0;  // lines a smaller window pushes out are not our scrolling
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Row and column count from 1. An erased cell reads as a blank.
  CellView cell(int row, int col) const {
    VTermPos pos{};
    pos.row = row - 1;
    pos.col = col - 1;
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, pos, &c);
    CellView view;
    view.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    view.fg = c.fg;
    view.bg = c.bg;
    view.blink = c.attrs.blink != 0;
    view.bold = c.attrs.bold != 0;
    return view;
  }

  // The glyphs of one row, trailing blanks kept.
  std::u32string rowText(int row) const {
    std::u32string text;
    for (int col = 1; col <= cols_; ++col) text += cell(row, col).ch;
    return text;
  }

  int cursorRow() const { return cursorPos().row + 1; }
  int cursorCol() const { return cursorPos().col + 1; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }  // VTERM_PROP_CURSORSHAPE_*
  bool cursorBlink() const { return cursorBlink_; }
  int bells() const { return bells_; }
  // Lines that left the top of the screen: any is a scroll we did not want.
  int scrolledLines() const { return scrolled_; }

  // The current pen: default colours after SGR 0.
  bool penHasDefaultColours() const {
    VTermValue fg{}, bg{};
    VTermState* state = vterm_obtain_state(vt_);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color);
  }

 private:
  VTermPos cursorPos() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermProbe*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: self->cursorShape_ = value->number; break;
      case VTERM_PROP_CURSORBLINK: self->cursorBlink_ = value->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<VtermProbe*>(user)->bells_;
    return 1;
  }
  static int OnPushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermProbe*>(user)->scrolled_;
    return 1;
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  int rows_;
  int cols_;
  RepeatReader reader_;
  bool cursorVisible_ = true;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool cursorBlink_ = true;
  int bells_ = 0;
  int scrolled_ = 0;
};

// Splits terminal output into escape sequences, controls and text, and
// reports the first byte that would reach the terminal as a control
// character without being part of a sequence we mean to send.
struct OutputScan {
  std::vector<std::string> sequences;  // each CSI sequence without the ESC [
  std::string error;                   // empty when the output is clean
  std::size_t textChars = 0;
};

inline OutputScan ScanOutput(std::string_view bytes, bool utf8,
                             std::string_view allowedControls = "\r\n\b\a") {
  OutputScan scan;
  auto fail = [&](std::size_t at, const char* why) {
    if (scan.error.empty()) scan.error = std::string(why) + " at byte " + std::to_string(at);
  };
  for (std::size_t i = 0; i < bytes.size() && scan.error.empty();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
        fail(i, "ESC not starting a CSI sequence");
        break;
      }
      std::size_t j = i + 2;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
             static_cast<unsigned char>(bytes[j]) <= 0x3F)
        ++j;
      if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < 0x40 ||
          static_cast<unsigned char>(bytes[j]) > 0x7E) {
        fail(i, "unterminated CSI sequence");
        break;
      }
      scan.sequences.emplace_back(bytes.substr(i + 2, j - i - 1));
      i = j + 1;
    } else if (b < 0x20 || b == 0x7F) {
      if (allowedControls.find(static_cast<char>(b)) == std::string_view::npos)
        fail(i, "control byte in text");
      ++i;
    } else if (b < 0x80) {
      ++scan.textChars;
      ++i;
    } else if (!utf8) {
      fail(i, "byte above 0x7F in an ASCII locale");
    } else {
      // One UTF-8 character; a C1 control point is a leak too.
      int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      if (len == 0 || i + static_cast<std::size_t>(len) > bytes.size()) {
        fail(i, "invalid UTF-8");
        break;
      }
      char32_t cp = b & (0x7F >> len);
      for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) fail(i, "invalid UTF-8");
        cp = (cp << 6) | (c & 0x3F);
      }
      if (cp >= 0x80 && cp < 0xA0) fail(i, "C1 control in text");
      ++scan.textChars;
      i += static_cast<std::size_t>(len);
    }
  }
  return scan;
}

}  // namespace rs::test
