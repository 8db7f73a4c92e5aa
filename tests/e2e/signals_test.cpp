// Signals from outside, through the real program: whatever ends it, the
// modem port is free again, the terminal is as the shell left it and the
// settings file is untouched; a stop gives the terminal back until the
// program is continued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
constexpr char QUESTION[] = "Are these correct?(Y/n)";
constexpr char PROMPT[] = "Hit any key to return to system";
constexpr int END_MS = 3000;

enum class Stage {
  Summary,        // the key read of the summary, the port not yet open
  DialWait,       // the port open, the dial line sent, waiting for a key
  ClosingPrompt,  // after an error's report: the shutdown has begun
};

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::Summary: return "AtTheSummary";
    case Stage::DialWait: return "InTheDialWait";
    case Stage::ClosingPrompt: return "AtTheClosingPrompt";
  }
  return "?";
}

bool ScreenShows(const VirtualTerminal& screen, std::string_view text) {
  for (int row = 1; row <= screen.rows(); ++row) {
    if (screen.text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// A dump would not leave a core file among the files the tests list.
bool NoCoreFile() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

ProgramOptions Options() {
  ProgramOptions o;
  // A terminal with the progressive keyboard protocol: its flags must be
  // popped at any end too.
  o.responder = AnswerKeyboardProtocol(0);
  o.beforeExec = NoCoreFile;
  return o;
}

const ScratchDir& WithSettings(const ScratchDir& dir, std::string_view settings) {
  dir.writeFile("transfer.set", settings);
  return dir;
}

// The program with a settings file and a modem on COM1.
class Dialer {
 public:
  explicit Dialer(std::string_view settings = SETTINGS, ProgramOptions options = Options())
      : settings_(settings), modem_(WithSettings(dir_, settings).path(), "com1"), run_(dir_, options) {
    run_.watch(modem_);
  }

  ProgramRun& run() { return run_; }
  const ModemPty& modem() const { return modem_; }

  ::testing::AssertionResult reach(Stage stage) {
    if (!run_.waitForText(10, 7, QUESTION)) return ::testing::AssertionFailure() << "no summary";
    if (stage == Stage::Summary) return ::testing::AssertionSuccess();
    run_.sendKeys("y");
    if (stage == Stage::DialWait) {
      if (!run_.waitForCondition([&] { return modem_.received() == "ATDT123\r"; }))
        return ::testing::AssertionFailure() << "no dial line; the modem got: " << modem_.received();
    } else if (!run_.waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, PROMPT); })) {
      return ::testing::AssertionFailure() << "no closing prompt";
    }
    return ::testing::AssertionSuccess();
  }

  // Everything a user relies on after any end.
  void expectLeftClean() {
    EXPECT_EQ(run_.termiosChanges(), "");
    EXPECT_TRUE(EndsWithCursorShown(run_.output())) << "the cursor was left hidden";
    EXPECT_TRUE(run_.screen().cursorVisible());
    EXPECT_TRUE(KeyboardFlagsPopped(run_.output()));
    EXPECT_EQ(PortHolders(dir_ / "com1", run_.pid()), "");
    EXPECT_EQ(dir_.readFile("transfer.set"), settings_);
    EXPECT_EQ(Listing(), (std::set<std::string>{"com1", "transfer.set"}));
  }

  static ::testing::AssertionResult KeyboardFlagsPopped(const std::string& out) {
    const auto push = out.rfind("\x1b[>");
    const auto pop = out.rfind("\x1b[<u");
    if (push == std::string::npos) return ::testing::AssertionFailure() << "the flags were never pushed";
    if (pop == std::string::npos || pop < push)
      return ::testing::AssertionFailure() << "the keyboard flags were left pushed";
    return ::testing::AssertionSuccess();
  }

  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  ScratchDir dir_;
  std::string settings_;
  ModemPty modem_;
  ProgramRun run_;
};

// Port 0 names no device: "Bad file name" after the dial text, then the
// closing prompt waits for a key.
constexpr char SETTINGS_PORT_0[] = " 2400 \r\n123\r\nJoe\r\n 0 \r\n";

struct EndingCase {
  int signal;
  Stage stage;
};

class EndingSignal : public ::testing::TestWithParam<EndingCase> {};

// Hang-up, terminate, interrupt and quit end the program by that same
// signal wherever it waits. At the closing prompt the shutdown has begun, so
// the signal is a second one: the handler restores at once.
TEST_P(EndingSignal, EndsTheProgramByThatSignalAndLeavesEverythingAsFound) {
  const EndingCase c = GetParam();
  Dialer dialer(c.stage == Stage::ClosingPrompt ? SETTINGS_PORT_0 : SETTINGS);
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reach(c.stage));

  ASSERT_EQ(::kill(run.pid(), c.signal), 0);
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(c.signal));
  dialer.expectLeftClean();
  // The call is not hung up by a program told to end at once: only the
  // dial line may have gone out.
  EXPECT_EQ(dialer.modem().received(), c.stage == Stage::DialWait ? "ATDT123\r" : "");
}

std::vector<EndingCase> EndingCases() {
  std::vector<EndingCase> cases;
  for (Stage stage : {Stage::Summary, Stage::DialWait, Stage::ClosingPrompt}) {
    for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) cases.push_back({signal, stage});
  }
  return cases;
}

std::string SignalName(int signal) {
  std::string name = ::sigabbrev_np(signal);
  return "SIG" + name;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(EndingCases()), [](const auto& info) {
  return SignalName(info.param.signal) + StageName(info.param.stage);
});

// A crash runs the same handler as these signals sent with kill: the port is
// released and the terminal put back before the process dies of it.
class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, InTheDialWaitReleasesThePortAndRestoresTheTerminal) {
  Dialer dialer;
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reach(Stage::DialWait));

  ASSERT_EQ(::kill(run.pid(), GetParam()), 0);
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(GetParam()));
  dialer.expectLeftClean();
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL),
                         [](const auto& info) { return SignalName(info.param); });

// The new output alone paints the whole screen as it stands.
::testing::AssertionResult RepaintsEverything(const VirtualTerminal& screen, std::string_view fresh) {
  VirtualTerminal blank(screen.rows(), screen.cols());
  blank.feed(fresh);
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int col = 1; col <= screen.cols(); ++col) {
      const ScreenCell a = screen.cell(row, col), b = blank.cell(row, col);
      if (a.glyph != b.glyph || a.fg != b.fg || a.bg != b.bg)
        return ::testing::AssertionFailure() << "row " << row << " col " << col << " was not drawn again";
    }
  }
  return ::testing::AssertionSuccess();
}

// kill -TSTP, as a shell's job control sends it: the terminal is the
// shell's while the program is stopped; after SIGCONT the program takes it
// back, draws the screen anew and goes on as if nothing had happened.
TEST(StopSignal, GivesTheTerminalBackWhileStoppedAndRedrawsOnContinue) {
  JobShell shell;
  ProgramOptions o = Options();
  o.beforeExec = shell.hook();
  Dialer dialer(SETTINGS, o);
  ProgramRun& run = dialer.run();
  run.watch(shell);
  ASSERT_TRUE(dialer.reach(Stage::Summary));
  ASSERT_TRUE(run.waitForCondition([&] { return shell.programPid() != 0; }));
  const pid_t program = shell.programPid();

  ASSERT_EQ(::kill(program, SIGTSTP), 0);
  ASSERT_TRUE(run.waitForCondition([&] { return shell.stopped(); })) << "the program did not stop";
  // The restore bytes were written before the stop; the terminal may not
  // have passed them on yet.
  EXPECT_TRUE(run.waitForCondition([&] { return EndsWithCursorShown(run.output()); }));
  EXPECT_TRUE(Dialer::KeyboardFlagsPopped(run.output()));
  EXPECT_EQ(run.termiosChanges(), "");

  const std::size_t mark = run.output().size();
  ASSERT_EQ(::kill(program, SIGCONT), 0);
  ASSERT_TRUE(run.waitForCondition([&] { return shell.continues() == 1; }));
  EXPECT_TRUE(run.waitForCondition([&] {
    return RepaintsEverything(run.screen(), std::string_view(run.output()).substr(mark));
  })) << RepaintsEverything(run.screen(), std::string_view(run.output()).substr(mark));
  EXPECT_TRUE(std::regex_search(run.termiosChanges(), std::regex("c_lflag: lost[^;]* ECHO[ ;]")))
      << "raw mode was not taken back:\n"
      << run.termiosChanges();
  EXPECT_NE(run.output().find("\x1b[>", mark), std::string::npos)
      << "the keyboard flags were not pushed again";

  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return dialer.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return dialer.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(dialer.modem().received(), "ATDT123\r+++ATH\r");
  dialer.expectLeftClean();
}

}  // namespace
}  // namespace rs::e2e
