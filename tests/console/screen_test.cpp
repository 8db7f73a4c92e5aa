#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/errors.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  testing::TestRunState run_;
  Screen& s = CurrentRunState().screen;

  std::string RowText(int row, int from = 1, int to = 80) const {
    std::string text;
    for (int c = from; c <= to; ++c) text += static_cast<char>(s.frame().at(row, c).ch);
    return text;
  }
  // Leaves the cursor just behind the text, so a test has to call Locate before printing
  // elsewhere.
  void Mark(int row, const char* text) {
    s.locate(row, 1);
    s.printText(text, false);
  }
};

TEST_F(ScreenTest, ColoursMakeTheAttributeAndKeepTheBackgroundWhenOmitted) {
  struct Case {
    int fg, bg, then;
    std::uint8_t attr;
  };
  for (const Case& c :
       {Case{5, 7, 15, 0x7F}, Case{15, 1, 14, 0x1E}, Case{0, 3, 0, 0x30}, Case{21, 7, 21, 0xF5}}) {
    stmt::SetColor(c.fg, c.bg);
    stmt::SetColor(c.then);
    EXPECT_EQ(s.attribute(), c.attr) << c.fg << "," << c.bg << " then " << c.then;
  }
}

TEST_F(ScreenTest, OutOfRangeValuesAreIllegalFunctionCalls) {
  auto expectError5 = [](auto f) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 5);
    }
  };
  expectError5([] { stmt::Locate(26, 1); });
  expectError5([] { stmt::Locate(1, 81); });
  expectError5([] { stmt::Locate(0, 1); });
  expectError5([] { stmt::SetColor(32, 0); });
  expectError5([] { stmt::SetColor(1, 16); });
  expectError5([] { stmt::SetColor(-1); });
  EXPECT_NO_THROW(stmt::Locate(25, 1));
  EXPECT_NO_THROW(stmt::Locate(25, 80));
}

TEST_F(ScreenTest, ClearFillsEveryCellWithTheCurrentAttributeAndHomesTheCursor) {
  stmt::SetColor(5, 7);
  stmt::Locate(10, 10);
  stmt::ClearScreen();
  for (const Cell& cell : s.frame().cells) ASSERT_EQ(cell, (Cell{' ', 0x75}));
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
}

TEST_F(ScreenTest, WrapIsDeferredInColumn80) {
  stmt::Locate(10, 80);
  stmt::PrintText("A", false);
  EXPECT_EQ(s.frame().at(10, 80).ch, 'A');
  EXPECT_EQ(s.row(), 10);
  EXPECT_EQ(s.col(), 81);
  // A line end from column 81 advances one row, not two.
  stmt::PrintText("", true);
  EXPECT_EQ(s.row(), 11);
  EXPECT_EQ(s.col(), 1);
}

TEST_F(ScreenTest, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
  stmt::Locate(10, 80);
  stmt::PrintText("AB", false);
  EXPECT_EQ(s.frame().at(10, 80).ch, ' ');
  EXPECT_EQ(RowText(11, 1, 2), "AB");
  EXPECT_EQ(s.col(), 3);

  // A long text printed from column 1 is not moved; it wraps.
  stmt::Locate(3, 1);
  stmt::PrintText(std::string(85, 'x'), false);
  EXPECT_EQ(RowText(3), std::string(80, 'x'));
  EXPECT_EQ(RowText(4, 1, 6), "xxxxx ");
}

TEST_F(ScreenTest, Row25IsOutsideTheTextWindow) {
  Mark(1, "first");
  Mark(24, "last of window");
  Mark(25, "status");
  // 80 characters from row 25, column 1 fill the row and never scroll.
  stmt::Locate(25, 1);
  stmt::PrintText(std::string(80, 's'), false);
  EXPECT_EQ(RowText(1, 1, 5), "first");
  EXPECT_EQ(s.col(), 81);
  // A line end on row 25 scrolls rows 1-24 and leaves row 25 alone.
  stmt::PrintText("", true);
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(RowText(23, 1, 14), "last of window");
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(RowText(25), std::string(80, 's'));
  EXPECT_NE(RowText(1, 1, 5), "first");
}

TEST_F(ScreenTest, LongTextFromRow25ScrollsTheWindowAndGoesOnAtRow24) {
  stmt::SetColor(0, 3);
  Mark(2, "second");
  stmt::Locate(25, 1);
  stmt::PrintText(std::string(80, 'a') + "bcd", false);
  EXPECT_EQ(RowText(25), std::string(80, 'a'));
  EXPECT_EQ(RowText(1, 1, 6), "second");
  EXPECT_EQ(RowText(24, 1, 4), "bcd ");
  EXPECT_EQ(s.frame().at(24, 1).attr, 0x30);
  EXPECT_EQ(s.frame().at(24, 50).attr, 0x30);  // the new row is blank in the current colours
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.col(), 4);
}

TEST_F(ScreenTest, ScrollingNeverTouchesRow25) {
  Mark(25, "keep");
  stmt::Locate(24, 1);
  for (int i = 0; i < 30; ++i) stmt::PrintText("line", true);
  EXPECT_EQ(RowText(25, 1, 4), "keep");
  EXPECT_EQ(s.row(), 24);
}

TEST_F(ScreenTest, ControlCodesAct) {
  struct Case {
    const char* name;
    std::string text;
    int row, col;
  };
  const Case cases[] = {
      {"tab to column 9", "ab\t", 5, 9},
      {"tab from a stop moves a full stop", "12345678\t", 5, 17},
      {"line feed is a line end", "ab\n", 6, 1},
      {"carriage return is a line end", "ab\r", 6, 1},
      {"11 homes", "ab\x0b", 1, 1},
      {"28 right", "a\x1c", 5, 3},
      {"29 left", "ab\x1d", 5, 2},
      {"30 up", "a\x1e", 4, 2},
      {"31 down", "a\x1f", 6, 2},
  };
  for (const Case& c : cases) {
    s.reset();
    stmt::Locate(5, 1);
    stmt::PrintText(c.text, false);
    EXPECT_EQ(s.row(), c.row) << c.name;
    EXPECT_EQ(s.col(), c.col) << c.name;
  }
}

TEST_F(ScreenTest, OtherLowCodesAreGlyphsAndBellAndFormFeedAct) {
  Mark(3, "x");
  Mark(25, "status");
  stmt::Locate(10, 1);
  stmt::PrintText(std::string("\x01\x1b\x7f\x00", 4), false);
  EXPECT_EQ(s.frame().at(10, 1).ch, 0x01);
  EXPECT_EQ(s.frame().at(10, 2).ch, 0x1b);
  EXPECT_EQ(s.frame().at(10, 3).ch, 0x7f);
  EXPECT_EQ(s.frame().at(10, 4).ch, 0x00);
  const auto bells = s.frame().bells;
  stmt::PrintText("\x07", false);
  EXPECT_EQ(s.frame().bells, bells + 1);
  EXPECT_EQ(s.col(), 5);  // the bell takes no cell
  stmt::PrintText("\x0c", false);
  EXPECT_EQ(RowText(3, 1, 1), " ");
  EXPECT_EQ(RowText(25, 1, 6), "status");
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
}

TEST_F(ScreenTest, CellsKeepTheirAttributesWhenTheColoursChange) {
  stmt::SetColor(15, 1);
  stmt::Locate(1, 1);
  stmt::PrintText("a", false);
  stmt::SetColor(14);
  stmt::PrintText("b", false);
  EXPECT_EQ(s.frame().at(1, 1).attr, 0x1F);
  EXPECT_EQ(s.frame().at(1, 2).attr, 0x1E);
}

TEST(ToInteger, RoundsHalvesToEven) {
  // Ties go to the even neighbour, so 15.5 and 16.5 both give 16, whereas 2.4999 is no tie and
  // simply rounds down. A value that is too large throws instead of wrapping round.
  EXPECT_EQ(ToInteger(19.5), 20);
  EXPECT_EQ(ToInteger(15.5), 16);
  EXPECT_EQ(ToInteger(16.5), 16);
  EXPECT_EQ(ToInteger(-0.5), 0);
  EXPECT_EQ(ToInteger(2.4999), 2);
  EXPECT_THROW(ToInteger(40000), RuntimeError);
}

}  // namespace
}  // namespace rs
