// The frame comparison: any frame after any other, the glyphs in each
// character set, repeats and erases of runs.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/renderer_checks.h"

namespace rs {
namespace {

using namespace test;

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

}  // namespace
}  // namespace rs
