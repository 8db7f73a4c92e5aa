#include "state/statements.h"

#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "state/run_state.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

TEST(PrintNumberTest, PrintsTheNumberAndABlankAsOneItem) {
  testing::TestRunState run;
  Screen& s = CurrentRunState().screen;
  Locate(8, 1);
  PrintText(std::string(80, 'x'), false);  // so that the blanks show
  Locate(8, 22);
  PrintNumber(2400, true);
  std::string row;
  for (int c = 21; c <= 28; ++c) row += static_cast<char>(s.frame().at(8, c).ch);
  EXPECT_EQ(row, "x 2400 x");
  EXPECT_EQ(s.frame().at(8, 27).attr, 0x07);
  EXPECT_EQ(s.row(), 9);
  EXPECT_EQ(s.col(), 1);

  // Five cells left for a six-character item: the whole item moves down.
  Locate(3, 76);
  PrintNumber(2400, false);
  EXPECT_EQ(s.frame().at(3, 76).ch, ' ');
  EXPECT_EQ(s.frame().at(4, 2).ch, '2');
  EXPECT_EQ(s.col(), 7);
}

}  // namespace
}  // namespace rs
