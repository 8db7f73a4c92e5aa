// What the renderer's tests share: the colours and glyphs a frame should
// show, worked out here on their own rather than taken from the renderer,
// the comparison of a frame with what libvterm read back from the bytes,
// and frames to render.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_probe.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace rs::test {

inline constexpr std::array<int, 8> ANSI = {0, 4, 2, 6, 1, 5, 3, 7};
inline constexpr std::array<std::uint32_t, 16> VGA_COLOURS = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

inline char32_t ExpectedGlyph(std::uint8_t code, bool utf8) {
  const char32_t u = Cp437ToUnicode(code);
  if (utf8 || (u >= 0x20 && u < 0x7F)) return u;
  return static_cast<unsigned char>(Cp437AsciiFallback(code));
}

// The standard 256-colour palette as terminals document it, and the entry
// nearest to each VGA colour by squared distance in RGB, worked out here on
// its own rather than taken from the renderer.
inline std::array<int, 16> NearestXtermEntries() {
  std::array<std::uint32_t, 256> palette{};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        auto level = [](int v) { return v == 0 ? 0u : static_cast<std::uint32_t>(55 + 40 * v); };
        palette[static_cast<std::size_t>(16 + 36 * r + 6 * g + b)] =
            level(r) << 16 | level(g) << 8 | level(b);
      }
  for (int i = 0; i < 24; ++i) palette[static_cast<std::size_t>(232 + i)] = 0x010101u * (8u + 10u * i);
  std::array<int, 16> nearest{};
  for (std::size_t c = 0; c < 16; ++c) {
    std::uint32_t best = ~0u;
    for (int i = 16; i < 256; ++i) {
      std::uint32_t d = 0;
      for (int shift : {16, 8, 0}) {
        const int diff = static_cast<int>((palette[static_cast<std::size_t>(i)] >> shift) & 0xFF) -
                         static_cast<int>((VGA_COLOURS[c] >> shift) & 0xFF);
        d += static_cast<std::uint32_t>(diff * diff);
      }
      if (d < best) {
        best = d;
        nearest[c] = i;
      }
    }
  }
  return nearest;
}

inline bool SameColour(const VTermColor& got, int ibm, bool foreground, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct: {
      const std::uint32_t rgb = VGA_COLOURS[static_cast<std::size_t>(ibm)];
      return VTERM_COLOR_IS_RGB(&got) && got.rgb.red == (rgb >> 16) && got.rgb.green == ((rgb >> 8) & 0xFF) &&
             got.rgb.blue == (rgb & 0xFF);
    }
    case ColourMode::Indexed256: {
      static const std::array<int, 16> nearest = NearestXtermEntries();
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == nearest[static_cast<std::size_t>(ibm)];
    }
    case ColourMode::Ansi16: {
      const int index = ANSI[static_cast<std::size_t>(ibm & 7)] + (foreground ? (ibm & 8) : 0);
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == index;
    }
    case ColourMode::Ansi8:
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == ANSI[static_cast<std::size_t>(ibm & 7)];
  }
  return false;
}

// Every shown cell of the frame is on the emulated terminal as a person sees
// it: the glyph and the background everywhere, and under a glyph also the
// foreground and blinking (and bold for a light colour with eight colours).
// A blank shows none of those three, and terminals differ in what an erase
// keeps of them: libvterm 0.1 gives an erased cell the pen's bold and blink,
// 0.3 does not.
inline ::testing::AssertionResult Shows(const VtermProbe& vt, const Frame& frame, ColourMode mode,
                                        bool utf8 = true) {
  if (!vt.repeatError().empty()) return ::testing::AssertionFailure() << vt.repeatError();
  const int offset = vt.rows() == 24 ? 1 : 0;
  for (int row = 1 + offset; row <= Frame::ROWS; ++row) {
    for (int col = 1; col <= Frame::COLS; ++col) {
      const Cell& want = frame.at(row, col);
      const auto got = vt.cell(row - offset, col);
      const int fg = want.attr & 15;
      const int bg = (want.attr >> 4) & 7;
      const char32_t glyph = ExpectedGlyph(want.ch, utf8);
      const bool inked = glyph != U' ';
      if (got.ch != glyph || !SameColour(got.bg, bg, false, mode) ||
          (inked && (!SameColour(got.fg, fg, true, mode) || got.blink != ((want.attr & 0x80) != 0) ||
                     (mode == ColourMode::Ansi8 && got.bold != (fg >= 8))))) {
        return ::testing::AssertionFailure()
               << "frame cell (" << row << "," << col << ") code " << int(want.ch) << " attr "
               << int(want.attr) << " shows U+" << std::hex << std::uppercase
               << static_cast<std::uint32_t>(got.ch) << std::dec << (got.blink ? " blinking" : "");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every cell of the window outside the screen is blank in the terminal's
// own colours.
inline ::testing::AssertionResult BlankAround(const VtermProbe& vt) {
  const int shownRows = vt.rows() == 24 ? 24 : Frame::ROWS;
  for (int row = 1; row <= vt.rows(); ++row)
    for (int col = 1; col <= vt.cols(); ++col) {
      if (row <= shownRows && col <= Frame::COLS) continue;
      const auto got = vt.cell(row, col);
      if (got.ch != U' ' || !VTERM_COLOR_IS_DEFAULT_FG(&got.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&got.bg))
        return ::testing::AssertionFailure()
               << "cell (" << row << "," << col << ") outside the screen shows U+" << std::hex
               << static_cast<std::uint32_t>(got.ch);
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult CursorMatches(const VtermProbe& vt, const Frame& frame) {
  if (vt.cursorVisible() != frame.cursorVisible)
    return ::testing::AssertionFailure() << "cursor visible " << vt.cursorVisible();
  if (!frame.cursorVisible) return ::testing::AssertionSuccess();
  const int offset = vt.rows() == 24 ? 1 : 0;
  const int row = std::max(frame.cursorRow - offset, 1);
  const int col = std::min(frame.cursorCol, 80);
  if (vt.cursorRow() != row || vt.cursorCol() != col)
    return ::testing::AssertionFailure() << "cursor at (" << vt.cursorRow() << "," << vt.cursorCol()
                                         << ") instead of (" << row << "," << col << ")";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Clean(std::string_view bytes, bool utf8 = true) {
  const auto scan = ScanOutput(bytes, utf8);
  if (!scan.error.empty()) return ::testing::AssertionFailure() << scan.error;
  return ::testing::AssertionSuccess();
}

inline std::vector<std::string> Sequences(std::string_view bytes, char final) {
  std::vector<std::string> found;
  for (const auto& s : ScanOutput(bytes, true).sequences)
    if (s.back() == final) found.push_back(s);
  return found;
}

inline std::u32string DecodedRow(const Frame& frame, int row) {
  std::u32string text;
  for (int col = 1; col <= Frame::COLS; ++col) text += ExpectedGlyph(frame.at(row, col).ch, true);
  return text;
}

inline Frame Filled(std::uint8_t ch, std::uint8_t attr) {
  Frame f;
  f.cells.fill(Cell{ch, attr});
  return f;
}

// The title screen: the pattern on rows 1-24, the banner on row 25.
inline Frame TitleFrame() {
  Frame f = Filled(178, 0x75);
  const std::string banner = "           Ringsmith for DOS v1.0  (c) 1991 R. Smith Telecom";
  for (int col = 1; col <= 80; ++col) {
    f.at(25, col) =
        Cell{static_cast<std::uint8_t>(col <= static_cast<int>(banner.size()) ? banner[col - 1] : ' '), 0x7F};
  }
  return f;
}

class FrameMaker {
 public:
  explicit FrameMaker(unsigned seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(pick(0, 255)); }

  Frame random() {
    Frame f;
    for (auto& cell : f.cells) cell = Cell{byte(), byte()};
    moveCursor(f);
    return f;
  }

  // The kinds of change the program makes: scattered cells, dialog boxes
  // drawn and painted away, typed text, whole-screen clears, cursor moves.
  Frame mutate(const Frame& from) {
    Frame f = from;
    switch (pick(0, 7)) {
      case 0:
        for (int n = pick(1, 40); n > 0; --n) f.at(pick(1, 25), pick(1, 80)) = Cell{byte(), byte()};
        break;
      case 1:
      case 2: {
        const int top = pick(1, 25), left = pick(1, 80);
        const int bottom = pick(top, 25), right = pick(left, 80);
        const std::uint8_t attr = byte();
        const bool blank = pick(0, 1) == 0;
        for (int r = top; r <= bottom; ++r)
          for (int c = left; c <= right; ++c)
            f.at(r, c) = Cell{blank                       ? std::uint8_t{' '}
                              : (r == top || r == bottom) ? std::uint8_t{205}
                                                          : byte(),
                              attr};
        break;
      }
      case 3: {
        const int row = pick(1, 25);
        const std::uint8_t attr = byte();
        // Typed text, or a rule of one character ("-----").
        const int rule = pick(0, 2) == 0 ? pick(32, 126) : -1;
        for (int c = pick(1, 80), n = pick(1, 30); c <= 80 && n > 0; ++c, --n)
          f.at(row, c) = Cell{static_cast<std::uint8_t>(rule >= 0 ? rule : pick(32, 126)), attr};
        break;
      }
      case 4: f.cells.fill(Cell{pick(0, 3) == 0 ? std::uint8_t{0} : std::uint8_t{' '}, byte()}); break;
      case 5:
        f = random();
        f.bells = from.bells;
        break;
      case 6: break;  // only the cursor and the bells below
      default: f.at(pick(1, 25), pick(1, 80)) = Cell{byte(), f.at(1, 1).attr}; break;
    }
    if (pick(0, 2) == 0) moveCursor(f);
    if (pick(0, 5) == 0) f.bells += static_cast<std::uint32_t>(pick(0, 5));
    return f;
  }

  void moveCursor(Frame& f) {
    f.cursorRow = pick(1, 25);
    f.cursorCol = pick(1, 81);
    f.cursorVisible = pick(0, 1) == 1;
    f.cursorShape = static_cast<CursorShape>(pick(0, 2));
  }

 private:
  std::mt19937 rng_;
};

struct Mode {
  ColourMode colours;
  bool bce;
  RepeatMode repeat;
  int rows;
  int cols;
  bool shapesAndSync = true;  // off: the Linux console, GNU screen
};

inline std::string ColourName(ColourMode mode) {
  switch (mode) {
    case ColourMode::Ansi8: return "Ansi8";
    case ColourMode::Ansi16: return "Ansi16";
    case ColourMode::Indexed256: return "Indexed256";
    case ColourMode::Direct: return "Truecolor";
  }
  return "?";
}

inline std::string RepeatName(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::None: return "";
    case RepeatMode::Ascii: return "RepAscii";
    case RepeatMode::Any: return "RepAny";
  }
  return "?";
}

}  // namespace rs::test
