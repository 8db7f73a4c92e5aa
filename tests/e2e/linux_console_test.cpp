// The program under TERM=linux, on a terminal that erases as the Linux
// console does (without bold, which is what makes its colours light): the
// cursor rests on cells in their own foreground, which the console draws it
// in; the line editor's modes show in the console's own cursor sizes, and
// the console's default comes back at every end. No other terminal is sent
// those sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int BLUE = 1, LIGHT_GREY = 7;
constexpr int BREAK_STATUS = 130;
constexpr char INSERT[] = "\x1b[2~";
constexpr char UNDERLINE_SIZE[] = "\x1b[?2c";
constexpr char LOWER_HALF_SIZE[] = "\x1b[?4c";
constexpr char DEFAULT_SIZE[] = "\x1b[?0c";

bool NoCoreFile() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

ProgramOptions Console() {
  ProgramOptions o;
  o.term = "linux";
  o.consoleErase = true;
  o.beforeExec = NoCoreFile;
  return o;
}

// The cursor's cell in white (light grey in bold, with eight colours) on
// the given background.
::testing::AssertionResult CursorOnWhite(const VirtualTerminal& s, int bg) {
  const ScreenCell cell = s.cell(s.cursorRow(), s.cursorCol());
  if (cell.fg == LIGHT_GREY && cell.bold && cell.bg == bg) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the cursor's cell (" << s.cursorRow() << "," << s.cursorCol() << ") is " << cell.fg
         << (cell.bold ? " bold" : "") << " on " << cell.bg;
}

bool Sent(const ProgramRun& run, std::string_view bytes, std::size_t from = 0) {
  return run.output().find(bytes, from) != std::string::npos;
}

// Where the cursor is left after the erase of a line and at the end of a
// run, the console would draw it light grey on light grey (or, in the
// dialog, light grey on blue) had those cells been erased in white.
TEST(LinuxConsole, TheCursorRestsOnCellsInTheirOwnForeground) {
  DialerSession dialer(SETTINGS, Console());
  ProgramRun& run = dialer.run();
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(dialer.reachSummary());
  run.sendKeys("n");
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& t) {
    return t.cursorVisible() && t.cursorRow() == 12 && t.cursorCol() == 22;
  })) << s.dump();
  // Esc erases the typed line: its cells become blanks, the cursor goes
  // back to the first of them.
  run.sendKeys("abcdef");
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& t) { return t.cursorCol() == 28; })) << s.dump();
  run.sendKeys("\x1b");
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& t) {
    return t.cursorCol() == 22 && t.glyph(12, 27) == U' ';
  })) << s.dump();
  EXPECT_TRUE(CursorOnWhite(s, BLUE));

  // Enter keeps each value; then the dial, a key, and the normal end.
  run.sendKeys("\r");
  ASSERT_TRUE(run.waitForText(12, 12, "Number:"));
  run.sendKeys("\r");
  ASSERT_TRUE(run.waitForText(12, 16, "1.   300"));
  run.sendKeys("\r");
  ASSERT_TRUE(run.waitForText(12, 14, "TWO"));
  run.sendKeys("\r");
  ASSERT_TRUE(dialer.reachDialWait());
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return dialer.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.cursorRow(), 25);
  EXPECT_EQ(s.cursorCol(), 73);  // on the banner's last blanks
  EXPECT_TRUE(CursorOnWhite(s, LIGHT_GREY));
  dialer.expectLeftClean();
}

enum class End { Break, Terminated, Crashed, StoppedAndBroken };

std::ostream& operator<<(std::ostream& out, End end) {
  switch (end) {
    case End::Break: return out << "Break";
    case End::Terminated: return out << "Terminated";
    case End::Crashed: return out << "Crashed";
    case End::StoppedAndBroken: return out << "StoppedAndBroken";
  }
  return out;
}

class CursorSizes : public ::testing::TestWithParam<End> {};

// Underline for overwrite, the lower half for insert, and the console's
// default after the last of them however the program ends; a stop gives
// the default back until the program is continued.
TEST_P(CursorSizes, InAndOutOfInsertModeAndTheDefaultAtTheEnd) {
  JobShell shell;
  ProgramOptions o = Console();
  if (GetParam() == End::StoppedAndBroken) o.beforeExec = shell.hook();
  DialerSession dialer(SETTINGS, o);
  ProgramRun& run = dialer.run();
  run.watch(shell);
  ASSERT_TRUE(dialer.reachSummary());
  run.sendKeys("n");
  ASSERT_TRUE(run.waitForCondition([&] { return Sent(run, UNDERLINE_SIZE); })) << "no underline";
  EXPECT_FALSE(Sent(run, LOWER_HALF_SIZE));
  run.sendKeys(INSERT);
  ASSERT_TRUE(run.waitForCondition([&] { return Sent(run, LOWER_HALF_SIZE); })) << "no lower half";
  run.sendKeys(INSERT);
  ASSERT_TRUE(
      run.waitForCondition([&] { return Sent(run, UNDERLINE_SIZE, run.output().rfind(LOWER_HALF_SIZE)); }));
  run.sendKeys(INSERT);
  ASSERT_TRUE(run.waitForCondition(
      [&] { return run.output().rfind(LOWER_HALF_SIZE) > run.output().rfind(UNDERLINE_SIZE); }));

  switch (GetParam()) {
    case End::Break:
      run.sendKeys("\x03");
      EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(BREAK_STATUS));
      break;
    case End::Terminated:
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
      EXPECT_EQ(run.waitForExit(), ExitStatus::KilledBy(SIGTERM));
      break;
    case End::Crashed:
      ASSERT_EQ(::kill(run.pid(), SIGSEGV), 0);
      EXPECT_EQ(run.waitForExit(), ExitStatus::KilledBy(SIGSEGV));
      break;
    case End::StoppedAndBroken: {
      ASSERT_TRUE(run.waitForCondition([&] { return shell.programPid() != 0; }));
      ASSERT_EQ(::kill(shell.programPid(), SIGTSTP), 0);
      ASSERT_TRUE(run.waitForCondition([&] { return shell.stopped(); }));
      EXPECT_TRUE(run.waitForCondition([&] {
        return run.output().rfind(DEFAULT_SIZE) != std::string::npos &&
               run.output().rfind(DEFAULT_SIZE) > run.output().rfind(LOWER_HALF_SIZE);
      })) << "the stop kept the lower half";
      const std::size_t mark = run.output().size();
      ASSERT_EQ(::kill(shell.programPid(), SIGCONT), 0);
      EXPECT_TRUE(run.waitForCondition([&] { return Sent(run, LOWER_HALF_SIZE, mark); }))
          << "insert mode's size was not taken back";
      run.sendKeys("\x03");
      EXPECT_TRUE(run.pressKeyUntilExit("k"));
      break;
    }
  }
  const std::string& out = run.output();
  ASSERT_NE(out.rfind(DEFAULT_SIZE), std::string::npos);
  EXPECT_GT(out.rfind(DEFAULT_SIZE), out.rfind(LOWER_HALF_SIZE));
  EXPECT_GT(out.rfind(DEFAULT_SIZE), out.rfind(UNDERLINE_SIZE));
  EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9]* q"))) << "a DECSCUSR shape";
  dialer.expectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Ends, CursorSizes,
                         ::testing::Values(End::Break, End::Terminated, End::Crashed, End::StoppedAndBroken),
                         [](const auto& info) { return (std::ostringstream() << info.param).str(); });

// Elsewhere CSI c is a request for device attributes: xterm's kind get
// their shapes, and never the console's sizes.
TEST(LinuxConsole, OtherTerminalsGetNoCursorSizes) {
  ProgramOptions o;
  o.term = "xterm-256color";
  DialerSession dialer(SETTINGS, o);
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reachSummary());
  run.sendKeys("n");
  ASSERT_TRUE(run.waitForCondition([&] { return Sent(run, "\x1b[4 q"); }));
  run.sendKeys(INSERT);
  ASSERT_TRUE(run.waitForCondition([&] { return Sent(run, "\x1b[2 q"); }));
  run.sendKeys("\x03");
  EXPECT_TRUE(run.pressKeyUntilExit("k"));
  EXPECT_FALSE(std::regex_search(run.output(), std::regex("\x1b\\[\\?[0-9;]*c")));
}

}  // namespace
}  // namespace rs::e2e
