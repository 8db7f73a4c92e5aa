#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>

#include "support/vterm_probe.h"
#include "terminal/cp437.h"

namespace rs {
namespace {

using test::ScanOutput;
using test::VtermProbe;

constexpr std::array<int, 8> ANSI = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::uint32_t, 16> VGA_COLOURS = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

char32_t ExpectedGlyph(std::uint8_t code, bool utf8) {
  const char32_t u = Cp437ToUnicode(code);
  if (utf8 || (u >= 0x20 && u < 0x7F)) return u;
  return static_cast<unsigned char>(Cp437AsciiFallback(code));
}

// The standard 256-colour palette as terminals document it, and the entry
// nearest to each VGA colour by squared distance in RGB, worked out here on
// its own rather than taken from the renderer.
std::array<int, 16> NearestXtermEntries() {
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

bool SameColour(const VTermColor& got, int ibm, bool foreground, ColourMode mode) {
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
::testing::AssertionResult Shows(const VtermProbe& vt, const Frame& frame, ColourMode mode,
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
::testing::AssertionResult BlankAround(const VtermProbe& vt) {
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

::testing::AssertionResult CursorMatches(const VtermProbe& vt, const Frame& frame) {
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

::testing::AssertionResult Clean(std::string_view bytes, bool utf8 = true) {
  const auto scan = ScanOutput(bytes, utf8);
  if (!scan.error.empty()) return ::testing::AssertionFailure() << scan.error;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Sequences(std::string_view bytes, char final) {
  std::vector<std::string> found;
  for (const auto& s : ScanOutput(bytes, true).sequences)
    if (s.back() == final) found.push_back(s);
  return found;
}

std::u32string DecodedRow(const Frame& frame, int row) {
  std::u32string text;
  for (int col = 1; col <= Frame::COLS; ++col) text += ExpectedGlyph(frame.at(row, col).ch, true);
  return text;
}

Frame Filled(std::uint8_t ch, std::uint8_t attr) {
  Frame f;
  f.cells.fill(Cell{ch, attr});
  return f;
}

// The title screen: the pattern on rows 1-24, the banner on row 25.
Frame TitleFrame() {
  Frame f = Filled(178, 0x75);
  const std::string banner = "           Ringsmith for DOS v1.0  (c) 1991 R. Smith Telecom";
  for (int col = 1; col <= 80; ++col) {
    f.at(25, col) =
        Cell{static_cast<std::uint8_t>(col <= static_cast<int>(banner.size()) ? banner[col - 1] : ' '), 0x7F};
  }
  return f;
}

// The comparison itself, on bytes written by hand: a blank is right with the
// right background whatever the pen's bold and blink were when it was
// erased, so this libvterm and any other agree on it; a wrong background on
// a blank, or a glyph missing its blink or bold, is a fault.
TEST(Renderer, BlankCellsAreComparedByGlyphAndBackground) {
  Frame frame = Filled(' ', 0x9E);  // blinking yellow on blue
  frame.at(1, 1) = Cell{'A', 0x9E};
  frame.at(1, 2) = Cell{0, 0x9E};
  struct Case {
    const char* what;
    std::string bytes;
    ColourMode mode;
    bool shows;
  };
  const std::string glyph16 = "\x1b[H\x1b[5;93;44mA";
  const std::string glyph8 = "\x1b[H\x1b[1;5;33;44mA";
  for (const Case& c : {
           Case{"erased blinking and bold", "\x1b[1;5;93;44m\x1b[2J" + glyph16, ColourMode::Ansi16, true},
           Case{"erased plain", "\x1b[22;25;93;44m\x1b[2J" + glyph16, ColourMode::Ansi16, true},
           Case{"blanks written plain", "\x1b[H\x1b[44m" + std::string(2000, ' ') + glyph16,
                ColourMode::Ansi16, true},
           Case{"erased in red", "\x1b[5;93;41m\x1b[2J" + glyph16, ColourMode::Ansi16, false},
           Case{"glyph without blink", "\x1b[5;93;44m\x1b[2J\x1b[H\x1b[25;93;44mA", ColourMode::Ansi16,
                false},
           Case{"eight colours, erased plain", "\x1b[22;25;33;44m\x1b[2J" + glyph8, ColourMode::Ansi8, true},
           Case{"eight colours, glyph without bold", "\x1b[2J\x1b[H\x1b[22;5;33;44mA", ColourMode::Ansi8,
                false},
       }) {
    VtermProbe vt(25, 80);
    vt.feed(c.bytes);
    EXPECT_EQ(static_cast<bool>(Shows(vt, frame, c.mode)), c.shows) << c.what;
  }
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

std::string ColourName(ColourMode mode) {
  switch (mode) {
    case ColourMode::Ansi8: return "Ansi8";
    case ColourMode::Ansi16: return "Ansi16";
    case ColourMode::Indexed256: return "Indexed256";
    case ColourMode::Direct: return "Truecolor";
  }
  return "?";
}

std::string RepeatName(RepeatMode mode) {
  switch (mode) {
    case RepeatMode::None: return "";
    case RepeatMode::Ascii: return "RepAscii";
    case RepeatMode::Any: return "RepAny";
  }
  return "?";
}

class RoundTrip : public ::testing::TestWithParam<Mode> {};

// From any frame the terminal shows, the bytes for the next one make it show
// exactly the next one; an unchanged frame costs nothing, nothing scrolls.
// Around the screen the window is blank from the first frame on.
TEST_P(RoundTrip, EveryDiffLeavesTheTerminalShowingTheNextFrame) {
  const Mode mode = GetParam();
  const TerminalSize size{mode.rows, mode.cols};
  Renderer renderer(DisplayOptions{.colours = mode.colours,
                                   .bce = mode.bce,
                                   .repeat = mode.repeat,
                                   .cursorShapes = mode.shapesAndSync,
                                   .syncOutput = mode.shapesAndSync});
  VtermProbe vt(mode.rows, mode.cols);
  FrameMaker maker(static_cast<unsigned>(mode.rows * 1000 + mode.cols * 10 +
                                         static_cast<int>(mode.colours) * 2 + mode.bce +
                                         static_cast<int>(mode.repeat) * 100000));
  // What the shell left, in colours of its own.
  for (int row = 1; row <= mode.rows; ++row)
    vt.feed("\x1b[" + std::to_string(row) + "H\x1b[1;33;44m" + std::string(mode.cols, '~'));
  vt.feed("\x1b[m");

  Frame frame = maker.random();
  std::string bytes = renderer.render(frame, size);
  ASSERT_TRUE(Clean(bytes));
  vt.feed(bytes);
  ASSERT_TRUE(Shows(vt, frame, mode.colours));
  ASSERT_TRUE(BlankAround(vt));
  std::uint32_t bells = frame.bells;
  int rung = 0;
  for (int step = 0; step < 300; ++step) {
    const Frame next = maker.mutate(frame);
    bytes = renderer.render(next, size);
    ASSERT_TRUE(Clean(bytes)) << "step " << step;
    vt.feed(bytes);
    ASSERT_TRUE(Shows(vt, next, mode.colours)) << "step " << step;
    ASSERT_TRUE(CursorMatches(vt, next)) << "step " << step;
    rung += static_cast<int>(std::min<std::uint32_t>(next.bells - bells, 3));
    bells = next.bells;
    ASSERT_EQ(vt.bells(), rung) << "step " << step;
    ASSERT_EQ(renderer.render(next, size), "") << "step " << step;
    frame = next;
  }
  EXPECT_EQ(vt.scrolledLines(), 0);
  EXPECT_TRUE(BlankAround(vt));
  switch (mode.repeat) {
    case RepeatMode::None: EXPECT_EQ(vt.repeats(), 0); break;
    case RepeatMode::Ascii:
      EXPECT_GT(vt.repeats(), 0);
      EXPECT_EQ(vt.nonAsciiRepeats(), 0);
      break;
    case RepeatMode::Any: EXPECT_GT(vt.nonAsciiRepeats(), 0); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RoundTrip,
                         ::testing::Values(Mode{ColourMode::Ansi16, true, RepeatMode::None, 25, 80},
                                           Mode{ColourMode::Direct, true, RepeatMode::None, 25, 80},
                                           Mode{ColourMode::Ansi16, false, RepeatMode::None, 25, 80},
                                           Mode{ColourMode::Direct, false, RepeatMode::None, 24, 80},
                                           Mode{ColourMode::Ansi16, true, RepeatMode::None, 24, 80},
                                           Mode{ColourMode::Ansi16, true, RepeatMode::None, 30, 100},
                                           Mode{ColourMode::Direct, true, RepeatMode::None, 26, 81},
                                           Mode{ColourMode::Indexed256, true, RepeatMode::Any, 25, 80},
                                           Mode{ColourMode::Indexed256, false, RepeatMode::Any, 24, 80},
                                           Mode{ColourMode::Ansi8, false, RepeatMode::Ascii, 25, 80},
                                           Mode{ColourMode::Ansi8, true, RepeatMode::Any, 24, 80},
                                           Mode{ColourMode::Ansi16, true, RepeatMode::Ascii, 30, 100},
                                           Mode{ColourMode::Direct, false, RepeatMode::Any, 26, 81},
                                           Mode{ColourMode::Ansi8, true, RepeatMode::None, 25, 80, false},
                                           Mode{ColourMode::Indexed256, false, RepeatMode::None, 24, 80,
                                                false}),
                         [](const auto& info) {
                           const Mode& m = info.param;
                           return ColourName(m.colours) + (m.bce ? "Bce" : "NoBce") + RepeatName(m.repeat) +
                                  std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                                  (m.shapesAndSync ? "" : "NoShapesNoSync");
                         });

// In a character set without the glyphs (the C locale's), each goes out as
// its ASCII stand-in, and no byte above 7Fh reaches the terminal.
TEST(Renderer, AsciiCharacterSetShowsStandIns) {
  Renderer renderer(DisplayOptions{.glyphs = AsciiGlyphs(), .bce = true});
  VtermProbe vt(25, 80, false);
  FrameMaker maker(7);
  Frame frame = maker.random();
  for (int step = 0; step < 60; ++step) {
    const std::string bytes = renderer.render(frame, {25, 80});
    ASSERT_TRUE(Clean(bytes, false)) << "step " << step;
    vt.feed(bytes);
    ASSERT_TRUE(Shows(vt, frame, ColourMode::Ansi16, false)) << "step " << step;
    frame = maker.mutate(frame);
  }
}

// The glyphs go out as the character set handed in has them, whatever the
// process's locale: a Latin-1 terminal gets é as its one byte E9h, and a
// glyph the set lacks its stand-in.
TEST(Renderer, GlyphsGoOutInTheCharacterSetHandedIn) {
  GlyphTable latin1 = AsciiGlyphs();
  latin1[0x82] = "\xe9";  // é
  Renderer renderer(DisplayOptions{.glyphs = latin1});
  Frame frame = Filled(' ', 0x07);
  frame.at(1, 1).ch = 'A';
  frame.at(1, 2).ch = 0x82;
  frame.at(1, 3).ch = 0xC4;  // ─
  const std::string bytes = renderer.render(frame, {25, 80});
  EXPECT_NE(bytes.find(std::string("A\xe9") + Cp437AsciiFallback(0xC4)), std::string::npos)
      << testing::PrintToString(bytes);
  EXPECT_EQ(bytes.find('\xc3'), std::string::npos) << "no UTF-8";
}

// The DEC special graphics glyph a VT100 line-drawing letter shows, as
// xterm's acsc has them (libvterm reads the set the same way).
char32_t DecGraphics(char letter) {
  switch (letter) {
    case 'a': return U'\u2592';
    case 'f': return U'\u00B0';
    case 'g': return U'\u00B1';
    case 'j': return U'\u2518';
    case 'k': return U'\u2510';
    case 'l': return U'\u250C';
    case 'm': return U'\u2514';
    case 'n': return U'\u253C';
    case 'q': return U'\u2500';
    case 't': return U'\u251C';
    case 'u': return U'\u2524';
    case 'v': return U'\u2534';
    case 'w': return U'\u252C';
    case 'x': return U'\u2502';
    case 'y': return U'\u2A7D';  // libvterm's slanted forms of <= and >=
    case 'z': return U'\u2A7E';
    case '{': return U'\u03C0';
    case '}': return U'\u00A3';
    case '~': return U'\u00B7';
    default: return 0;
  }
}

const LineDrawing XTERM_LINES{"``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0", "\x1b(B", ""};

// In a character set without box glyphs they come from the terminal's
// line-drawing set (single lines for double, the checkerboard for the
// shades), and everything else is as in plain ASCII: random frames and their
// diffs, with repeats and erases, read back glyph for glyph.
TEST(Renderer, LineDrawingSetStandsInForTheBoxGlyphs) {
  Renderer renderer(DisplayOptions{
      .glyphs = AsciiGlyphs(), .lineDrawing = XTERM_LINES, .bce = true, .repeat = RepeatMode::Any});
  VtermProbe vt(25, 80, false);
  FrameMaker maker(11);
  Frame frame = maker.random();
  for (int step = 0; step < 60; ++step) {
    const std::string bytes = renderer.render(frame, {25, 80});
    // Besides the two designations of G0, nothing but CSI sequences and text.
    std::string rest = bytes;
    for (const std::string_view designation : {"\x1b(0", "\x1b(B"}) {
      for (auto at = rest.find(designation); at != std::string::npos; at = rest.find(designation))
        rest.erase(at, designation.size());
    }
    ASSERT_TRUE(Clean(rest, false)) << "step " << step;
    // Every update leaves the terminal in its normal set.
    ASSERT_GE(bytes.rfind("\x1b(B") + 1, bytes.rfind("\x1b(0") + 1) << "step " << step;
    vt.feed(bytes);
    ASSERT_TRUE(vt.repeatError().empty()) << vt.repeatError();
    for (int row = 1; row <= Frame::ROWS; ++row) {
      for (int col = 1; col <= Frame::COLS; ++col) {
        const std::uint8_t code = frame.at(row, col).ch;
        const char32_t line = DecGraphics(Cp437LineDrawingLetter(code));
        const char32_t want = line != 0 ? line : ExpectedGlyph(code, false);
        ASSERT_EQ(static_cast<std::uint32_t>(vt.cell(row, col).ch), static_cast<std::uint32_t>(want))
            << "step " << step << " cell (" << row << "," << col << ") code " << int(code);
      }
    }
    frame = maker.mutate(frame);
  }
  // A crash in the middle of an update leaves the normal set too.
  EXPECT_NE(renderer.emergencyRestoreBytes().find("\x1b(B"), std::string_view::npos);
  // Double lines are single ones, the shades the checkerboard.
  EXPECT_EQ(Cp437LineDrawingLetter(0xCD), 'q');
  EXPECT_EQ(Cp437LineDrawingLetter(0xC9), 'l');
  EXPECT_EQ(Cp437LineDrawingLetter(0xB2), 'a');
  EXPECT_EQ(Cp437LineDrawingLetter('A'), 0);
}

// A set entered by SO (the screen and tmux types) is made available once,
// with enacs, before its first use; and none is used in UTF-8.
TEST(Renderer, LineDrawingSetIsEnabledOnceAndOnlyWhereTheCharacterSetLacksTheGlyphs) {
  const LineDrawing shifted{"qqxxllkkmmjj", "\x0e", "\x0f", "\x1b(B\x1b)0"};
  Frame frame = Filled(0xCD, 0x1F);
  frame.at(1, 1).ch = 'A';
  Renderer renderer(DisplayOptions{.glyphs = AsciiGlyphs(), .lineDrawing = shifted});
  const std::string first = renderer.render(frame, {25, 80});
  EXPECT_EQ(first.find("\x1b(B\x1b)0"), first.find('\x0e') - 6);
  frame.at(2, 2).ch = 0xBA;
  const std::string second = renderer.render(frame, {25, 80});
  EXPECT_EQ(second.find("\x1b)0"), std::string::npos);
  EXPECT_NE(second.find("\x0ex\x0f"), std::string::npos);
  Renderer utf8(DisplayOptions{.glyphs = Utf8Glyphs(), .lineDrawing = shifted});
  EXPECT_EQ(utf8.render(frame, {25, 80}).find('\x0e'), std::string::npos);
}

// Text from a settings file may hold any byte: ESC, CSI (9Bh) and the other
// C0 and C1 codes are shown as glyphs, never obeyed.
TEST(Renderer, ControlCodesInTextAreShownAsGlyphs) {
  std::vector<Frame> frames = {Filled(0x1B, 0x07), Filled(0x9B, 0x1F)};
  Frame every;
  for (std::size_t i = 0; i < every.cells.size(); ++i) {
    static constexpr std::uint8_t CODES[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x84,
                                             0x85, 0x8D, 0x90, 0x9B, 0x9C, 0x9D, 0x9F, 0x18, 0x1A};
    every.cells[i] = Cell{i % 3 == 0 ? CODES[i / 3 % std::size(CODES)] : static_cast<std::uint8_t>(i % 256),
                          static_cast<std::uint8_t>(0x70 + i % 3)};
  }
  frames.push_back(every);
  for (bool utf8 : {true, false}) {
    Renderer renderer(DisplayOptions{.glyphs = utf8 ? Utf8Glyphs() : AsciiGlyphs(), .bce = true});
    VtermProbe vt(25, 80, utf8);
    for (const Frame& frame : frames) {
      const std::string bytes = renderer.render(frame, {25, 80});
      ASSERT_TRUE(Clean(bytes, utf8)) << "utf8 " << utf8;
      vt.feed(bytes);
      EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16, utf8)) << "utf8 " << utf8;
      EXPECT_EQ(vt.bells(), 0);
      EXPECT_EQ(vt.scrolledLines(), 0);
    }
  }
}

TEST(Renderer, UnchangedFrameSendsNothingAndTheFirstPaintsEverything) {
  Renderer renderer(DisplayOptions{});
  const Frame blank;  // all blanks in 07h: still painted the first time
  VtermProbe vt(25, 80);
  vt.feed("\x1b[41mXYZ");  // whatever the shell left behind
  const std::string first = renderer.render(blank, {25, 80});
  EXPECT_FALSE(first.empty());
  vt.feed(first);
  EXPECT_TRUE(Shows(vt, blank, ColourMode::Ansi16));
  EXPECT_EQ(renderer.render(blank, {25, 80}), "");
  // A size change repaints even when the frame has not changed.
  EXPECT_NE(renderer.render(blank, {26, 80}), "");
  renderer.invalidate();
  EXPECT_NE(renderer.render(blank, {26, 80}), "");
}

// Synchronized-output marks go only around updates long enough to reach the
// terminal in pieces; a key echo is the typed character and nothing else.
TEST(Renderer, OnlyLargeUpdatesAreSynchronized) {
  Renderer renderer(DisplayOptions{});
  const std::string title = renderer.render(TitleFrame(), {25, 80});
  EXPECT_EQ(title.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(title.substr(title.size() - 8), "\x1b[?2026l");
  // The first colours replace whatever the shell left set: SGR 0 as an
  // empty first parameter.
  const auto sgr = Sequences(title, 'm');
  ASSERT_FALSE(sgr.empty());
  EXPECT_EQ(sgr[0], ";35;47m");

  Frame frame = Filled(' ', 0x07);
  frame.cursorVisible = true;
  frame.cursorRow = 10;
  frame.cursorCol = 5;
  renderer.render(frame, {25, 80});
  frame.at(10, 5).ch = 'a';
  frame.cursorCol = 6;
  EXPECT_EQ(renderer.render(frame, {25, 80}), "a");
  // A dialog box of a few rows is still one short write.
  for (int row = 5; row <= 12; ++row)
    for (int col = 10; col <= 70; ++col)
      frame.at(row, col) = Cell{row == 5 ? std::uint8_t{205} : std::uint8_t{'x'}, 0x1F};
  const std::string box = renderer.render(frame, {25, 80});
  EXPECT_LT(box.size(), 1024u);
  EXPECT_EQ(box.find("\x1b[?2026"), std::string::npos);
  EXPECT_EQ(box.find("\x1b[?25"), std::string::npos);
}

// A terminal without synchronized output gets no marks even for a whole
// screen, and the screen is the same.
TEST(Renderer, NoMarksWhereTheTerminalHasNoSynchronizedOutput) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8, .bce = true, .syncOutput = false});
  VtermProbe vt(25, 80);
  const std::string title = renderer.render(TitleFrame(), {25, 80});
  vt.feed(title);
  EXPECT_GT(title.size(), 1024u);
  EXPECT_EQ(title.find("\x1b[?2026"), std::string::npos);
  EXPECT_TRUE(Shows(vt, TitleFrame(), ColourMode::Ansi8));
}

// Colours change by what differs, or from a reset where that is shorter:
// bold off and both colours new is "CSI ; 35 ; 47 m", not "CSI 22 ; 35 ; 47 m".
TEST(Renderer, ColoursFromAResetWhereThatIsShorter) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8, .bce = true});
  VtermProbe vt(25, 80);
  Frame frame = Filled(' ', 0x07);
  frame.at(5, 10) = Cell{'A', 0x1F};  // white (bold grey) on blue
  frame.at(5, 11) = Cell{'B', 0x75};  // magenta on grey: bold off, both colours new
  frame.at(5, 12) = Cell{'C', 0x7F};  // white on grey: bold grey, background kept
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("A\x1b[;35;47mB\x1b[1;37mC"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi8));
}

// The cursor is hidden and shown only when the frame changes it.
TEST(Renderer, CursorVisibilityIsSentOnlyWhenItChanges) {
  Renderer renderer(DisplayOptions{});
  Frame frame = TitleFrame();
  frame.cursorVisible = true;
  std::string bytes = renderer.render(frame, {25, 80});
  EXPECT_EQ(bytes.find("\x1b[?25l"), std::string::npos);
  frame.at(3, 3).ch = 'x';
  EXPECT_EQ(renderer.render(frame, {25, 80}).find("\x1b[?25"), std::string::npos);
  frame.cursorVisible = false;
  frame.at(4, 4).ch = 'y';
  bytes = renderer.render(frame, {25, 80});
  // Hidden before the drawing, so it is never seen moving.
  EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u);
  frame.at(5, 5).ch = 'z';
  EXPECT_EQ(renderer.render(frame, {25, 80}).find("\x1b[?25"), std::string::npos);
  frame.cursorVisible = true;
  EXPECT_NE(renderer.render(frame, {25, 80}).find("\x1b[?25h"), std::string::npos);
}

// The title screen's bottom right cell is written on an 80x25 terminal
// without scrolling it, whichever way the terminal treats autowrap there.
TEST(Renderer, BottomRightCellNeverScrolls) {
  Renderer renderer(DisplayOptions{});
  VtermProbe vt(25, 80);
  Frame frame = TitleFrame();
  frame.at(25, 80) = Cell{'#', 0x1E};
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("\x1b[?7l#\x1b[?7h"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
  frame.at(25, 80).ch = '*';
  frame.cursorVisible = true;
  frame.cursorRow = 25;
  frame.cursorCol = 81;
  vt.feed(renderer.render(frame, {25, 80}));
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
  EXPECT_TRUE(CursorMatches(vt, frame));
  EXPECT_EQ(vt.scrolledLines(), 0);
}

// After a resize the whole window is painted again: erased first where it
// is larger than the screen (what the terminal reflowed there goes), not
// where the screen covers it.
TEST(Renderer, ResizeErasesAroundTheScreen) {
  Renderer renderer(DisplayOptions{.bce = true, .repeat = RepeatMode::Any});
  VtermProbe vt(25, 80);
  const Frame frame = TitleFrame();
  std::string bytes = renderer.render(frame, {25, 80});
  EXPECT_EQ(bytes.find("\x1b[J"), std::string::npos);
  vt.feed(bytes);
  for (const TerminalSize size : {TerminalSize{30, 100}, TerminalSize{24, 80}, TerminalSize{26, 81}}) {
    vt.resize(size.rows, size.cols);
    // What a reflowing terminal leaves, cursor and colours kept (DECSC).
    std::string reflowed = "\x1b\x37\x1b[44m\x1b[3;3HJUNK";
    for (int row = 1; row <= size.rows; ++row)
      reflowed += "\x1b[" + std::to_string(row) + ";" + std::to_string(size.cols - 9) + "Hreflowed";
    vt.feed(reflowed + "\x1b\x38");
    bytes = renderer.render(frame, size);
    vt.feed(bytes);
    EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16)) << size.cols << "x" << size.rows;
    EXPECT_TRUE(BlankAround(vt)) << size.cols << "x" << size.rows;
    EXPECT_EQ(bytes.find("\x1b[J") != std::string::npos, size.cols != 80) << size.cols << "x" << size.rows;
    EXPECT_EQ(vt.scrolledLines(), 0);
  }
}

// A 24-row terminal shows rows 2-25, so that the status line stays in view.
TEST(Renderer, TwentyFourRowsShowRowsTwoToTwentyFive) {
  Renderer renderer(DisplayOptions{});
  VtermProbe vt(24, 80);
  Frame frame;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      frame.at(row, col) = Cell{static_cast<std::uint8_t>('A' + row - 1), 0x1F};
  frame.cursorVisible = true;
  frame.cursorRow = 25;
  frame.cursorCol = 10;
  vt.feed(renderer.render(frame, {24, 80}));
  EXPECT_EQ(vt.cell(1, 1).ch, U'B');
  EXPECT_EQ(vt.cell(24, 80).ch, U'Y');
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
  EXPECT_TRUE(CursorMatches(vt, frame));
  frame.at(1, 5).ch = '!';  // row 1 is not shown
  EXPECT_EQ(renderer.render(frame, {24, 80}), "");
  EXPECT_EQ(vt.scrolledLines(), 0);
}

TEST(Renderer, TooSmallTerminalShowsTheNoticeUntilItIsLargeEnough) {
  Renderer renderer(DisplayOptions{});
  const Frame frame = TitleFrame();
  VtermProbe vt(20, 70);
  vt.feed(renderer.render(frame, {20, 70}));
  const std::u32string notice = U"ringsmith needs a terminal of 80x25 (or 80x24); this one is 70x20.";
  EXPECT_EQ(vt.rowText(1).substr(0, notice.size()), notice);
  EXPECT_FALSE(vt.cursorVisible());
  EXPECT_EQ(renderer.render(frame, {20, 70}), "");

  // A window just too narrow, and a tiny one where the notice wraps.
  for (const TerminalSize size : {TerminalSize{25, 79}, TerminalSize{3, 24}}) {
    vt.resize(size.rows, size.cols);
    vt.feed(renderer.render(frame, size));
    std::u32string shown;
    for (int row = 1; row <= size.rows; ++row) {
      std::u32string line = vt.rowText(row);
      line.erase(line.find_last_not_of(U' ') + 1);
      if (!line.empty()) shown += (shown.empty() ? U"" : U" ") + line;
    }
    const std::string text = SmallTerminalNotice(size, NoticeKeys::Ignored);
    const std::u32string wanted(text.begin(), text.end());
    EXPECT_EQ(shown, wanted.substr(0, shown.size()));
    EXPECT_GE(shown.size(), std::min<std::size_t>(wanted.size(), 40));
  }
  EXPECT_EQ(vt.scrolledLines(), 0);

  vt.resize(25, 80);
  vt.feed(renderer.render(frame, {25, 80}));
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
}

// The notice says in a few words what a key does meanwhile, drawn anew when
// that changes; once the program has ended it says nothing of keys.
TEST(Renderer, TheNoticeSaysWhatAKeyDoes) {
  Renderer renderer(DisplayOptions{});
  const Frame frame = TitleFrame();
  VtermProbe vt(20, 71);
  // The rows joined by a blank, as the words were wrapped; the notice is ASCII.
  const auto shown = [&] {
    std::string all;
    for (int row = 1; row <= 20; ++row) {
      std::u32string line = vt.rowText(row);
      line.erase(line.find_last_not_of(U' ') + 1);
      if (line.empty()) continue;
      if (!all.empty()) all += ' ';
      for (char32_t c : line) all += static_cast<char>(c);
    }
    return all;
  };
  const auto has = [&](std::string_view words) { return shown().find(words) != std::string::npos; };
  vt.feed(renderer.render(frame, {20, 71}));
  EXPECT_TRUE(has("keys are ignored; Ctrl-C quits.")) << shown();
  EXPECT_EQ(renderer.render(frame, {20, 71}), "");
  renderer.setNoticeKeys(NoticeKeys::HangUp);
  vt.feed(renderer.render(frame, {20, 71}));
  EXPECT_TRUE(has("this one is 71x20. Any key hangs up.")) << shown();
  EXPECT_FALSE(has("ignored"));
  vt.feed(renderer.finish(frame, {20, 71}));
  EXPECT_TRUE(has("this one is 71x20.")) << shown();
  EXPECT_FALSE(has("hangs up")) << shown();
  EXPECT_EQ(vt.cursorRow(), 2);  // below the notice, now one line
  EXPECT_EQ(vt.scrolledLines(), 0);
}

// Moves take the shortest form that is safe from where the cursor is.
TEST(Renderer, CursorMovesAreShort) {
  struct Case {
    int fromRow, fromCol, toRow, toCol;
    std::string move;
  };
  const Case cases[] = {
      {5, 10, 5, 10, ""},          {5, 10, 5, 11, " "},       {5, 10, 5, 13, "   "},
      {5, 10, 5, 30, "\x1b[30G"},  {5, 10, 5, 1, "\r"},       {5, 10, 5, 8, "\b\b"},
      {5, 10, 5, 3, "\x1b[3G"},    {5, 10, 6, 1, "\r\n"},     {5, 10, 7, 1, "\r\n\n"},
      {5, 10, 6, 10, "\x1b[B"},    {5, 10, 1, 1, "\x1b[H"},   {5, 10, 20, 40, "\x1b[20;40H"},
      {5, 10, 9, 1, "\x1b[9H"},    {5, 10, 3, 10, "\x1b[3d"}, {5, 10, 4, 10, "\x1b[A"},
      {5, 10, 1, 30, "\x1b[;30H"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{});
    Frame frame;
    frame.cursorVisible = true;
    frame.cursorRow = c.fromRow;
    frame.cursorCol = c.fromCol;
    renderer.render(frame, {25, 80});
    frame.at(c.toRow, c.toCol).ch = 'Z';
    const std::string bytes = renderer.render(frame, {25, 80});
    EXPECT_EQ(bytes.substr(0, bytes.find('Z')), c.move)
        << "from (" << c.fromRow << "," << c.fromCol << ") to (" << c.toRow << "," << c.toCol << ")";
  }
}

// Colours change by the difference from the last ones sent.
TEST(Renderer, ColourChangesSendOnlyTheDifference) {
  struct Case {
    std::uint8_t from, to;
    ColourMode mode;
    std::string sgr;
  };
  const Case cases[] = {
      {0x75, 0x7F, ColourMode::Ansi16, "97"},
      {0x1F, 0x1E, ColourMode::Ansi16, "93"},
      {0x1E, 0x30, ColourMode::Ansi16, "30;46"},
      {0x07, 0x87, ColourMode::Ansi16, "5"},
      {0x87, 0x07, ColourMode::Ansi16, "25"},
      {0x75, 0x7F, ColourMode::Direct, "38;2;255;255;255"},
      {0x07, 0x61, ColourMode::Direct, "38;2;0;0;170;48;2;170;85;0"},
      {0x75, 0x7F, ColourMode::Indexed256, "38;5;231"},
      {0x07, 0x70, ColourMode::Indexed256, "38;5;16;48;5;248"},
      {0x07, 0x0F, ColourMode::Ansi8, "1"},
      {0x0F, 0x07, ColourMode::Ansi8, "22"},
      {0x1E, 0x14, ColourMode::Ansi8, "22;31"},
      {0x07, 0x8C, ColourMode::Ansi8, "5;1;31"},
      {0x1F, 0x1E, ColourMode::Ansi8, "33"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{.colours = c.mode});
    Frame frame = Filled('x', c.from);
    renderer.render(frame, {25, 80});
    frame.at(3, 3) = Cell{'Q', c.to};
    const auto sgr = Sequences(renderer.render(frame, {25, 80}), 'm');
    ASSERT_EQ(sgr.size(), 1u) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(sgr[0], c.sgr + "m") << ColourName(c.mode) << " " << int(c.from) << "->" << int(c.to);
  }
}

// On a 256-colour terminal each PC colour is the entry of the standard
// palette nearest to it, never one of the first 16, which every terminal
// sets to colours of its own.
TEST(Renderer, IndexedColoursAreTheNearestPaletteEntries) {
  const std::array<int, 16> nearest = NearestXtermEntries();
  EXPECT_EQ(nearest[7], 248);  // AAAAAA: A8A8A8 on the grey ramp, not AFAFAF
  EXPECT_EQ(nearest[15], 231);
  for (int ibm = 0; ibm < 16; ++ibm) {
    Renderer renderer(DisplayOptions{.colours = ColourMode::Indexed256});
    const auto attr = static_cast<std::uint8_t>(ibm | (ibm & 7) << 4);
    const auto sgr = Sequences(renderer.render(Filled('x', attr), {25, 80}), 'm');
    ASSERT_EQ(sgr.size(), 1u);
    EXPECT_EQ(sgr[0], ";38;5;" + std::to_string(nearest[static_cast<std::size_t>(ibm)]) + ";48;5;" +
                          std::to_string(nearest[static_cast<std::size_t>(ibm & 7)]) + "m")
        << "colour " << ibm;
  }
}

// With eight colours only SGR 30-37 and 40-47 go out; a light foreground is
// its dark colour in bold.
TEST(Renderer, EightColoursShowLightColoursInBold) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8});
  VtermProbe vt(25, 80);
  Frame frame;
  for (std::size_t i = 0; i < frame.cells.size(); ++i)
    frame.cells[i] = Cell{'x', static_cast<std::uint8_t>(i * 7 % 256)};
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi8));
  for (const auto& sgr : Sequences(bytes, 'm')) {
    std::size_t from = 0;
    while (from < sgr.size()) {
      const std::size_t to = std::min(sgr.find_first_of(";m", from), sgr.size());
      const int p = to > from ? std::stoi(sgr.substr(from, to - from)) : 0;
      EXPECT_TRUE(p == 0 || p == 1 || p == 22 || p == 5 || p == 25 || (p >= 30 && p <= 37) ||
                  (p >= 40 && p <= 47))
          << sgr;
      from = to + 1;
    }
  }
}

// Runs of one cell in a row go out as the glyph and REP where the terminal
// repeats that glyph and it is shorter than writing them.
TEST(Renderer, RepeatOnlyWhereAllowedAndShorter) {
  struct Case {
    RepeatMode repeat;
    std::uint8_t code;
    int length;
    std::vector<std::string> reps;
  };
  const Case cases[] = {
      {RepeatMode::Ascii, '-', 5, {}},      // "-" ESC[4b is no shorter than "-----"
      {RepeatMode::Ascii, '-', 6, {"5b"}},  //
      {RepeatMode::Ascii, '-', 80, {"79b"}}, {RepeatMode::None, '-', 80, {}},
      {RepeatMode::Ascii, 205, 40, {}},  // not ASCII: multiplexers would not repeat it
      {RepeatMode::Any, 205, 2, {}},     // three bytes twice against three and ESC[b
      {RepeatMode::Any, 205, 3, {"2b"}},     {RepeatMode::Any, 205, 40, {"39b"}},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{.repeat = c.repeat});
    VtermProbe vt(25, 80);
    Frame frame;
    frame.cells.fill(Cell{'.', 0x07});
    for (std::size_t i = 0; i < frame.cells.size(); i += 2) frame.cells[i].ch = ',';
    vt.feed(renderer.render(frame, {25, 80}));
    for (int col = 1; col <= c.length; ++col) frame.at(7, col) = Cell{c.code, 0x1E};
    const std::string bytes = renderer.render(frame, {25, 80});
    vt.feed(bytes);
    EXPECT_EQ(Sequences(bytes, 'b'), c.reps)
        << RepeatName(c.repeat) << " " << int(c.code) << " x" << c.length;
    EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
  }
}

// A screen of one cell is one glyph and one REP a row: never across a row
// end, the bottom right cell inside the autowrap guard, nothing scrolled.
TEST(Renderer, RepeatStaysInsideEachRow) {
  for (const TerminalSize size : {TerminalSize{25, 80}, TerminalSize{24, 80}, TerminalSize{30, 100}}) {
    Renderer renderer(DisplayOptions{.bce = true, .repeat = RepeatMode::Any});
    VtermProbe vt(size.rows, size.cols);
    Frame frame = TitleFrame();
    frame.cursorVisible = true;
    frame.cursorRow = 25;
    frame.cursorCol = 81;
    for (int col = 62; col <= 80; ++col) frame.at(25, col).ch = '=';
    const std::string bytes = renderer.render(frame, size);
    vt.feed(bytes);
    EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16));
    EXPECT_TRUE(CursorMatches(vt, frame));
    EXPECT_TRUE(BlankAround(vt));
    EXPECT_EQ(vt.scrolledLines(), 0);
    const int patternRows = size.rows == 24 ? 23 : 24;
    // Each row of the pattern, the rule, and perhaps the banner's margin.
    EXPECT_GE(Sequences(bytes, 'b').size(), static_cast<std::size_t>(patternRows + 1));
    EXPECT_LE(Sequences(bytes, 'b').size(), static_cast<std::size_t>(patternRows + 2));
    for (const auto& rep : Sequences(bytes, 'b')) EXPECT_LE(std::stoi(rep), 79);
    if (size.cols == 80) {
      EXPECT_NE(bytes.find("\x1b[?7l=\x1b[18b\x1b[?7h"), std::string::npos);
    } else {
      EXPECT_EQ(bytes.find("\x1b[?7l"), std::string::npos);
    }
    // The title, which is most of a run's bytes, is a few hundred of them.
    EXPECT_LT(bytes.size(), 500u);
  }
}

// Painting a dialog away leaves runs of blanks: with background colour
// erase they are erased, not written; without it never.
TEST(Renderer, BlankRunsAreErasedOnlyWithBackgroundColourErase) {
  for (bool bce : {true, false}) {
    Renderer renderer(DisplayOptions{.bce = bce});
    VtermProbe vt(25, 80);
    Frame frame = Filled(178, 0x75);
    vt.feed(renderer.render(frame, {25, 80}));
    for (int row = 5; row <= 12; ++row)
      for (int col = 10; col <= 80; ++col) frame.at(row, col) = Cell{' ', 0x1F};
    const std::string bytes = renderer.render(frame, {25, 80});
    vt.feed(bytes);
    EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi16)) << "bce " << bce;
    int erases = 0;
    for (const auto& s : ScanOutput(bytes, true).sequences) erases += s.back() == 'X' || s.back() == 'K';
    EXPECT_EQ(erases, bce ? 8 : 0) << "bce " << bce;
    if (bce) {
      EXPECT_LT(bytes.size(), 150u);
    }
  }
}

TEST(Renderer, BellsRingTheDifferenceAFewAtATime) {
  struct Case {
    std::uint32_t bells;
    std::string rung;
  };
  const Case cases[] = {{0, ""}, {2, "\a\a"}, {2, ""}, {3, "\a"}, {50, "\a\a\a"}};
  Renderer renderer(DisplayOptions{});
  Frame frame;
  renderer.render(frame, {25, 80});
  for (const Case& c : cases) {
    frame.bells = c.bells;
    EXPECT_EQ(renderer.render(frame, {25, 80}), c.rung) << c.bells;
  }
}

TEST(Renderer, CursorShapeIsSentOnlyOnceChanged) {
  Renderer renderer(DisplayOptions{});
  VtermProbe vt(25, 80);
  Frame frame;
  frame.cursorVisible = true;
  std::string all = renderer.render(frame, {25, 80});
  frame.cursorVisible = false;
  frame.cursorShape = CursorShape::Block;  // hidden: nothing to show yet
  all += renderer.render(frame, {25, 80});
  EXPECT_EQ(all.find(" q"), std::string::npos);
  frame.cursorVisible = true;
  frame.cursorShape = CursorShape::Underline;
  std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("\x1b[4 q"), std::string::npos);
  EXPECT_EQ(vt.cursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_FALSE(vt.cursorBlink());
  frame.cursorShape = CursorShape::Block;
  bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_EQ(bytes, "\x1b[2 q");
  EXPECT_EQ(vt.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  frame.cursorShape = CursorShape::Initial;
  EXPECT_EQ(renderer.render(frame, {25, 80}), "\x1b[0 q");
  renderer.setInitialCursorStyle(3);
  frame.cursorShape = CursorShape::Underline;
  renderer.render(frame, {25, 80});
  frame.cursorShape = CursorShape::Initial;
  EXPECT_EQ(renderer.render(frame, {25, 80}), "\x1b[3 q");
  // After a stop the terminal may have any shape: the one wanted goes again.
  renderer.invalidate();
  EXPECT_NE(renderer.render(frame, {25, 80}).find("\x1b[3 q"), std::string::npos);
  frame.cursorShape = CursorShape::Block;
  renderer.render(frame, {25, 80});
  renderer.invalidate();
  EXPECT_NE(renderer.render(frame, {25, 80}).find("\x1b[2 q"), std::string::npos);

  Renderer unchanged(DisplayOptions{});
  frame.cursorShape = CursorShape::Initial;
  unchanged.render(frame, {25, 80});
  unchanged.invalidate();
  EXPECT_EQ(unchanged.render(frame, {25, 80}).find(" q"), std::string::npos);
}

// A shape that looks like the one found at start (DECSCUSR 2 and the block
// of insert mode) is not sent, nor given back at the end.
TEST(Renderer, NoShapeIsSentThatTheTerminalAlreadyShows) {
  Renderer renderer(DisplayOptions{});
  renderer.setInitialCursorStyle(2);
  Frame frame;
  frame.cursorVisible = true;
  frame.cursorShape = CursorShape::Block;
  EXPECT_EQ(renderer.render(frame, {25, 80}).find(" q"), std::string::npos);
  frame.cursorShape = CursorShape::Underline;
  EXPECT_NE(renderer.render(frame, {25, 80}).find("\x1b[4 q"), std::string::npos);
  frame.cursorShape = CursorShape::Block;
  EXPECT_EQ(renderer.render(frame, {25, 80}), "\x1b[2 q");
  EXPECT_EQ(renderer.finish(frame, {25, 80}).find(" q"), std::string::npos);
}

// Once the terminal is found to have the 256-colour palette, the colours
// go out as its entries from the next update on.
TEST(Renderer, TheColourModeCanBeRaisedBeforeTheFirstFrame) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi16});
  renderer.setColourMode(ColourMode::Indexed256);
  VtermProbe vt(25, 80);
  const Frame frame = Filled(0xB2, 0x7F);
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("38;5;231"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Indexed256));
}

// The program's last update: the shell carries on in its own colours, with
// the cursor where the program left it, in the shape it had at start.
TEST(Renderer, FinishLeavesTheTerminalReadyForTheShell) {
  for (const TerminalSize size : {TerminalSize{25, 80}, TerminalSize{24, 80}, TerminalSize{20, 60}}) {
    Renderer renderer(DisplayOptions{.colours = ColourMode::Direct, .bce = true});
    VtermProbe vt(size.rows, size.cols);
    Frame frame = TitleFrame();
    frame.cursorVisible = true;
    frame.cursorShape = CursorShape::Underline;
    const std::string first = renderer.render(frame, size);
    vt.feed(first);
    frame.at(10, 5).ch = 'E';
    frame.cursorRow = 10;
    frame.cursorCol = 81;
    frame.cursorShape = CursorShape::Initial;
    const std::string bytes = renderer.finish(frame, size);
    vt.feed(bytes);
    EXPECT_TRUE(Clean(bytes));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_TRUE(vt.penHasDefaultColours());
    EXPECT_NE(bytes.find("\x1b[m"), std::string::npos);
    // Autowrap is left on: turned on by the first paint, and never left off.
    const std::string all = first + bytes;
    ASSERT_NE(all.rfind("\x1b[?7h"), std::string::npos);
    if (all.rfind("\x1b[?7l") != std::string::npos) {
      EXPECT_GT(all.rfind("\x1b[?7h"), all.rfind("\x1b[?7l"));
    }
    if (size.cols >= 80) {
      EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
      EXPECT_TRUE(Shows(vt, frame, ColourMode::Direct));
      EXPECT_TRUE(CursorMatches(vt, frame));
    } else {
      EXPECT_EQ(vt.cursorCol(), 1);  // below the notice
      EXPECT_EQ(vt.cursorRow(), 3);
    }
    EXPECT_EQ(vt.scrolledLines(), 0);
  }
}

// A terminal that sets no cursor shape is sent none: not while the line
// editor shows one, not at the end, not in the restore of a crash.
TEST(Renderer, NoShapesWhereTheTerminalSetsNone) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8, .bce = true, .cursorShapes = false});
  VtermProbe vt(25, 80);
  Frame frame = TitleFrame();
  std::string all;
  for (const CursorShape shape : {CursorShape::Underline, CursorShape::Block, CursorShape::Initial}) {
    frame.cursorVisible = true;
    frame.cursorShape = shape;
    all += renderer.render(frame, {25, 80});
    renderer.invalidate();
  }
  frame.cursorShape = CursorShape::Underline;
  all += renderer.render(frame, {25, 80});
  all += renderer.finish(frame, {25, 80});
  vt.feed(all);
  EXPECT_EQ(all.find(" q"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi8));
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h");
}

// The Linux console has no DECSCUSR but cursor sizes of its own: underline
// for overwrite, the lower half for insert, and its default back at the
// end, after a stop and in the restore of a crash. No other terminal is
// sent them.
TEST(Renderer, TheLinuxConsoleGetsItsOwnCursorSizes) {
  const std::regex consoleSize("\x1b\\[\\?[0-9]*c");
  const std::regex decscusr("\x1b\\[[0-9]* q");
  Renderer console(DisplayOptions{.colours = ColourMode::Ansi8,
                                  .bce = true,
                                  .cursorShapes = false,
                                  .consoleCursorSizes = true,
                                  .syncOutput = false});
  Frame frame = TitleFrame();
  frame.cursorVisible = true;
  std::string all = console.render(frame, {25, 80});
  EXPECT_FALSE(std::regex_search(all, consoleSize)) << "before any shape was asked for";
  EXPECT_EQ(console.emergencyRestoreBytes().find("?0c"), std::string::npos);
  struct Step {
    CursorShape shape;
    std::string sent;
  };
  for (const Step& step : {Step{CursorShape::Underline, "\x1b[?2c"}, Step{CursorShape::Block, "\x1b[?4c"},
                           Step{CursorShape::Block, ""}, Step{CursorShape::Underline, "\x1b[?2c"}}) {
    frame.cursorShape = step.shape;
    const std::string bytes = console.render(frame, {25, 80});
    EXPECT_EQ(bytes, step.sent);
    all += bytes;
  }
  EXPECT_NE(console.emergencyRestoreBytes().find("\x1b[?0c"), std::string::npos);
  // Stopped and continued: the console may have any size; the one wanted goes again.
  console.invalidate();
  std::string bytes = console.render(frame, {25, 80});
  EXPECT_NE(bytes.find("\x1b[?2c"), std::string::npos);
  all += bytes;
  frame.cursorShape = CursorShape::Initial;
  bytes = console.finish(frame, {25, 80});
  EXPECT_NE(bytes.find("\x1b[?0c"), std::string::npos);
  all += bytes;
  EXPECT_FALSE(std::regex_search(all, decscusr));

  Renderer xterm(DisplayOptions{});
  all.clear();
  for (const CursorShape shape : {CursorShape::Underline, CursorShape::Block, CursorShape::Initial}) {
    frame.cursorShape = shape;
    all += xterm.render(frame, {25, 80});
  }
  all += xterm.finish(frame, {25, 80});
  EXPECT_TRUE(std::regex_search(all, decscusr));
  EXPECT_FALSE(std::regex_search(all, consoleSize));
  EXPECT_FALSE(std::regex_search(xterm.emergencyRestoreBytes().begin(), xterm.emergencyRestoreBytes().end(),
                                 consoleSize));
}

// Where an erase loses the foreground (the Linux console drops bold, the
// multiplexers keep only the background), the cell the cursor rests on
// still shows the frame's foreground, in which the console draws the
// cursor: the banner's erased tail at the end (white on light grey, not
// light grey on light grey), and every cell in the line editor's way.
TEST(Renderer, TheCursorRestsOnACellInItsOwnForeground) {
  struct Case {
    const char* name;
    ColourMode colours;
    ErasedForeground erased;
    test::EraseKeeps keeps;
  };
  for (const Case& c :
       {Case{"LinuxConsole", ColourMode::Ansi8, ErasedForeground::Dark, test::EraseKeeps::PenWithoutBold},
        Case{"Tmux", ColourMode::Indexed256, ErasedForeground::Default, test::EraseKeeps::Background},
        Case{"Screen", ColourMode::Ansi8, ErasedForeground::Default, test::EraseKeeps::Background}}) {
    SCOPED_TRACE(c.name);
    const TerminalSize size{25, 80};
    auto cursorCellRight = [&](const VtermProbe& vt, const Frame& frame) -> ::testing::AssertionResult {
      const int row = frame.cursorRow, col = std::min(frame.cursorCol, 80);
      const auto got = vt.cell(row, col);
      const int fg = frame.at(row, col).attr & 15;
      if (!SameColour(got.fg, fg, true, c.colours) ||
          (c.colours == ColourMode::Ansi8 && got.bold != (fg >= 8)))
        return ::testing::AssertionFailure()
               << "the cursor's cell (" << row << "," << col << ") lost foreground " << fg;
      return ::testing::AssertionSuccess();
    };
    {
      Renderer renderer(DisplayOptions{.colours = c.colours, .bce = true, .erasedForeground = c.erased});
      VtermProbe vt(25, 80);
      vt.eraseAs(c.keeps);
      Frame frame = TitleFrame();
      frame.cursorRow = 25;
      frame.cursorCol = 77;
      vt.feed(renderer.render(frame, size));
      ASSERT_FALSE(cursorCellRight(vt, frame)) << "the banner's tail was not erased";
      frame.cursorVisible = true;
      const std::string bytes = renderer.finish(frame, size);
      vt.feed(bytes);
      EXPECT_TRUE(cursorCellRight(vt, frame));
      EXPECT_EQ(vt.rowText(25), DecodedRow(frame, 25));
      EXPECT_TRUE(vt.penHasDefaultColours());
      EXPECT_TRUE(CursorMatches(vt, frame));
      EXPECT_LT(bytes.size(), 40u) << "one cell written again, not the row";
    }
    Renderer renderer(DisplayOptions{.colours = c.colours, .bce = true, .erasedForeground = c.erased});
    VtermProbe vt(25, 80);
    vt.eraseAs(c.keeps);
    FrameMaker maker(17);
    Frame frame = maker.random();
    vt.feed(renderer.render(frame, size));
    for (int step = 0; step < 300; ++step) {
      Frame next = maker.mutate(frame);
      if (step % 3 == 0) next.cursorVisible = true;
      vt.feed(renderer.render(next, size));
      if (next.cursorVisible) {
        ASSERT_TRUE(cursorCellRight(vt, next)) << "step " << step;
        ASSERT_TRUE(CursorMatches(vt, next)) << "step " << step;
      }
      // Once written again, the cell needs nothing more.
      ASSERT_EQ(renderer.render(next, size), "") << "step " << step;
      frame = next;
    }
  }
}

TEST(Renderer, EmergencyRestoreBytesUndoTheModes) {
  Renderer renderer(DisplayOptions{});
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h");
  Frame frame;
  frame.cursorVisible = true;
  frame.cursorShape = CursorShape::Block;
  renderer.render(frame, {25, 80});
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h");
  renderer.setInitialCursorStyle(6);
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[6 q\x1b[?25h");
  // Cut off in the middle of a sequence, the terminal still ends up restored.
  VtermProbe vt(25, 80);
  vt.feed("\x1b[?25l\x1b[38;2;1");
  vt.feed(renderer.emergencyRestoreBytes());
  vt.feed("ok");
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_TRUE(vt.penHasDefaultColours());
  EXPECT_EQ(vt.cell(1, 1).ch, U'o');
}

}  // namespace
}  // namespace rs
