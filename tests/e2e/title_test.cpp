// The program as a person meets it: the title screen, the report when there
// is no transfer.set, the summary of the stored settings and the dial.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "e2e/support/dialer_start.h"
#include "e2e/support/golden.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char32_t PATTERN = U'\u2593';  // dark shade, code page 437 178
constexpr int MAGENTA = 5, LIGHT_GREY = 7, WHITE = 15, BLUE = 1, BLACK = 0, CYAN = 3;
constexpr char PRODUCT[] = "Ringsmith for DOS v1.0";
constexpr char PROMPT[] = "Hit any key to return to system";
constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
constexpr int FILE_NOT_FOUND = 53;

// The 25 rows of the program's screen as a terminal of `rows` rows shows
// them: a 24-row terminal leaves out row 1.
struct ScreenView {
  const VirtualTerminal& terminal;
  int offset() const { return 25 - terminal.rows(); }
  ScreenCell cell(int row, int col) const { return terminal.cell(row - offset(), col); }
  std::string text(int row, int col = 1, int count = -1) const {
    return terminal.text(row - offset(), col, count);
  }
};

// One failure naming the first cells that are not the pattern, rather than
// up to 1920 of them.
void ExpectPatternRows(const ScreenView& s, int first, int last) {
  std::string wrong;
  int count = 0;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const ScreenCell cell = s.cell(r, c);
      if (cell.glyph == PATTERN && cell.fg == MAGENTA && cell.bg == LIGHT_GREY) continue;
      if (++count <= 5) wrong += " (" + std::to_string(r) + "," + std::to_string(c) + ")";
    }
  }
  EXPECT_EQ(count, 0) << "cells of rows " << first << "-" << last
                      << " that are not the pattern in magenta on "
                      << "light grey:" << wrong << "\n"
                      << s.terminal.dump();
}

// Cells all in one colour pair; text checked separately.
void ExpectColours(const ScreenView& s, int row, int firstCol, int lastCol, int fg, int bg) {
  for (int c = firstCol; c <= lastCol; ++c) {
    const ScreenCell cell = s.cell(row, c);
    if (cell.fg == fg && cell.bg == bg) continue;
    ADD_FAILURE() << "row " << row << " col " << c << " is " << cell.fg << " on " << cell.bg << ", not " << fg
                  << " on " << bg;
    return;
  }
}

// The banner: 11 blanks, the product title, 2 blanks, a 25-character credit
// text of the title screen's own wording, 20 blanks; white on light grey.
void ExpectBanner(const ScreenView& s, int row) {
  EXPECT_EQ(s.text(row, 1, 11), std::string(11, ' '));
  EXPECT_EQ(s.text(row, 12, 22), PRODUCT);
  EXPECT_EQ(s.text(row, 34, 2), "  ");
  EXPECT_EQ(s.text(row, 61, 20), std::string(20, ' '));
  ExpectColours(s, row, 1, 80, WHITE, LIGHT_GREY);
}

// A row holding text from column 1 and blanks after it, white on light
// grey: the colours current when the report was written.
void ExpectReportLine(const ScreenView& s, int row, const std::regex& text) {
  const std::string shown = s.text(row);
  EXPECT_TRUE(std::regex_match(shown, text)) << "row " << row << ": |" << shown << "|";
  ExpectColours(s, row, 1, 80, WHITE, LIGHT_GREY);
}

const std::regex REPORT_ROW("File not found in module RSMITH   at address [0-9A-F]{4}:[0-9A-F]{4} {26}");
const std::regex PROMPT_ROW("Hit any key to return to system {49}");
const std::regex BLANK_ROW(" {80}");

// The program's own line ends are CR LF: the report reaches a file as is.
// Once with the 16 ANSI colours, once with 24-bit VGA colours.
class RedirectedOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(RedirectedOutput, ReportGoesToTheFileAndTheTitleStaysOnTheTerminal) {
  ScratchDir dir;
  ProgramOptions o;
  o.stdoutFile = dir / "out.txt";
  if (*GetParam() != '\0') o.colorterm = GetParam();
  ProgramRun run(dir, o);
  // No prompt and no wait: the program ends without a key.
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(FILE_NOT_FOUND));

  const std::string out = dir.readFile("out.txt").value_or("(missing)");
  EXPECT_TRUE(std::regex_match(
      out, std::regex("\r\nFile not found in module RSMITH   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << "standard output was: " << ::testing::PrintToString(out);

  const ScreenView s{run.screen()};
  ExpectPatternRows(s, 1, 24);
  ExpectBanner(s, 25);
  EXPECT_TRUE(run.screen().cursorVisible());
  EXPECT_TRUE(MatchesGolden(run.screen(), "title_25x80"));
  EXPECT_FALSE(dir.exists("transfer.set"));
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(Colours, RedirectedOutput, ::testing::Values("", "truecolor"),
                         [](const auto& info) { return *info.param ? "Truecolor" : "AnsiColours"; });

// Without transfer.set the report is written at the cursor, which waits in
// column 81 of row 25 after the banner. Each line end there counts as one on
// row 24 and scrolls rows 1-24 up, leaving row 25 alone; the new rows are
// blank in the colours of the banner. So: CR LF scrolls (the text goes on
// row 24), the report's own CR LF scrolls, the prompt's CR LF scrolls, the
// prompt is on row 24, and the CR LF after the key scrolls once more.
class MissingSettingsFile : public ::testing::TestWithParam<int> {};

TEST_P(MissingSettingsFile, ReportAndPromptOverTheTitleThenAKeyEndsWithTheErrorNumber) {
  const int rows = GetParam();
  const std::string size = std::to_string(rows) + "x80";
  ScratchDir dir;
  ProgramOptions o;
  o.rows = rows;
  ProgramRun run(dir, o);
  const ScreenView s{run.screen()};
  ASSERT_TRUE(run.waitForText(24 - s.offset(), 1, PROMPT)) << run.screen().dump();

  ExpectPatternRows(s, 1 + s.offset(), 21);
  ExpectReportLine(s, 22, REPORT_ROW);
  ExpectReportLine(s, 23, BLANK_ROW);
  ExpectReportLine(s, 24, PROMPT_ROW);
  ExpectBanner(s, 25);
  EXPECT_FALSE(run.screen().cursorVisible());
  EXPECT_TRUE(MatchesGolden(run.screen(), "missing_settings_prompt_" + size));

  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND));
  ExpectPatternRows(s, 1 + s.offset(), 20);
  ExpectReportLine(s, 21, REPORT_ROW);
  ExpectReportLine(s, 22, BLANK_ROW);
  ExpectReportLine(s, 23, PROMPT_ROW);
  ExpectReportLine(s, 24, BLANK_ROW);
  ExpectBanner(s, 25);
  EXPECT_TRUE(run.screen().cursorVisible());
  EXPECT_EQ(run.screen().cursorRow() + s.offset(), 24);
  EXPECT_EQ(run.screen().cursorCol(), 1);
  EXPECT_TRUE(MatchesGolden(run.screen(), "missing_settings_end_" + size));
  EXPECT_FALSE(dir.exists("transfer.set"));
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(TerminalRows, MissingSettingsFile, ::testing::Values(25, 24),
                         [](const auto& info) { return std::to_string(info.param) + "Rows"; });

// A terminal that speaks the progressive keyboard protocol gets its flags
// pushed at the start and keys in that protocol's form; at any end the
// flags are popped again, or the shell after the program would get keys it
// cannot read.
TEST(KeyboardProtocol, FlagsPushedAtTheStartArePoppedAtTheEnd) {
  ScratchDir dir;
  ProgramOptions o;
  o.responder = AnswerKeyboardProtocol(0);
  ProgramRun run(dir, o);
  ASSERT_TRUE(run.waitForText(24, 1, PROMPT));
  EXPECT_EQ(run.pressKeyUntilExit("\x1b[107u"), ExitStatus::Exited(FILE_NOT_FOUND));  // k

  const std::string& out = run.output();
  const std::regex push("\x1b\\[>[0-9]+u");
  const auto pushes =
      std::distance(std::sregex_iterator(out.begin(), out.end(), push), std::sregex_iterator());
  std::size_t lastPush = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), push); it != std::sregex_iterator(); ++it)
    lastPush = static_cast<std::size_t>(it->position());
  std::size_t pops = 0;
  for (std::size_t at = out.find("\x1b[<u"); at != std::string::npos; at = out.find("\x1b[<u", at + 1))
    ++pops;
  EXPECT_GE(pushes, 1);
  EXPECT_EQ(static_cast<std::size_t>(pushes), pops);
  EXPECT_GT(out.rfind("\x1b[<u"), lastPush);
  EXPECT_EQ(run.termiosChanges(), "");
}

TEST(SettingsSummary, ShowsTheStoredValuesThenYDialsHangsUpAndSavesThemAgain) {
  DialerStart start(SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  const ScreenView s{run.screen()};
  ASSERT_TRUE(run.waitForText(10, 7, "Are these correct?(Y/n)"));

  EXPECT_EQ(s.text(5, 20, 16), "Current settings");
  EXPECT_EQ(s.text(5, 5, 2), "\u2554\u2550");
  EXPECT_EQ(s.text(11, 49, 2), "\u2550\u255d");
  EXPECT_EQ(s.text(6, 7, 18), "    User alias:Joe");
  EXPECT_EQ(s.text(7, 7, 18), "Number to call:123");
  EXPECT_EQ(s.text(8, 7, 21), "     Baud rate: 2400 ");
  EXPECT_EQ(s.text(9, 7, 18), "      Com Port: 1 ");
  for (int row = 5; row <= 11; ++row) ExpectColours(s, row, 5, 50, WHITE, BLUE);
  ExpectPatternRows(s, 1, 4);
  ExpectPatternRows(s, 12, 24);
  EXPECT_EQ(s.cell(8, 51).glyph, PATTERN);
  ExpectBanner(s, 25);
  EXPECT_TRUE(MatchesGolden(run.screen(), "summary_25x80"));
  EXPECT_EQ(modem.received(), "");

  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return modem.received().size() >= 8; }));
  EXPECT_EQ(modem.received(), "ATDT123\r");
  ASSERT_TRUE(
      run.waitForText(25, 1, "        Dialing 123...   Press any key when connected to talk.          "));
  ExpectColours(s, 25, 1, 72, BLACK, CYAN);
  ExpectColours(s, 25, 73, 80, WHITE, LIGHT_GREY);
  EXPECT_TRUE(run.running()) << "the program must wait for a key once the call is connected";

  // Only a key pressed during the wait ends it.
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return modem.received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(dir.readFile("transfer.set"), SETTINGS);
  EXPECT_TRUE(MatchesGolden(run.screen(), "dialed_end_25x80"));
  EXPECT_EQ(run.termiosChanges(), "");
}

TEST(SettingsSummary, PortTwoDialsOnComTwoOnly) {
  const std::string settings = " 2400 \r\n123\r\nJoe\r\n 2 \r\n";
  DialerStart start(settings, {}, Modems::Both);
  ProgramRun& run = start.run;
  ModemPty& com1 = start.com1;
  ModemPty& com2 = *start.com2;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(run.waitForText(9, 7, "      Com Port: 2 "));
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return com2.received().size() >= 8; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return com2.received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(com2.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(com1.received(), "");
  EXPECT_EQ(dir.readFile("transfer.set"), settings);
}

}  // namespace
}  // namespace rs::e2e
