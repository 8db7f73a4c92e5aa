/*
 * Draws the title screen, frames, boxes and filled rectangles into the current run state's screen
 * and reads the cells back from its frame. Each test gets its own fixture, whose members stand for
 * the run state and that state's screen. Drawing calls take x before y and depend on the colour
 * set beforehand, while the reading helpers take the row first. Several tests also check where the
 * cursor ends up.
 */
#include "ui/drawing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/screen.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "ui/title.h"

namespace rs {
namespace {

constexpr std::uint8_t H = 205, V = 186, TL = 201, BL = 200, TR = 187, BR = 188, P = PATTERN_CHAR;

class DrawingTest : public ::testing::Test {
 protected:
  // Must stay declared above s: members are initialised in order, and s is bound through
  // CurrentRunState().
  testing::TestRunState run_;
  Screen& s = CurrentRunState().screen;

  // Both ends are included, so from 10 to 20 gives 11 characters. Codes above 127 are cast to
  // char, hence the same casts in the expected strings.
  std::string RowText(int row, int from, int to) const {
    std::string text;
    for (int c = from; c <= to; ++c) text += static_cast<char>(s.frame().at(row, c).ch);
    return text;
  }
  std::uint8_t Ch(int row, int col) const { return s.frame().at(row, col).ch; }
  // The whole screen in the pattern, as after the title screen.
  void Pattern() {
    // Foreground 5 on background 7 is stored as attribute 0x75, the value the tests look for.
    stmt::SetColor(5, 7);
    FillRect(1, 1, 80, 24, PATTERN_TEXT);
  }
};

TEST_F(DrawingTest, TitleScreenIsPatternAndBannerWithoutScrolling) {
  ShowTitle();
  int patternCells = 0;
  for (int r = 1; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) patternCells += s.frame().at(r, c) == Cell{P, 0x75};
  }
  // 24 rows of 80. A scroll would push the banner's row up into this area and lower the count.
  EXPECT_EQ(patternCells, 1920);
  EXPECT_EQ(RowText(25, 1, 80), TITLE_BANNER);
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.frame().at(25, c).attr, 0x7F) << c;
  EXPECT_EQ(s.row(), 25);
  // One past the last column: the full row has been written, but the cursor has not wrapped.
  EXPECT_EQ(s.col(), 81);
  EXPECT_EQ(s.attribute(), 0x7F);
}

struct ProgramBox {
  float x1, y1, x2, y2;
  const char* title;
  int column;
};
// The column is x1 plus half the width, less half the title's length. COM port: 10 + 5 - 4 = 11.
// Current settings: 5 + 22.5 - 8 = 19.5, which becomes 20.
constexpr ProgramBox PROGRAM_BOXES[] = {
    {10, 10, 50, 15, "Who are you?", 24},   {10, 10, 50, 15, "Phone number to call", 20},
    {5, 5, 50, 11, "Current settings", 20}, {10, 10, 30, 17, "BAUD rate", 16},
    {10, 10, 20, 13, "COM port", 11},
};

TEST_F(DrawingTest, ProgramBoxTitlesStartAtTheirColumns) {
  for (const ProgramBox& b : PROGRAM_BOXES) {
    s.reset();
    DrawBox(b.x1, b.y1, b.x2, b.y2, b.title);
    const std::string title = b.title;
    const int row = static_cast<int>(b.y1);
    EXPECT_EQ(TitleColumn(b.x1, b.x2, title), b.column) << title;
    EXPECT_EQ(RowText(row, b.column, b.column + static_cast<int>(title.size()) - 1), title);
    // The COM port title starts right beside the corner, at column 11 with x1 = 10; the other
    // titles have a piece of the edge before them.
    EXPECT_EQ(Ch(row, b.column - 1), b.column - 1 == b.x1 ? TL : H) << title;
    EXPECT_EQ(Ch(row, b.column + static_cast<int>(title.size())), H) << title;
    EXPECT_EQ(s.row(), row);
    EXPECT_EQ(s.col(), b.column + static_cast<int>(title.size()));
  }
}

TEST_F(DrawingTest, BoxIsFrameBlankInteriorAndTitleInTheCurrentColours) {
  Pattern();
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 20, 13, "COM port");
  // The title fills columns 11 to 18, leaving one edge cell at 19 before the corner at 20.
  const std::string top = {char(TL), 'C', 'O', 'M', ' ', 'p', 'o', 'r', 't', char(H), char(TR)};
  const std::string side = std::string(1, char(V)) + std::string(9, ' ') + char(V);
  const std::string bottom = char(BL) + std::string(9, char(H)) + char(BR);
  EXPECT_EQ(RowText(10, 10, 20), top);
  EXPECT_EQ(RowText(11, 10, 20), side);
  EXPECT_EQ(RowText(12, 10, 20), side);
  EXPECT_EQ(RowText(13, 10, 20), bottom);
  // Goes one cell beyond the box on each side, so that painting too far shows up as a lost pattern
  // cell.
  for (int r = 9; r <= 14; ++r) {
    for (int c = 9; c <= 21; ++c) {
      const bool inside = r >= 10 && r <= 13 && c >= 10 && c <= 20;
      EXPECT_EQ(s.frame().at(r, c).attr, inside ? 0x1F : 0x75) << r << "," << c;
      if (!inside) {
        EXPECT_EQ(Ch(r, c), P) << r << "," << c;
      }
    }
  }
}

TEST_F(DrawingTest, LaterCornersOverwriteEarlierOnesInFlatFrames) {
  // Top-left, bottom-left, top-right, bottom-right: in a one-row frame the
  // bottom corners win, in a one-column frame the right-hand ones do.
  DrawFrame(5, 3, 8, 3);
  EXPECT_EQ(RowText(3, 5, 8), std::string({char(BL), char(H), char(H), char(BR)}));
  DrawFrame(30, 5, 30, 8);
  EXPECT_EQ(Ch(5, 30), TR);
  EXPECT_EQ(Ch(6, 30), V);
  EXPECT_EQ(Ch(7, 30), V);
  EXPECT_EQ(Ch(8, 30), BR);
}

TEST_F(DrawingTest, EmptyRangesPaintNothing) {
  Pattern();
  stmt::Locate(3, 3);
  // A copy, because the screen's own frame changes with later drawing.
  const Frame before = s.frame();
  FillRect(10, 5, 9, 8, "X");
  FillRect(10, 5, 12, 4, "X");
  // Both bounds round to 10, so the range is empty only if they are compared before rounding.
  FillRect(10.5f, 5, 10.4f, 5, "X");
  EXPECT_EQ(s.frame().cells, before.cells);
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 3);
}

TEST_F(DrawingTest, FractionalCoordinatesCountInFloatsAndRoundHalvesToEven) {
  // Columns 1.5, 2.5, 3.5 round to 2, 2, 4; row 2.5 rounds to 2.
  FillRect(1.5f, 2.5f, 3.5f, 2.5f, "X");
  // Column 3 stays blank because 2.5 goes down to 2, where 1.5 has already landed; rounding halves
  // up would fill columns 2, 3 and 4.
  EXPECT_EQ(RowText(2, 1, 5), " X X ");
  EXPECT_EQ(RowText(3, 1, 5), "     ");
}

TEST_F(DrawingTest, BoxOneColumnWideHasOnlyCornersAndSides) {
  Pattern();
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 11, 13, "");
  EXPECT_EQ(RowText(10, 9, 12), std::string({char(P), char(TL), char(TR), char(P)}));
  EXPECT_EQ(RowText(11, 9, 12), std::string({char(P), char(V), char(V), char(P)}));
  EXPECT_EQ(RowText(12, 9, 12), std::string({char(P), char(V), char(V), char(P)}));
  EXPECT_EQ(RowText(13, 9, 12), std::string({char(P), char(BL), char(BR), char(P)}));

  // Two by two: the corners take up the whole box, with no room for sides.
  DrawBox(40, 10, 41, 11, "");
  EXPECT_EQ(RowText(10, 40, 41), std::string({char(TL), char(TR)}));
  EXPECT_EQ(RowText(11, 40, 41), std::string({char(BL), char(BR)}));
}

TEST_F(DrawingTest, LongTitlesStartLeftOfTheBoxOrMoveToTheNextRow) {
  const std::string title20 = "ABCDEFGHIJKLMNOPQRST";
  DrawBox(10, 10, 20, 13, title20);  // 10 + 5 - 10: column 5
  EXPECT_EQ(RowText(10, 5, 24), title20);
  EXPECT_EQ(Ch(13, 10), BL);

  const std::string title40 = title20 + title20;
  DrawBox(60, 5, 70, 8, title40);  // column 45 leaves 36 cells: the title moves down
  EXPECT_EQ(RowText(6, 1, 40), title40);
  // Blank because no part of the title is left on row 5; the box's top edge stays whole as well.
  EXPECT_EQ(Ch(5, 45), ' ');
  EXPECT_EQ(RowText(5, 60, 70), char(TL) + std::string(9, char(H)) + char(TR));
  EXPECT_EQ(s.row(), 6);
  EXPECT_EQ(s.col(), 41);
}

TEST_F(DrawingTest, PaintingABoxBackRestoresThePattern) {
  ShowTitle();
  const Frame title = s.frame();
  for (const ProgramBox& b : PROGRAM_BOXES) {
    stmt::SetColor(15, 1);
    DrawBox(b.x1, b.y1, b.x2, b.y2, b.title);
    // Without this, a DrawBox that painted nothing would pass the restore check below.
    ASSERT_NE(s.frame().cells, title.cells);
    stmt::SetColor(5, 7);
    // Filling the box's own corners is enough only because each of these titles fits inside its
    // box. One that starts left of it, as in the long-title test, would leave letters behind.
    FillRect(b.x1, b.y1, b.x2, b.y2, PATTERN_TEXT);
    EXPECT_EQ(s.frame().cells, title.cells) << b.title;
  }
}

}  // namespace
}  // namespace rs
