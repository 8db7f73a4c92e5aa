// The program in a window larger than its screen, as most windows are: the
// shell's earlier text and whatever a resize leaves behind are erased, so
// only the 80x25 screen shows at the top left, from the first frame to the
// end.
#include <gtest/gtest.h>

#include <string>

#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char32_t PATTERN = U'\u2593';  // dark shade, code page 437 178
constexpr char PROMPT[] = "Hit any key to return to system";
constexpr int FILE_NOT_FOUND = 53;

// A shell's screen: every row full of text, in colours of its own.
std::string ShellText(int rows, int cols) {
  std::string bytes;
  for (int row = 1; row <= rows; ++row) {
    bytes += "\x1b[" + std::to_string(row) + "H\x1b[1;3" + std::to_string(row % 8) + ";4" +
             std::to_string((row + 3) % 8) + "m";
    std::string line = "user@host:~$ ls -l /var/log/row" + std::to_string(row) + " ";
    while (static_cast<int>(line.size()) < cols) line += "#";
    bytes += line.substr(0, static_cast<std::size_t>(cols));
  }
  return bytes + "\x1b[m\x1b[" + std::to_string(rows) + "H";
}

// The cells outside the screen that are not blank in the terminal's own
// colours, the first few by position; "" when there are none.
std::string NotBlankOutside(const VirtualTerminal& t) {
  std::string wrong;
  int count = 0;
  for (int row = 1; row <= t.rows(); ++row)
    for (int col = 1; col <= t.cols(); ++col) {
      if (row <= 25 && col <= 80) continue;
      const ScreenCell cell = t.cell(row, col);
      if (cell.glyph == U' ' && cell.fg == DEFAULT_COLOR && cell.bg == DEFAULT_COLOR) continue;
      if (++count <= 5) wrong += " (" + std::to_string(row) + "," + std::to_string(col) + ")";
    }
  return count == 0 ? "" : std::to_string(count) + " cells:" + wrong;
}

bool TitleShows(const VirtualTerminal& t) {
  for (int col = 1; col <= 80; ++col)
    if (t.glyph(1, col) != PATTERN || t.glyph(21, col) != PATTERN) return false;
  return true;
}

TEST(LargerWindow, OnlyTheScreenShowsFromTheFirstFrameToTheEnd) {
  ScratchDir dir;  // no transfer.set: the title, the report, the prompt
  ProgramOptions o;
  o.rows = 30;
  o.cols = 100;
  o.screenBefore = ShellText(30, 100);
  ProgramRun run(dir, o);
  ASSERT_TRUE(run.waitUntil(TitleShows)) << run.screen().dump();
  EXPECT_EQ(NotBlankOutside(run.screen()), "") << "at the first frame\n" << run.screen().dump();
  ASSERT_TRUE(run.waitForText(24, 1, PROMPT)) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND));
  // The last screen (the report scrolled up by a row) stays, and still
  // nothing around it.
  EXPECT_TRUE(run.screen().showsAt(23, 1, PROMPT)) << run.screen().dump();
  EXPECT_EQ(NotBlankOutside(run.screen()), "") << "at the end\n" << run.screen().dump();
  EXPECT_EQ(run.screen().repeatError(), "");
}

TEST(LargerWindow, AResizeErasesWhatTheTerminalLeftAroundTheScreen) {
  ScratchDir dir;
  ProgramOptions o;
  o.screenBefore = ShellText(25, 80);
  ProgramRun run(dir, o);
  ASSERT_TRUE(run.waitForText(24, 1, PROMPT)) << run.screen().dump();
  ASSERT_TRUE(TitleShows(run.screen())) << run.screen().dump();

  // What a terminal that reflows its lines shows after growing: pieces of
  // the screen beside it and below it, and inside it.
  std::string reflowed = "\x1b[44m";
  for (int row = 1; row <= 30; ++row) reflowed += "\x1b[" + std::to_string(row) + ";81Hreflowed screen text";
  reflowed += "\x1b[27HRingsmith for DOS v1.0\x1b[3;3HJUNK\x1b[24;40HMORE JUNK";
  run.resize(30, 100, reflowed);
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& t) {
    return NotBlankOutside(t).empty() && TitleShows(t) && t.showsAt(24, 1, PROMPT);
  })) << NotBlankOutside(run.screen())
      << "\n"
      << run.screen().dump();
  EXPECT_EQ(run.screen().glyph(3, 3), PATTERN);

  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND));
  EXPECT_TRUE(run.screen().showsAt(23, 1, PROMPT)) << run.screen().dump();
  EXPECT_EQ(NotBlankOutside(run.screen()), "") << "at the end\n" << run.screen().dump();
}

}  // namespace
}  // namespace rs::e2e
