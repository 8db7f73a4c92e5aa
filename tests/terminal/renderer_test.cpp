#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "terminal/renderer_checks.h"

namespace rs {
namespace {

using namespace test;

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
