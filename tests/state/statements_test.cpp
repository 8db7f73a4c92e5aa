#include "state/statements.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "runtime/errors.h"
#include "runtime/scratch_directory.h"
#include "state/run_state.h"
#include "state/test_run_state.h"

#include "support/raised_address.h"

namespace rs {
namespace {

using testing::AddressRaised;

TEST(PrintNumberTest, PrintsTheNumberAndABlankAsOneItem) {
  testing::TestRunState run;
  Screen& s = CurrentRunState().screen;
  stmt::Locate(8, 1);
  stmt::PrintText(std::string(80, 'x'), false);  // so that the blanks show
  stmt::Locate(8, 22);
  stmt::PrintNumber(2400, true);
  std::string row;
  for (int c = 21; c <= 28; ++c) row += static_cast<char>(s.frame().at(8, c).ch);
  EXPECT_EQ(row, "x 2400 x");
  EXPECT_EQ(s.frame().at(8, 27).attr, 0x07);
  EXPECT_EQ(s.row(), 9);
  EXPECT_EQ(s.col(), 1);

  // Five cells left for a six-character item: the whole item moves down.
  stmt::Locate(3, 76);
  stmt::PrintNumber(2400, false);
  EXPECT_EQ(s.frame().at(3, 76).ch, ' ');
  EXPECT_EQ(s.frame().at(4, 2).ch, '2');
  EXPECT_EQ(s.col(), 7);
}

// Every statement names the place in the program flow it is called from,
// never a line of this file's wrappers or of the routines beneath them.
TEST(StatementAddress, IsTheLineOfTheCall) {
  testing::TestRunState run;
  struct Case {
    const char* name;
    unsigned line;
    std::function<void()> body;
  };
  // Each body stands on the line given for it.
  const std::vector<Case> cases = {
      {"SetColor", __LINE__, [] { stmt::SetColor(32); }},
      {"SetColor with a background", __LINE__, [] { stmt::SetColor(1, 16); }},
      {"Locate", __LINE__, [] { stmt::Locate(26, 1); }},
      {"ToInteger", __LINE__, [] { ToInteger(40000); }},
      {"ReadKey", __LINE__, [] { stmt::ReadKey(); }},  // no keyboard: the input has ended
      {"WaitForKeyPress", __LINE__, [] { stmt::WaitForKeyPress(); }},
      {"ReadLine", __LINE__, [] { stmt::ReadLine(); }},
      {"OpenFile", __LINE__, [] { stmt::OpenFile("", FileMode::Input, 1); }},
      {"WriteText", __LINE__, [] { stmt::WriteText(1, "ATDT"); }},
      {"WriteNumber", __LINE__, [] { stmt::WriteNumber(2, 1); }},
      {"EndLine", __LINE__, [] { stmt::EndLine(3); }},
      {"ReadNumberField", __LINE__, [] { stmt::ReadNumberField(1); }},
      {"ReadTextField", __LINE__, [] { stmt::ReadTextField(1); }},
  };
  std::set<std::pair<int, int>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorAddress address = AddressRaised(c.body);
    EXPECT_EQ(address.offset, c.line);
    seen.insert({address.segment, address.offset});
    // The same statement once more: the same address.
    EXPECT_EQ(AddressRaised(c.body), address);
  }
  EXPECT_EQ(seen.size(), cases.size());
}

// Two statements on one line that fail alike are told apart too.
TEST(StatementAddress, TwoStatementsOnOneLineReportTwoAddresses) {
  testing::TestRunState run;
  auto place = [](double r, double c) { stmt::Locate(ToInteger(r), ToInteger(c)); };
  const ErrorAddress row = AddressRaised([&] { place(1e6, 1); });
  const ErrorAddress col = AddressRaised([&] { place(1, 1e6); });
  EXPECT_EQ(row.offset, col.offset);
  EXPECT_NE(row, col);
}

// Loading is a statement, but the field read that failed in it names the
// error: a failure there reports an address of the settings file's reading.
TEST(StatementAddress, AFailedLoadReportsTheFileStatementInside) {
  testing::ScratchDirectory dir;  // holds no transfer.set
  testing::TestRunState run;
  const unsigned line = __LINE__ + 1;
  const ErrorAddress address = AddressRaised([] { stmt::LoadSettings(); });
  EXPECT_NE(address.offset, line);
}

}  // namespace
}  // namespace rs
