/*
 * Checks the renderer's output by playing it into an emulated terminal and comparing what that
 * shows with the frame the bytes were made from. A renderer carries state from one call to the
 * next (what the terminal shows, its colours, cursor and bell count), so the order of the render
 * calls matters, and bytes made but not fed leave the emulator behind. Helpers turn a frame's
 * character codes and attributes into the expected glyphs and colours, and a seeded generator
 * makes frames and small changes to them for the long round-trip test. The other tests pin down
 * exact byte sequences where shortness, safe order or restoring the terminal counts.
 */
#include "platform/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/vterm_probe.h"

namespace rs {
namespace {

using test::ScanOutput;
using test::VtermProbe;

// Indexed by the low three colour bits of an attribute, where blue is 1 and red is 4; the
// terminal's palette has those two the other way round. So 1 (blue) becomes 4, 6 (brown) becomes
// 3, and 0, 2, 5 and 7 stay as they are.
constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
// The RGB values expected in direct colour, indexed by the attribute's own number without going
// through kAnsi: 6 is AA5500h, sent as 170;85;0.
constexpr std::array<std::uint32_t, 16> kVga = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// With UTF-8 the glyph is the code's Unicode character. Without it only printable ASCII stays
// itself, and the rest becomes the fallback; the cast to unsigned char keeps a fallback from
// turning negative before it is widened.
char32_t ExpectedGlyph(std::uint8_t code, bool utf8) {
  const char32_t u = Cp437ToUnicode(code);
  if (utf8 || (u >= 0x20 && u < 0x7F)) return u;
  return static_cast<unsigned char>(Cp437AsciiFallback(code));
}

// Compares an emulator colour with an attribute's colour number: 0 to 15 for a foreground, 0 to 7
// for a background. The kind of colour must match too, so an indexed colour fails in a truecolor
// run even if it looks the same.
bool SameColour(const VTermColor& got, int ibm, bool foreground, bool truecolor) {
  if (truecolor) {
    const std::uint32_t rgb = kVga[static_cast<std::size_t>(ibm)];
    return VTERM_COLOR_IS_RGB(&got) && got.rgb.red == (rgb >> 16) && got.rgb.green == ((rgb >> 8) & 0xFF) &&
           got.rgb.blue == (rgb & 0xFF);
  }
  // The bright bit is added only for a foreground: 14 (yellow) gives kAnsi[6] + 8 = 11. A
  // background has no such bit, because the attribute's top bit means blinking.
  const int index = kAnsi[static_cast<std::size_t>(ibm & 7)] + (foreground ? (ibm & 8) : 0);
  return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == index;
}

// Every shown cell of the frame is on the emulated terminal: glyph, both
// colours and blinking.
::testing::AssertionResult Shows(const VtermProbe& vt, const Frame& frame, bool truecolor, bool utf8 = true) {
  // A 24-row terminal leaves out frame row 1, so frame row 2 is looked for on terminal row 1. On
  // terminals with 25 rows or more the row numbers agree.
  const int offset = vt.rows() == 24 ? 1 : 0;
  for (int row = 1 + offset; row <= Frame::ROWS; ++row) {
    for (int col = 1; col <= Frame::COLS; ++col) {
      const Cell& want = frame.at(row, col);
      const auto got = vt.cell(row - offset, col);
      // The attribute holds the foreground in bits 0-3, the background in bits 4-6 and blinking in
      // bit 7: 9Eh is blinking yellow on blue.
      const int fg = want.attr & 15;
      const int bg = (want.attr >> 4) & 7;
      if (got.ch != ExpectedGlyph(want.ch, utf8) || !SameColour(got.fg, fg, true, truecolor) ||
          !SameColour(got.bg, bg, false, truecolor) || got.blink != ((want.attr & 0x80) != 0)) {
        return ::testing::AssertionFailure()
               << "frame cell (" << row << "," << col << ") code " << int(want.ch) << " attr "
               << int(want.attr) << " shows U+" << std::hex << std::uppercase
               << static_cast<std::uint32_t>(got.ch) << std::dec << (got.blink ? " blinking" : "");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CursorMatches(const VtermProbe& vt, const Frame& frame) {
  if (vt.cursorVisible() != frame.cursorVisible)
    return ::testing::AssertionFailure() << "cursor visible " << vt.cursorVisible();
  // A hidden cursor may be anywhere, so its position is compared only when it is shown.
  if (!frame.cursorVisible) return ::testing::AssertionSuccess();
  const int offset = vt.rows() == 24 ? 1 : 0;
  // Frame row 1 is out of view on 24 rows, so a cursor there is expected on the top line. Column
  // 81, just past the last cell, is expected on column 80.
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

// Only the cells are set; cursor, shape and bells keep the defaults of a new Frame.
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
    // The banner is shorter than the row, so the columns after its end are padded with blanks in
    // the same attribute.
    f.at(25, col) =
        Cell{static_cast<std::uint8_t>(col <= static_cast<int>(banner.size()) ? banner[col - 1] : ' '), 0x7F};
  }
  return f;
}

// Makes pseudo-random frames from a fixed seed, so that a failing step comes back when the test is
// run again with the same standard library. Each draw moves the one generator on: adding or
// removing a draw changes all frames after it.
class FrameMaker {
 public:
  explicit FrameMaker(unsigned seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(pick(0, 255)); }

  Frame random() {
    Frame f;
    // Braces evaluate their items from left to right, so the character is drawn before the
    // attribute; as arguments of an ordinary call the two draws could come in either order.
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
      // Two of the eight numbers lead here, which makes boxes twice as frequent as the other kinds
      // of change. Bottom and right are drawn from top and left upwards, so a box has at least one
      // cell and stays on the screen.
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
        // The text stops at column 80 rather than going on in the next row, so fewer than n
        // characters may be written.
        for (int c = pick(1, 80), n = pick(1, 30); c <= 80 && n > 0; ++c, --n)
          f.at(row, c) = Cell{static_cast<std::uint8_t>(pick(32, 126)), attr};
        break;
      }
      case 4: f.cells.fill(Cell{pick(0, 3) == 0 ? std::uint8_t{0} : std::uint8_t{' '}, byte()}); break;
      case 5:
        f = random();
        // random() starts from a new Frame with its own bell count. The count is carried over
        // because the round-trip test subtracts the previous count from the next as unsigned
        // numbers, and a smaller one would wrap round to a huge difference.
        f.bells = from.bells;
        break;
      case 6: break;  // only the cursor and the bells below
      default: f.at(pick(1, 25), pick(1, 80)) = Cell{byte(), f.at(1, 1).attr}; break;
    }
    // Cursor and bells change independently of the cells, so a step can combine both or, after
    // case 6, change nothing at all.
    if (pick(0, 2) == 0) moveCursor(f);
    if (pick(0, 5) == 0) f.bells += static_cast<std::uint32_t>(pick(0, 5));
    return f;
  }

  void moveCursor(Frame& f) {
    f.cursorRow = pick(1, 25);
    // 81 is a valid column: it is where the cursor stands after text that filled the row.
    f.cursorCol = pick(1, 81);
    f.cursorVisible = pick(0, 1) == 1;
    f.cursorShape = static_cast<CursorShape>(pick(0, 2));
  }

 private:
  std::mt19937 rng_;
};

// A terminal to run the round trip on. The first two fields go to the renderer's options (direct
// colours, background colour erase); the size goes to both the renderer and the emulator.
struct Mode {
  bool truecolor;
  bool bce;
  int rows;
  int cols;
};

class RoundTrip : public ::testing::TestWithParam<Mode> {};

// From any frame the terminal shows, the bytes for the next one make it show
// exactly the next one; an unchanged frame costs nothing, nothing scrolls.
TEST_P(RoundTrip, EveryDiffLeavesTheTerminalShowingTheNextFrame) {
  const Mode mode = GetParam();
  const TerminalSize size{mode.rows, mode.cols};
  Renderer renderer(
      DisplayOptions{.colours = mode.truecolor ? ColourMode::Direct : ColourMode::Ansi16, .bce = mode.bce});
  VtermProbe vt(mode.rows, mode.cols);
  // Gives each mode its own stream of frames: 25x80 in 16 colours with erase is seeded with 25000
  // + 800 + 0 + 1 = 25801.
  FrameMaker maker(static_cast<unsigned>(mode.rows * 1000 + mode.cols * 10 + mode.truecolor * 2 + mode.bce));
  // Beyond the screen's 80x25 cells, what was there stays.
  for (int row = 1; row <= mode.rows; ++row)
    vt.feed("\x1b[" + std::to_string(row) + "H" + std::string(mode.cols, '~'));

  Frame frame = maker.random();
  std::string bytes = renderer.render(frame, size);
  ASSERT_TRUE(Clean(bytes));
  vt.feed(bytes);
  ASSERT_TRUE(Shows(vt, frame, mode.truecolor));
  std::uint32_t bells = frame.bells;
  // Counts the bells expected since the start. It begins at 0, so the first paint must not ring.
  int rung = 0;
  for (int step = 0; step < 300; ++step) {
    const Frame next = maker.mutate(frame);
    bytes = renderer.render(next, size);
    ASSERT_TRUE(Clean(bytes)) << "step " << step;
    vt.feed(bytes);
    ASSERT_TRUE(Shows(vt, next, mode.truecolor)) << "step " << step;
    ASSERT_TRUE(CursorMatches(vt, next)) << "step " << step;
    // One update rings at most three times. A rise of 5 rings 3, and the other two are dropped
    // rather than kept for later, as the empty second render below confirms.
    rung += static_cast<int>(std::min<std::uint32_t>(next.bells - bells, 3));
    bells = next.bells;
    ASSERT_EQ(vt.bells(), rung) << "step " << step;
    // Rendering the same frame again must give nothing. The result is not fed to the emulator,
    // which loses nothing as long as it is empty.
    ASSERT_EQ(renderer.render(next, size), "") << "step " << step;
    frame = next;
  }
  EXPECT_EQ(vt.scrolledLines(), 0);
  for (int row = 1; row <= mode.rows; ++row)
    for (int col = 1; col <= mode.cols; ++col)
      if (row > 25 || col > 80) {
        // Only the terminals larger than 80x25 get here. A line erased beyond column 80, or a
        // clear of the whole screen, would have wiped out the tildes.
        ASSERT_EQ(vt.cell(row, col).ch, U'~') << row << "," << col;
      }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RoundTrip,
                         ::testing::Values(Mode{false, true, 25, 80}, Mode{true, true, 25, 80},
                                           Mode{false, false, 25, 80}, Mode{true, false, 24, 80},
                                           Mode{false, true, 24, 80}, Mode{false, true, 30, 100},
                                           Mode{true, true, 26, 81}),
                         [](const auto& info) {
                           // Builds names such as TruecolorNoBce80x24, columns first. They must
                           // differ between modes and hold only letters, digits and underscores,
                           // or the test framework rejects them.
                           const Mode& m = info.param;
                           return std::string(m.truecolor ? "Truecolor" : "Ansi16") +
                                  (m.bce ? "Bce" : "NoBce") + std::to_string(m.cols) + "x" +
                                  std::to_string(m.rows);
                         });

// In a locale without the glyphs, each goes out as its ASCII stand-in, and
// no byte above 7Fh reaches the terminal.
TEST(Renderer, AsciiLocaleShowsStandIns) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  // No colour mode is given, and Shows is told to expect palette colours: the test relies on the
  // 16-colour mode being the default.
  Renderer renderer(DisplayOptions{.utf8 = false, .bce = true});
  VtermProbe vt(25, 80, false);
  FrameMaker maker(7);
  Frame frame = maker.random();
  for (int step = 0; step < 60; ++step) {
    const std::string bytes = renderer.render(frame, {25, 80});
    ASSERT_TRUE(Clean(bytes, false)) << "step " << step;
    vt.feed(bytes);
    ASSERT_TRUE(Shows(vt, frame, false, false)) << "step " << step;
    frame = maker.mutate(frame);
  }
}

// Text from a settings file may hold any byte: ESC, CSI (9Bh) and the other
// C0 and C1 codes are shown as glyphs, never obeyed.
TEST(Renderer, ControlCodesInTextAreShownAsGlyphs) {
  std::vector<Frame> frames = {Filled(0x1B, 0x07), Filled(0x9B, 0x1F)};
  Frame every;
  for (std::size_t i = 0; i < every.cells.size(); ++i) {
    static constexpr std::uint8_t kCodes[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x84,
                                              0x85, 0x8D, 0x90, 0x9B, 0x9C, 0x9D, 0x9F, 0x18, 0x1A};
    // Every third cell takes the next control code (cell 18 gets kCodes[6], 1Bh) and the others
    // run through the byte values. The attribute differs between neighbours, so colour sequences
    // are sent right beside these codes.
    every.cells[i] = Cell{i % 3 == 0 ? kCodes[i / 3 % std::size(kCodes)] : static_cast<std::uint8_t>(i % 256),
                          static_cast<std::uint8_t>(0x70 + i % 3)};
  }
  frames.push_back(every);
  for (bool utf8 : {true, false}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    Renderer renderer(DisplayOptions{.utf8 = utf8, .bce = true});
    VtermProbe vt(25, 80, utf8);
    for (const Frame& frame : frames) {
      const std::string bytes = renderer.render(frame, {25, 80});
      ASSERT_TRUE(Clean(bytes, utf8)) << "utf8 " << utf8;
      vt.feed(bytes);
      EXPECT_TRUE(Shows(vt, frame, false, utf8)) << "utf8 " << utf8;
      // The frames contain code 07h but ask for no bell, so a ring here would mean that the code
      // was sent raw.
      EXPECT_EQ(vt.bells(), 0);
      EXPECT_EQ(vt.scrolledLines(), 0);
    }
  }
}

TEST(Renderer, UnchangedFrameSendsNothingAndTheFirstPaintsEverything) {
  Renderer renderer(DisplayOptions{});
  const Frame blank;  // all blanks in 07h: still painted the first time
  VtermProbe vt(25, 80);
  // The red background is still set when the first paint comes, so the paint must set its own
  // colours before it writes or erases anything.
  vt.feed("\x1b[41mXYZ");  // whatever the shell left behind
  const std::string first = renderer.render(blank, {25, 80});
  EXPECT_FALSE(first.empty());
  vt.feed(first);
  EXPECT_TRUE(Shows(vt, blank, false));
  EXPECT_EQ(renderer.render(blank, {25, 80}), "");
  // A size change repaints even when the frame has not changed.
  EXPECT_NE(renderer.render(blank, {26, 80}), "");
  // Forgets what the terminal is believed to show, so the same frame at the same size is painted
  // in full again.
  renderer.invalidate();
  EXPECT_NE(renderer.render(blank, {26, 80}), "");
}

TEST(Renderer, FrameIsWrappedInSynchronizedOutputAndStartsWithAFullReset) {
  Renderer renderer(DisplayOptions{});
  const std::string bytes = renderer.render(TitleFrame(), {25, 80});
  EXPECT_EQ(bytes.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "\x1b[?2026l");
  const auto scan = ScanOutput(bytes, true);
  const auto sgr = std::find_if(scan.sequences.begin(), scan.sequences.end(),
                                [](const std::string& s) { return s.back() == 'm'; });
  ASSERT_NE(sgr, scan.sequences.end());
  // The leading 0 clears colours and attributes left by others. Attribute 75h then gives 35 (5 is
  // magenta in both numberings) and 47 (background 7).
  EXPECT_EQ(*sgr, "0;35;47m");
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
  // Autowrap is off only around this one character, with the colour already set before it. With
  // autowrap on, the write could move the cursor on and scroll the screen.
  EXPECT_NE(bytes.find("\x1b[?7l#\x1b[?7h"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, false));
  frame.at(25, 80).ch = '*';
  frame.cursorVisible = true;
  frame.cursorRow = 25;
  // Now the cursor belongs just past the corner cell. It must come to rest on column 80 without
  // causing the scroll that the write avoided.
  frame.cursorCol = 81;
  vt.feed(renderer.render(frame, {25, 80}));
  EXPECT_TRUE(Shows(vt, frame, false));
  EXPECT_TRUE(CursorMatches(vt, frame));
  EXPECT_EQ(vt.scrolledLines(), 0);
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
  EXPECT_TRUE(Shows(vt, frame, false));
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
      // On an all-blank row find_last_not_of returns npos, and npos + 1 is 0, so the whole row is
      // erased and skipped below.
      line.erase(line.find_last_not_of(U' ') + 1);
      // A line break took the place of a space, so the rows are joined with one to get the running
      // text back.
      if (!line.empty()) shown += (shown.empty() ? U"" : U" ") + line;
    }
    const std::string text = SmallTerminalNotice(size);
    const std::u32string wanted(text.begin(), text.end());
    // Only the part that fitted is compared, as a beginning of the notice; the next check demands
    // at least 40 characters, so that an almost empty screen does not pass.
    EXPECT_EQ(shown, wanted.substr(0, shown.size()));
    EXPECT_GE(shown.size(), std::min<std::size_t>(wanted.size(), 40));
  }
  EXPECT_EQ(vt.scrolledLines(), 0);

  vt.resize(25, 80);
  vt.feed(renderer.render(frame, {25, 80}));
  EXPECT_TRUE(Shows(vt, frame, false));
}

// Moves take the shortest form that is safe from where the cursor is.
TEST(Renderer, CursorMovesAreShort) {
  struct Case {
    int fromRow, fromCol, toRow, toCol;
    std::string move;
  };
  // The shortest form wins: three blanks beat the five bytes of a column move, and "\r\n\n" beats
  // the four of "\x1b[7H", but for row 9 the four line feeds and the return would be longer than
  // "\x1b[9H". Moving right by writing blanks works here because the cells passed over are blank
  // in the current colours.
  const Case cases[] = {
      {5, 10, 5, 10, ""},         {5, 10, 5, 11, " "},       {5, 10, 5, 13, "   "},
      {5, 10, 5, 30, "\x1b[30G"}, {5, 10, 5, 1, "\r"},       {5, 10, 5, 8, "\b\b"},
      {5, 10, 5, 3, "\x1b[3G"},   {5, 10, 6, 1, "\r\n"},     {5, 10, 7, 1, "\r\n\n"},
      {5, 10, 6, 10, "\x1b[B"},   {5, 10, 1, 1, "\x1b[H"},   {5, 10, 20, 40, "\x1b[20;40H"},
      {5, 10, 9, 1, "\x1b[9H"},   {5, 10, 3, 10, "\x1b[3d"}, {5, 10, 4, 10, "\x1b[A"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{});
    Frame frame;
    frame.cursorVisible = true;
    frame.cursorRow = c.fromRow;
    frame.cursorCol = c.fromCol;
    renderer.render(frame, {25, 80});
    // Only the character changes. With the attribute left alone no colour sequence is sent, and
    // what stands between the opening bytes and the Z is the move alone.
    frame.at(c.toRow, c.toCol).ch = 'Z';
    const std::string bytes = renderer.render(frame, {25, 80});
    const std::string head = "\x1b[?2026h\x1b[?25l";
    ASSERT_EQ(bytes.rfind(head, 0), 0u);
    EXPECT_EQ(bytes.substr(head.size(), bytes.find('Z') - head.size()), c.move)
        << "from (" << c.fromRow << "," << c.fromCol << ") to (" << c.toRow << "," << c.toCol << ")";
  }
}

// Colours change by the difference from the last ones sent.
TEST(Renderer, ColourChangesSendOnlyTheDifference) {
  struct Case {
    std::uint8_t from, to;
    bool truecolor;
    std::string sgr;
  };
  // A part that stays the same is not sent: 75h to 7Fh keeps the background and sends 97 alone,
  // while 1Eh to 30h changes both, to black (30) on cyan (46). Blinking is switched by 5 and 25
  // without a reset, which would lose the colours.
  const Case cases[] = {
      {0x75, 0x7F, false, "97"},
      {0x1F, 0x1E, false, "93"},
      {0x1E, 0x30, false, "30;46"},
      {0x07, 0x87, false, "5"},
      {0x87, 0x07, false, "25"},
      {0x75, 0x7F, true, "38;2;255;255;255"},
      {0x07, 0x61, true, "38;2;0;0;170;48;2;170;85;0"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{.colours = c.truecolor ? ColourMode::Direct : ColourMode::Ansi16});
    // The whole screen has the old attribute, so it is the last one the renderer sent, whatever
    // cell it painted last.
    Frame frame = Filled('x', c.from);
    renderer.render(frame, {25, 80});
    frame.at(3, 3) = Cell{'Q', c.to};
    const auto scan = ScanOutput(renderer.render(frame, {25, 80}), true);
    std::vector<std::string> sgr;
    for (const auto& s : scan.sequences)
      if (s.back() == 'm') sgr.push_back(s);
    ASSERT_EQ(sgr.size(), 1u) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(sgr[0], c.sgr + "m") << int(c.from) << "->" << int(c.to);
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
    EXPECT_TRUE(Shows(vt, frame, false)) << "bce " << bce;
    int erases = 0;
    // X erases a number of characters and K erases to the end of the line; both leave the cells in
    // the current background only on terminals with background colour erase.
    for (const auto& s : ScanOutput(bytes, true).sequences) erases += s.back() == 'X' || s.back() == 'K';
    // Rows 5 to 12 make eight runs of 71 blanks, one erase for each. Written out, they would take
    // 568 bytes, far above the limit below.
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
  // The cases share one renderer, so each count is compared with the one before: 3 after 2 rings
  // once, and 50 after 3 is a rise of 47, cut to three. The output is the bells alone, without the
  // opening and closing sequences of a painted frame.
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
  // A space followed by q ends a cursor style sequence. None is sent for the shape the terminal
  // started with, nor for a new shape while the cursor is hidden.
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
  // Until the terminal's own style is known, going back to the initial shape sends 0, the
  // terminal's default.
  EXPECT_EQ(renderer.render(frame, {25, 80}), "\x1b[0 q");
  renderer.setInitialCursorStyle(3);
  frame.cursorShape = CursorShape::Underline;
  // Moves away from the initial shape first; without this step the next render would have no
  // change of shape to send.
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

  // This renderer has never changed the shape, so even after invalidate() it has nothing to put
  // back and leaves the user's cursor alone.
  Renderer unchanged(DisplayOptions{});
  frame.cursorShape = CursorShape::Initial;
  unchanged.render(frame, {25, 80});
  unchanged.invalidate();
  EXPECT_EQ(unchanged.render(frame, {25, 80}).find(" q"), std::string::npos);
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
    vt.feed(renderer.render(frame, size));
    // Changes made since the last render are still pending here: finish() must paint them as well
    // as give the terminal back.
    frame.at(10, 5).ch = 'E';
    frame.cursorRow = 10;
    frame.cursorCol = 81;
    frame.cursorShape = CursorShape::Initial;
    const std::string bytes = renderer.finish(frame, size);
    vt.feed(bytes);
    EXPECT_TRUE(Clean(bytes));
    // The cursor must be visible at the end on the small terminal too, where the notice had hidden
    // it.
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_TRUE(vt.penHasDefaultColours());
    EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
    if (size.cols >= 80) {
      EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
      EXPECT_TRUE(Shows(vt, frame, true));
      EXPECT_TRUE(CursorMatches(vt, frame));
    } else {
      EXPECT_EQ(vt.cursorCol(), 1);  // below the notice
      // The notice has 66 characters and takes two lines at 60 columns, so the first free line is
      // the third.
      EXPECT_EQ(vt.cursorRow(), 3);
    }
    EXPECT_EQ(vt.scrolledLines(), 0);
  }
}

TEST(Renderer, EmergencyRestoreBytesUndoTheModes) {
  Renderer renderer(DisplayOptions{});
  // The order matters: 18h (CAN) first cancels a sequence that was cut off, so the rest is not
  // swallowed by it. Then held-back output is released, colours are reset, and autowrap and the
  // cursor are turned on.
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h");
  Frame frame;
  frame.cursorVisible = true;
  frame.cursorShape = CursorShape::Block;
  renderer.render(frame, {25, 80});
  // The cursor style is included only now that a shape has been sent: 0 while the terminal's own
  // is unknown, 6 below once it has been told.
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h");
  renderer.setInitialCursorStyle(6);
  EXPECT_EQ(renderer.emergencyRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[6 q\x1b[?25h");
  // Cut off in the middle of a sequence, the terminal still ends up restored.
  VtermProbe vt(25, 80);
  // Stops in the middle of a colour sequence with the cursor hidden, as if the program had died
  // during a write.
  vt.feed("\x1b[?25l\x1b[38;2;1");
  vt.feed(renderer.emergencyRestoreBytes());
  vt.feed("ok");
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_TRUE(vt.penHasDefaultColours());
  // The o in the first cell shows that neither the cut-off sequence nor the restoring bytes were
  // printed as text.
  EXPECT_EQ(vt.cell(1, 1).ch, U'o');
}

}  // namespace
}  // namespace rs
