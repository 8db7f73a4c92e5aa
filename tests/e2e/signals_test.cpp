// Signals from outside, through the real program: whatever ends it, the
// modem port is free again, the terminal is as the shell left it and the
// settings file is untouched; a stop gives the terminal back until the
// program is continued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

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

// A dump would not leave a core file among the files the tests list.
bool NoCoreFile() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

// The handlers' one-second alarm is the last resort for a program that has
// not acted on a signal to end; blocked, the program must end by the
// signal itself, at once, wherever it waits.
bool NoShutdownAlarm() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  return ::sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0;
}

ProgramOptions Options() {
  ProgramOptions o;
  // A terminal with the progressive keyboard protocol: its flags must be
  // popped at any end too.
  o.responder = AnswerKeyboardProtocol(0);
  o.beforeExec = NoCoreFile;
  return o;
}

::testing::AssertionResult Reach(DialerSession& session, Stage stage) {
  switch (stage) {
    case Stage::Summary: return session.reachSummary();
    case Stage::DialWait: return session.reachDialWait();
    case Stage::ClosingPrompt: break;
  }
  if (auto summary = session.reachSummary(); !summary) return summary;
  session.run().sendKeys("y");
  if (!session.run().waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, PROMPT); }))
    return ::testing::AssertionFailure() << "no closing prompt";
  return ::testing::AssertionSuccess();
}

// Port 0 names no device: "Bad file name" after the dial text, then the
// closing prompt waits for a key.
constexpr char SETTINGS_PORT_0[] = " 2400 \r\n123\r\nJoe\r\n 0 \r\n";

struct EndingCase {
  int signal;
  Stage stage;
};

class EndingSignal : public ::testing::TestWithParam<EndingCase> {};

// Hang-up, terminate, interrupt and quit end the program by that same
// signal wherever it waits, without the alarm that would end it a second
// later. At the closing prompt the shutdown has begun, so the signal is a
// second one: the handler restores at once.
TEST_P(EndingSignal, EndsTheProgramByThatSignalAndLeavesEverythingAsFound) {
  const EndingCase c = GetParam();
  ProgramOptions o = Options();
  o.beforeExec = [] { return NoCoreFile() && NoShutdownAlarm(); };
  DialerSession dialer(c.stage == Stage::ClosingPrompt ? SETTINGS_PORT_0 : SETTINGS, o);
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(Reach(dialer, c.stage));

  ASSERT_EQ(::kill(run.pid(), c.signal), 0);
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(c.signal));
  dialer.expectLeftClean();
  // Only the dial line is sure to have gone out; the line is released by
  // dropping DTR, with or without the hang-up line before it.
  const std::string& sent = dialer.modem().received();
  if (c.stage == Stage::DialWait) {
    EXPECT_TRUE(sent == "ATDT123\r" || sent == "ATDT123\r+++ATH\r") << sent;
  } else {
    EXPECT_EQ(sent, "");
  }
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

// A second signal on the heels of the first, before the program has
// noticed the first or while it ends by it: the handler restores at once,
// and nothing is left undone by the hurry. The kernel hands over two
// signals that are pending together lowest number first, so which of them
// the parent sees is not the program's to choose.
TEST(SecondSignal, EndsTheProgramAtOnceAndEverythingIsLeftAsFound) {
  DialerSession dialer(SETTINGS, Options());
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reachDialWait());

  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  ::kill(run.pid(), SIGHUP);  // the program may already have gone
  const auto status = run.waitForExit(END_MS);
  EXPECT_TRUE(status == ExitStatus::KilledBy(SIGTERM) || status == ExitStatus::KilledBy(SIGHUP))
      << ::testing::PrintToString(status);
  dialer.expectLeftClean();
}

// A crash runs the same handler as these signals sent with kill: the port is
// released and the terminal put back before the process dies of it.
class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, InTheDialWaitReleasesThePortAndRestoresTheTerminal) {
  DialerSession dialer(SETTINGS, Options());
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reachDialWait());

  ASSERT_EQ(::kill(run.pid(), GetParam()), 0);
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(GetParam()));
  dialer.expectLeftClean();
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL),
                         [](const auto& info) { return SignalName(info.param); });

// The terminal is raw before the program has heard from it: a crash, or a
// stop, while it waits for the answers to its queries puts the modes back
// too. (A terminal that answers nothing keeps it waiting there for a while.)
class SignalAtStart : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtStart, WhileTheTerminalsAnswersAreAwaitedRestoresTheModes) {
  JobShell shell;
  ProgramOptions o = Options();
  o.responder = nullptr;
  o.beforeExec = [hook = shell.hook()] { return NoCoreFile() && hook(); };
  ScratchDir dir;
  ProgramRun run(dir, o);
  run.watch(shell);
  ASSERT_TRUE(run.waitForCondition(
      [&] { return shell.programPid() != 0 && run.output().find("\x1b[c") != std::string::npos; }));

  ASSERT_EQ(::kill(shell.programPid(), GetParam()), 0);
  if (GetParam() == SIGTSTP) {
    ASSERT_TRUE(run.waitForCondition([&] { return shell.stopped(); }));
    EXPECT_EQ(run.termiosChanges(), "");
    ASSERT_EQ(::kill(shell.programPid(), SIGCONT), 0);
    // Raw mode comes back just before the bytes that set the keyboard
    // modes up again, whose arrival ends the wait.
    EXPECT_TRUE(run.waitForCondition([&] {
      return shell.continues() == 1 &&
             std::regex_search(run.termiosChanges(), std::regex("c_lflag: lost[^;]* ECHO[ ;]"));
    })) << run.termiosChanges();
    ASSERT_EQ(::kill(shell.programPid(), SIGTERM), 0);
    EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(SIGTERM));
  } else {
    EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(GetParam()));
  }
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtStart, ::testing::Values(SIGSEGV, SIGTSTP),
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
  DialerSession dialer(SETTINGS, o);
  ProgramRun& run = dialer.run();
  run.watch(shell);
  ASSERT_TRUE(dialer.reachSummary());
  ASSERT_TRUE(run.waitForCondition([&] { return shell.programPid() != 0; }));
  const pid_t program = shell.programPid();

  ASSERT_EQ(::kill(program, SIGTSTP), 0);
  ASSERT_TRUE(run.waitForCondition([&] { return shell.stopped(); })) << "the program did not stop";
  // The restore bytes were written before the stop; the terminal may not
  // have passed them on yet.
  EXPECT_TRUE(run.waitForCondition(
      [&] { return EndsWithCursorShown(run.output()) && KeyboardFlagsPopped(run.output()); }));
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
