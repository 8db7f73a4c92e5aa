// The settings entry as a person meets it: the name and number dialogs, the
// speed and port menus, keys typed ahead, a line that must be typed again,
// a quoted name that keeps its comma, quotes and a Ctrl-Z that come back
// the next time, and Ctrl-C while a line is typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "e2e/dialer_steps.h"
#include "e2e/support/golden.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

::testing::AssertionResult PatternCells(const VirtualTerminal& s, int firstRow, int lastRow, int firstCol,
                                        int lastCol) {
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = firstCol; c <= lastCol; ++c) {
      const ScreenCell cell = s.cell(r, c);
      if (cell.glyph != PATTERN || cell.fg != MAGENTA || cell.bg != LIGHT_GREY)
        return ::testing::AssertionFailure() << "row " << r << " col " << c << " is not the pattern";
    }
  }
  return ::testing::AssertionSuccess();
}

// Enter in every dialog and menu keeps every value; each dialog is drawn as
// below and painted away again, so the run ends on the very screen of a
// run that accepted at once.
TEST(EnterEverywhere, KeepsTheValuesAndLeavesNoDialogBehind) {
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  // Each wait takes in the whole of what it checks: a screen may reach the
  // terminal in more than one piece.
  run.sendKeys("n");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(12, 12, "User name:" + std::string(27, '_')) &&
           t.showsAt(14, 17, "Press ENTER for Joe") && t.cursorVisible() && t.cursorRow() == 12 &&
           t.cursorCol() == 22;
  })) << s.dump();
  EXPECT_TRUE(CellsInColours(s, 12, 12, 21, YELLOW, BLUE));
  EXPECT_TRUE(CellsInColours(s, 12, 22, 48, WHITE, BLUE));
  EXPECT_TRUE(MatchesGolden(s, "who_are_you_25x80"));

  run.sendKeys("\r");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(12, 12, "Number:" + std::string(30, '_')) && t.showsAt(14, 12, "Press enter for 123") &&
           t.cursorVisible() && t.cursorRow() == 12 && t.cursorCol() == 19;
  })) << s.dump();

  run.sendKeys("\r");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(12, 16, "1.   300") && t.showsAt(15, 16, "4.  9600") &&
           t.showsAt(16, 12, "ENTER for  2400 ") && !t.cursorVisible();
  })) << s.dump();
  EXPECT_TRUE(CellsInColours(s, 12, 16, 23, YELLOW, BLUE));
  EXPECT_TRUE(MatchesGolden(s, "baud_rate_menu_25x80"));

  // The speed menu's rectangle is wider than its box: it paints away rows
  // 10-20 from column 10 to 40.
  run.sendKeys("\r");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(11, 14, "ONE") && t.showsAt(12, 14, "TWO") && PatternCells(t, 14, 20, 10, 40);
  })) << s.dump();

  // Back on the summary, waiting for its answer, with no dialog left.
  run.sendKeys("\r");
  ASSERT_TRUE(WaitForState(run, [&] {
    return WaitsForKeyboard(run.pid()) && LastUpdateComplete(run.output()) && s.showsAt(10, 7, QUESTION) &&
           PatternCells(s, 12, 20, 10, 50);
  })) << s.dump();
  EXPECT_TRUE(ShowsSummary(run, "Joe", "123", "2400", "1"));

  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_TRUE(SettingsSaved(dir));
  EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
  EXPECT_TRUE(MatchesGolden(s, "dialed_end_25x80"));
  EXPECT_EQ(run.termiosChanges(), "");
}

// A whole entry pass and the y typed in one go: the dialogs and menus take
// their answers from the keys typed ahead. Separators leave the number; menu
// keys outside the menu's choices are passed over.
struct EntryPass {
  const char* name;
  const char* keys;  // after the key that declines the summary, before the y
  const char* userName;
  const char* number;
  const char* speed;
  int port;
  const char* saved;
  friend std::ostream& operator<<(std::ostream& out, const EntryPass& c) { return out << c.name; }
};

class TypedAheadEntry : public ::testing::TestWithParam<EntryPass> {};

TEST_P(TypedAheadEntry, AnswersEveryDialogAndIsDialledAndSaved) {
  const EntryPass& p = GetParam();
  DialerStart start(JOE_SETTINGS, {}, Modems::Both);
  ProgramRun& run = start.run;
  ModemPty& com1 = start.com1;
  ModemPty& com2 = *start.com2;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  run.sendKeys(std::string("n") + p.keys + "y");
  ModemPty& used = p.port == 1 ? com1 : com2;
  const std::string dialLine = std::string("ATDT") + p.number + "\r";
  ASSERT_TRUE(WaitForDialWait(run, used, dialLine)) << run.screen().dump();
  EXPECT_TRUE(ShowsSummary(run, p.userName, p.number, p.speed, std::to_string(p.port)));
  EXPECT_TRUE(WaitForScreenText(run, 25, 1, DialingStatus(p.number)));

  ASSERT_TRUE(HangUpWithAKey(run, used, dialLine));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(used.received(), dialLine + "+++ATH\r");
  EXPECT_EQ((p.port == 1 ? com2 : com1).received(), "");
  EXPECT_EQ(dir.readFile("transfer.set"), p.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, TypedAheadEntry,
    ::testing::Values(EntryPass{"NewValuesNumberWithSeparators", "Ann\r(1) 2-3\r22", "Ann", "123", "1200", 2,
                                " 1200 \r\n123\r\nAnn\r\n 2 \r\n"},
                      // Speed: 0, 5-9, letters, Ctrl-C and Up pass, 4 is taken. Port: 3, 0,
                      // a letter and Left pass, Enter keeps port 1.
                      EntryPass{"MenuKeysOutOfRangeIgnored",
                                "Bob\r4 - 5\r"
                                "056789aZ\003\x1b[A4"
                                "30q\x1b[D\r",
                                "Bob", "45", "9600", 1, " 9600 \r\n45\r\nBob\r\n 1 \r\n"},
                      EntryPass{"OnlySeparatorsGiveAnEmptyNumber", "\r--\r\r\r", "Joe", "", "2400", 1,
                                " 2400 \r\n\r\nJoe\r\n 1 \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed while the program starts, before it has taken the terminal
// (still in line mode, where the terminal turns each Enter's CR into a line
// feed), give the same run as the same keys typed at the summary: the same
// dial, the same saved file, the same last screen.
TEST(KeysTypedBeforeTheStart, GiveTheSameRunAsKeysTypedLater) {
  const std::string keys = "nAnn\r(555) 12-34\r22y";
  struct Result {
    std::string received, saved, screen;
  };
  const auto runWith = [&](bool early) -> Result {
    ProgramOptions o;
    if (early) o.typedBeforeStart = keys;
    DialerStart start(JOE_SETTINGS, o, Modems::Both);
    ProgramRun& run = start.run;
    ModemPty& com1 = start.com1;
    ModemPty& com2 = *start.com2;
    if (!early) {
      EXPECT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
      run.sendKeys(keys);
    }
    EXPECT_TRUE(HangUpWithAKey(run, com2, "ATDT5551234\r")) << run.screen().dump();
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
    EXPECT_EQ(run.termiosChanges(), "");
    return {com1.received() + "|" + com2.received(), start.dir.readFile("transfer.set").value_or("none"),
            run.screen().dump()};
  };
  const Result later = runWith(false);
  const Result early = runWith(true);
  EXPECT_EQ(later.received, "|ATDT5551234\r+++ATH\r");
  EXPECT_EQ(later.saved, " 1200 \r\n5551234\r\nAnn\r\n 2 \r\n");
  EXPECT_EQ(early.received, later.received);
  EXPECT_EQ(early.saved, later.saved);
  EXPECT_EQ(early.screen, later.screen);
}

// The next run in dir, on a modem of its own: its summary shows the name
// and number saved before, y dials the number, and the file is saved again
// as it was.
void ExpectTheNextRunReadsItBack(const ScratchDir& dir, const std::string& name, const std::string& number,
                                 const std::string& saved) {
  std::filesystem::remove(dir / "com1");
  ModemPty modem(dir.path(), "com1");
  ProgramRun run(dir);
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  EXPECT_TRUE(ShowsSummary(run, name, number, "2400", "1"));
  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT" + number + "\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT" + number + "\r+++ATH\r");
  EXPECT_EQ(dir.readFile("transfer.set"), saved);
}

// A comma in an unquoted line is refused: "Redo from start" two rows below
// the line, and the line is read again on the row below that. Between
// double quotes the comma is kept; the name is saved quoted so that the next
// run reads it back whole.
TEST(CommaInTheName, RedoFromStartThenQuotedIsKeptSavedAndReadBack) {
  const std::string saved = " 2400 \r\n123\r\n\"Smith, Joe\"\r\n 1 \r\n";
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("n");
  ASSERT_TRUE(WaitForScreenText(run, 14, 17, "Press ENTER for Joe"));

  run.sendKeys("a,b\r");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(14, 1, "Redo from start") && t.cursorVisible();
  }));
  EXPECT_TRUE(s.showsAt(12, 22, "a,b" + std::string(24, '_')));
  EXPECT_TRUE(s.showsAt(13, 1, "\u2593\u2593\u2593\u2593\u2593\u2593\u2593\u2593\u2593\u2551"))
      << "the line ends after the line erase nothing";
  EXPECT_EQ(s.cursorRow(), 15);
  EXPECT_EQ(s.cursorCol(), 1);
  EXPECT_TRUE(MatchesGolden(s, "redo_from_start_25x80"));

  run.sendKeys("\"Smith, Joe\"\r\r\r\ry");
  EXPECT_TRUE(ShowsSummary(run, "Smith, Joe", "123", "2400", "1"));
  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(start.dir.readFile("transfer.set"), saved);
  ExpectTheNextRunReadsItBack(start.dir, "Smith, Joe", "123", saved);
}

// A name with a double quote and a Ctrl-Z (which the editor takes as a
// character, shown as an arrow), and a number typed between quotes with a
// comma and a doubled quote: both need quotes in the file, each quote in
// them doubled, and the next run reads them back whole and dials.
TEST(QuotesInTheTexts, AreSavedDoubledAndTheNextRunReadsThemAndDials) {
  const std::string saved = " 2400 \r\n\"1,\"\"2\"\r\n\"a\"\"b\x1A\"\r\n 1 \r\n";
  const std::string name = "a\"b\u2192";
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("n");
  ASSERT_TRUE(WaitForScreenText(run, 14, 17, "Press ENTER for Joe"));
  run.sendKeys("a\"b\x1A\r\"1,\"\"2\"\r\r\r");
  EXPECT_TRUE(ShowsSummary(run, name, "1,\"2", "2400", "1"));
  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, start.com1, "ATDT1,\"2\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(start.dir.readFile("transfer.set"), saved);
  ExpectTheNextRunReadsItBack(start.dir, name, "1,\"2", saved);
}

// Ctrl-C while a line is typed ends the program: "*Break*" at the cursor in
// the dialog's colours, the prompt on the next row, the break's own exit
// status after a key; nothing dialled, nothing saved. At the summary Ctrl-C
// is only a key that declines.
struct BreakCase {
  const char* name;
  const char* keys;
  int col;  // where the cursor stood on row 12
  friend std::ostream& operator<<(std::ostream& out, const BreakCase& c) { return out << c.name; }
};

class BreakInADialog : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakInADialog, EndsTheProgramWithoutSaving) {
  const BreakCase& b = GetParam();
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  run.sendKeys(b.keys);
  ASSERT_TRUE(WaitForScreen(run, [&](const VirtualTerminal& t) {
    return t.showsAt(12, b.col, "*Break*") && t.showsAt(13, 1, PROMPT) && !t.cursorVisible();
  })) << s.dump();
  EXPECT_TRUE(CellsInColours(s, 12, b.col, b.col + 6, WHITE, BLUE));
  EXPECT_TRUE(CellsInColours(s, 13, 1, 31, WHITE, BLUE));

  // Keys typed with the Ctrl-C are discarded: the prompt waits for another.
  ASSERT_TRUE(WaitForState(run, [&] { return WaitsForKeyboard(run.pid()); }));
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(130));
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.cursorRow(), 14);
  EXPECT_EQ(s.cursorCol(), 1);
  EXPECT_EQ(modem.received(), "");
  EXPECT_FALSE(SettingsSaved(dir));
  EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, BreakInADialog,
                         ::testing::Values(BreakCase{"Name", "nAb\003zz", 24},
                                           BreakCase{"Number", "n\r9\003", 20},
                                           BreakCase{"CtrlCAtTheSummaryDeclines", "\003Ab\003", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs::e2e
