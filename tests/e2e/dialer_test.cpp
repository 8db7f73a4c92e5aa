// The dial as a person meets it: accepting the summary, the status line, the
// bytes at the modem, the wait for a key, the hang-up and the saving; the
// failures of the port; a number too long for the status line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "e2e/dialer_steps.h"
#include "e2e/support/golden.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

// Rows first to last of two screens hold the same cells.
::testing::AssertionResult SameRows(const ScreenImage& expected, int expectedFirst, const ScreenImage& actual,
                                    int actualFirst, int count) {
  for (int i = 0; i < count; ++i) {
    const auto e = static_cast<std::size_t>(expectedFirst + i - 1);
    const auto a = static_cast<std::size_t>(actualFirst + i - 1);
    if (expected.glyphs[e] != actual.glyphs[a] || expected.fg[e] != actual.fg[a] ||
        expected.bg[e] != actual.bg[a])
      return ::testing::AssertionFailure()
             << "row " << actualFirst + i << " is not what row " << expectedFirst + i << " was";
  }
  return ::testing::AssertionSuccess();
}

// The last cells of a row as they were.
::testing::AssertionResult SameCells(const ScreenImage& before, const VirtualTerminal& now, int row,
                                     int firstCol) {
  const auto r = static_cast<std::size_t>(row - 1);
  for (int c = firstCol; c <= 80; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    const ScreenCell cell = now.cell(row, c);
    if (cell.glyph != before.glyphs[r][i] || ColorDigit(cell.fg) != before.fg[r][i] ||
        ColorDigit(cell.bg) != before.bg[r][i])
      return ::testing::AssertionFailure() << "row " << row << " col " << c << " changed";
  }
  return ::testing::AssertionSuccess();
}

// The modem's far end, noting what the terminal showed when the first byte
// reached the modem: the program updates the terminal before it writes to
// the port, so that is all read by then.
class ModemNotingTheScreen final : public Watched {
 public:
  ModemNotingTheScreen(ModemPty& modem, ProgramRun& run) : modem_(modem), run_(run) {}
  int readableFd() const override { return modem_.readableFd(); }
  void onReadable() override {
    const bool first = modem_.received().empty();
    modem_.readAvailable();
    if (first && !modem_.received().empty()) {
      run_.readTerminalNow();
      row25AtFirstByte =
          LastUpdateComplete(run_.output()) ? run_.screen().text(25, 1, 69 + 3) : "(an update half-way)";
    }
  }
  bool settle(int timeoutMs) override { return modem_.settle(timeoutMs); }
  std::string row25AtFirstByte;

 private:
  ModemPty& modem_;
  ProgramRun& run_;
};

// "Dialing ..." is on the screen while the port is opened and the modem
// waited for, before the dial line goes out, not only once the wait for the
// key begins. The terminal's output is held (as XOFF would) when y is
// pressed: the program must then wait to show the status line, and send
// nothing to the modem meanwhile.
TEST(StatusLine, ShowsDialingBeforeAnyByteReachesTheModem) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  ProgramRun run(dir);
  ModemNotingTheScreen noting(modem, run);
  run.watch(noting);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  const UniqueFd terminal(
      ::open(("/proc/" + std::to_string(run.pid()) + "/fd/1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal) << std::strerror(errno);
  ASSERT_EQ(::tcflow(terminal.get(), TCOOFF), 0);
  run.sendKeys("y");
  // Well within the time the program gives a stalled terminal.
  constexpr int HELD_MS = 1000;
  EXPECT_FALSE(run.waitForCondition([&] { return !modem.received().empty(); }, HELD_MS))
      << "the dial line went out before the screen was shown";
  ASSERT_EQ(::tcflow(terminal.get(), TCOON), 0);
  ASSERT_TRUE(run.waitForCondition([&] { return modem.received() == "ATDT123\r"; }));
  EXPECT_EQ(noting.row25AtFirstByte, DialingStatus("123"));
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(0));
}

// Upper and lower case both accept. Only row 25 changes while the modem
// dials: the summary box and the pattern stay, and the banner shows on
// beyond the status text.
class AcceptKey : public ::testing::TestWithParam<const char*> {};

TEST_P(AcceptKey, DialsWaitsForAKeyHangsUpAndSavesTheSameBytes) {
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  const ScreenImage summary = CaptureScreen(run.screen());

  run.sendKeys(GetParam());
  ASSERT_TRUE(WaitForDialWait(run, modem, "\r"));
  const std::string status = DialingStatus("123");
  ASSERT_TRUE(WaitForScreenText(run, 25, 1, status));
  EXPECT_EQ(modem.received(), "ATDT123\r");
  EXPECT_TRUE(CellsInColours(run.screen(), 25, 1, 72, BLACK, CYAN));
  EXPECT_TRUE(SameCells(summary, run.screen(), 25, 73));
  EXPECT_TRUE(SameRows(summary, 1, CaptureScreen(run.screen()), 1, 24));

  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_TRUE(SettingsSaved(dir));
  EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
  EXPECT_TRUE(run.screen().showsAt(25, 1, status));
  EXPECT_TRUE(run.screen().cursorVisible());
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, AcceptKey, ::testing::Values("y", "Y"),
                         [](const auto& info) { return *info.param == 'y' ? "Lower" : "Upper"; });

// A key typed with the y is already there when the wait for a key begins:
// it does not end the wait, and the modem stays on the line until a key
// pressed during the wait. An Esc alone is still an unfinished sequence then.
struct TypedAhead {
  const char* name;
  const char* key;
  friend std::ostream& operator<<(std::ostream& out, const TypedAhead& c) { return out << c.name; }
};

class KeyTypedAhead : public ::testing::TestWithParam<TypedAhead> {};

TEST_P(KeyTypedAhead, DoesNotEndTheDialWait) {
  DialerStart start(JOE_SETTINGS);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  run.sendKeys(std::string("y") + GetParam().key);
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"))
      << "received " << ::testing::PrintToString(modem.received());
  modem.readAvailable();
  EXPECT_EQ(modem.received(), "ATDT123\r");
  EXPECT_TRUE(run.running());
  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTypedAhead,
                         ::testing::Values(TypedAhead{"Letter", "k"}, TypedAhead{"Enter", "\r"},
                                           TypedAhead{"Arrow", "\x1b[A"}, TypedAhead{"LoneEsc", "\x1b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter and an arrow key decline as any key but Y does; each entry pass is
// shown on the summary that follows it, and only the last one is dialled
// (once, on its port) and saved.
TEST(DeclineTwice, ThenYDialsOnceWithTheValuesEnteredLastAndSavesThem) {
  DialerStart start(JOE_SETTINGS, {}, Modems::Both);
  ProgramRun& run = start.run;
  ModemPty& com1 = start.com1;
  ModemPty& com2 = *start.com2;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  run.sendKeys("\r");
  ASSERT_TRUE(WaitForScreenText(run, 10, 10, "\u2554"));
  run.sendKeys("Ann\r5550100\r11");
  ASSERT_TRUE(ShowsSummary(run, "Ann", "5550100", "300", "1"));

  run.sendKeys("\x1b[B");
  ASSERT_TRUE(WaitForScreenText(run, 10, 10, "\u2554"));
  run.sendKeys("Eve\r4 - 5\r42");
  ASSERT_TRUE(ShowsSummary(run, "Eve", "45", "9600", "2"));

  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, com2, "ATDT45\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(com2.received(), "ATDT45\r+++ATH\r");
  EXPECT_EQ(com1.received(), "");
  EXPECT_TRUE(run.screen().showsAt(25, 1, DialingStatus("45")));
  EXPECT_EQ(dir.readFile("transfer.set"), " 9600 \r\n45\r\nEve\r\n 2 \r\n");
  EXPECT_EQ(run.termiosChanges(), "");
}

// Ctrl-Z is typed into a name as a character (its glyph is an arrow). The
// save puts such a name between double quotes, where the reader takes the
// Ctrl-Z as a character too, so the next run reads and shows the same name;
// outside quotes Ctrl-Z still ends the file.
TEST(CtrlZInTheName, IsSavedReadBackByTheNextRunAndShownTheSame) {
  ScratchDir dir;
  dir.writeFile("transfer.set", JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  const std::string saved =
      " 300 \r\n123\r\n\"Jo\x1A"
      "e\"\r\n 1 \r\n";
  {
    ProgramRun run(dir);
    run.watch(modem);
    ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
    run.sendKeys("n");
    ASSERT_TRUE(WaitForScreenText(run, 10, 10, "\u2554"));
    run.sendKeys(
        "Jo\x1A"
        "e\r123\r11");
    ASSERT_TRUE(ShowsSummary(run, "Jo\u2192e", "123", "300", "1"));
    run.sendKeys("y");
    ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
    EXPECT_EQ(dir.readFile("transfer.set"), saved);
  }
  {
    ProgramRun run(dir);
    run.watch(modem);
    ASSERT_TRUE(ShowsSummary(run, "Jo\u2192e", "123", "300", "1")) << run.screen().dump();
    run.sendKeys("y");
    ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r+++ATH\rATDT123\r"));
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
    EXPECT_EQ(dir.readFile("transfer.set"), saved);
  }
}

// A file from elsewhere may end with a Ctrl-Z after its last line, as old
// editors wrote them: it reads as the four lines.
TEST(CtrlZAtTheEnd, AFileEndingWithCtrlZStillReads) {
  DialerStart start(std::string(JOE_SETTINGS) + "\x1A");
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(ShowsSummary(run, "Joe", "123", "2400", "1")) << run.screen().dump();
  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
}

// A port that cannot be opened ends the program with the report, written
// after the status line: each line end on row 25 scrolls rows 1-24, so the
// report is on row 22 and the prompt on row 24. Nothing is saved. With
// standard output in a file the report goes there and nothing waits.
struct PortFailure {
  const char* name;
  const char* settings;
  bool linkCom1;
  const char* text;
  int number;
  bool redirected;
  bool com1IsDirectory = false;  // a path that is no device at all
  friend std::ostream& operator<<(std::ostream& out, const PortFailure& c) { return out << c.name; }
};

class PortFailures : public ::testing::TestWithParam<PortFailure> {};

TEST_P(PortFailures, EndWithTheReportAndTheErrorNumber) {
  const PortFailure& f = GetParam();
  ScratchDir dir;
  WriteOldSettings(dir, f.settings);
  std::optional<ModemPty> modem;
  if (f.linkCom1) modem.emplace(dir.path(), "com1");
  if (f.com1IsDirectory) std::filesystem::create_directory(dir / "com1");
  ProgramOptions o;
  if (f.redirected) o.stdoutFile = dir / "out.txt";
  ProgramRun run(dir, o);
  if (modem) run.watch(*modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("y");

  const std::string report = std::string(f.text) + " in module RSMITH   at address [0-9A-F]{4}:[0-9A-F]{4}";
  if (f.redirected) {
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(f.number));
    const std::string out = dir.readFile("out.txt").value_or("(missing)");
    EXPECT_TRUE(std::regex_match(out, std::regex("\r\n" + report + "\r\n"))) << ::testing::PrintToString(out);
    EXPECT_TRUE(run.screen().showsAt(25, 1, DialingStatus("123")));
  } else {
    ASSERT_TRUE(WaitForScreenText(run, 24, 1, PROMPT)) << run.screen().dump();
    const std::string row22 = run.screen().text(22);
    EXPECT_TRUE(std::regex_match(row22, std::regex(report + " *"))) << "|" << row22 << "|";
    EXPECT_EQ(run.screen().text(23), std::string(80, ' '));
    EXPECT_TRUE(run.screen().showsAt(25, 1, DialingStatus("123")));
    EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(f.number));
  }
  if (modem) {
    EXPECT_EQ(modem->received(), "");
  }
  EXPECT_FALSE(SettingsSaved(dir));
  EXPECT_EQ(dir.readFile("transfer.set"), f.settings);
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortFailures,
    ::testing::Values(
        PortFailure{"PortZero", " 2400 \r\n123\r\nJoe\r\n 0 \r\n", true, "Bad file name", 64, false},
        PortFailure{"NoDevice", JOE_SETTINGS, false, "Device unavailable", 68, false},
        PortFailure{"NoDeviceReportToAFile", JOE_SETTINGS, false, "Device unavailable", 68, true},
        PortFailure{"DirectoryAsDevice", JOE_SETTINGS, false, "Device unavailable", 68, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The status text is 69 characters and the number. Up to 80 it fits row 25;
// longer, it fills row 25, rows 1-24 move up one row, and the rest goes on
// at row 24, column 1, on a row blank in black on cyan.
class LongNumber : public ::testing::TestWithParam<const char*> {};

TEST_P(LongNumber, StatusTextBeyondRow25ScrollsRowsOneTo24) {
  const std::string number = GetParam();
  const std::string settings = " 2400 \r\n" + number + "\r\nJoe\r\n 1 \r\n";
  DialerStart start(settings);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  const ScreenImage summary = CaptureScreen(run.screen());

  run.sendKeys("y");
  const std::string dialLine = "ATDT" + number + "\r";
  ASSERT_TRUE(WaitForDialWait(run, modem, dialLine));
  // Rows 1-24 as they must be: as before the dial, or moved up one row with
  // the rest of the status text on row 24.
  const std::string status = DialingStatus(number);
  const bool scrolls = status.size() > 80;
  const auto shown = [&](const VirtualTerminal& s) {
    if (!s.showsAt(25, 1, status.substr(0, 80)) || !CellsInColours(s, 25, 1, 80, BLACK, CYAN)) return false;
    const ScreenImage now = CaptureScreen(s);
    if (!scrolls) return static_cast<bool>(SameRows(summary, 1, now, 1, 24));
    return SameRows(summary, 2, now, 1, 23) &&
           s.text(24) == status.substr(80) + std::string(160 - status.size(), ' ') &&
           CellsInColours(s, 24, 1, 80, BLACK, CYAN);
  };
  EXPECT_TRUE(WaitForScreen(run, shown)) << run.screen().dump();
  if (number.size() == 30) {
    EXPECT_TRUE(MatchesGolden(run.screen(), "long_number_dial_25x80"));
  }

  ASSERT_TRUE(HangUpWithAKey(run, modem, dialLine));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), dialLine + "+++ATH\r");
  EXPECT_EQ(dir.readFile("transfer.set"), settings);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNumber,
                         ::testing::Values("12345678901", "123456789012", "123456789012345678901234567890"),
                         [](const auto& info) {
                           return std::to_string(std::string(info.param).size()) + "Digits";
                         });

}  // namespace
}  // namespace rs::e2e
