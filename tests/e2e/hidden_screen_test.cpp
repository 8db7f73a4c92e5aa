// Keys act only on what the user sees. A window too small for the screen
// shows only the notice of its size: nothing typed then answers the hidden
// summary, dials or changes a setting; Ctrl-C ends the program. The wait
// after dialling is the one exception, and its key, like every key typed
// after it, is left for whatever reads the terminal next.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/dialer_steps.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int BREAK_STATUS = 130;
constexpr char NOTICE[] = "ringsmith needs a terminal of 80x25 (or 80x24); this one is ";

// The rows joined by a blank, as the notice's words were wrapped.
std::string Words(const VirtualTerminal& s) {
  std::string all;
  for (int row = 1; row <= s.rows(); ++row) {
    std::string line = s.text(row);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    if (!all.empty()) all += ' ';
    all += line;
  }
  return all;
}

bool NoticeSays(ProgramRun& run, std::string_view words) {
  return WaitForScreen(run, [&](const VirtualTerminal& s) {
    const std::string shown = Words(s);
    return shown.find(NOTICE) != std::string::npos && shown.find(words) != std::string::npos;
  });
}

std::size_t Bells(const ProgramRun& run) {
  return std::count(run.output().begin(), run.output().end(), '\a');
}

bool WaitsForAKey(ProgramRun& run) {
  return WaitForState(run, [&] { return WaitsForKeyboard(run.pid()); });
}

// Everything typed has been read by the program, and it waits again.
bool TookEverythingTyped(ProgramRun& run) {
  return WaitForState(run, [&] { return run.unreadInput() == 0 && WaitsForKeyboard(run.pid()); });
}

struct SmallWindowRun {
  explicit SmallWindowRun(ProgramOptions options = {}) : modem(dir.path(), "com1") {
    WriteOldSettings(dir, JOE_SETTINGS);
    options.rows = 20;
    options.cols = 71;
    run = std::make_unique<ProgramRun>(dir, options);
    run->watch(modem);
  }
  void expectNothingDone() const {
    EXPECT_EQ(modem.received(), "");
    EXPECT_FALSE(SettingsSaved(dir));
    EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
  }
  ScratchDir dir;
  ModemPty modem;
  std::unique_ptr<ProgramRun> run;
};

// kitty's first window, 71x20: y and Space there used to dial the stored
// number from a summary nobody saw.
TEST(SmallWindow, KeysTypedAtTheNoticePlaceNoCallUntilTheScreenIsBack) {
  SmallWindowRun w;
  ProgramRun& run = *w.run;
  ASSERT_TRUE(NoticeSays(run, "71x20. Until then keys are ignored; Ctrl-C quits.")) << run.screen().dump();
  ASSERT_TRUE(WaitsForAKey(run));
  const std::size_t bellsBefore = Bells(run);
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return Bells(run) >= bellsBefore + 1; }));
  run.sendKeys(" ");
  ASSERT_TRUE(run.waitForCondition([&] { return Bells(run) >= bellsBefore + 2; }));
  // An arrow and a name's worth of letters, as a user trying to get
  // somewhere types them.
  run.sendKeys("\x1b[Bn\rJoe\r");
  ASSERT_TRUE(TookEverythingTyped(run));
  ASSERT_TRUE(run.waitForCondition([&] { return Bells(run) >= bellsBefore + 3; }));
  EXPECT_TRUE(run.running());
  w.expectNothingDone();

  // The window made large enough: the summary, which only now takes keys.
  run.resize(25, 80);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << run.screen().dump();
  EXPECT_TRUE(ShowsSummary(run, "Joe", "123", "2400", "1"));
  ASSERT_TRUE(WaitsForAKey(run));
  EXPECT_EQ(w.modem.received(), "") << "a key typed at the notice was taken";
  run.sendKeys("y");
  ASSERT_TRUE(HangUpWithAKey(run, w.modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(w.modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(run.termiosChanges(), "");
}

// Ctrl-C (and Ctrl-Break, its stand-in where the terminal cannot tell it)
// ends the program at once, as "*Break*" does: no closing prompt to answer
// on a screen that cannot be seen, nothing saved, the terminal restored.
TEST(SmallWindow, CtrlCAtTheNoticeEndsTheProgramWithTheBreakStatus) {
  for (const bool afterAResize : {false, true}) {
    SmallWindowRun w;
    ProgramRun& run = *w.run;
    if (afterAResize) {
      // The screen was seen, then hidden by a smaller window.
      run.resize(25, 80);
      ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << run.screen().dump();
      run.resize(23, 80);
      ASSERT_TRUE(NoticeSays(run, "80x23. Until then keys are ignored; Ctrl-C quits."))
          << run.screen().dump();
    } else {
      ASSERT_TRUE(NoticeSays(run, "Ctrl-C quits.")) << run.screen().dump();
    }
    ASSERT_TRUE(WaitsForAKey(run));
    run.sendKeys("\x03");
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(BREAK_STATUS)) << "after a resize: " << afterAResize;
    w.expectNothingDone();
    EXPECT_EQ(run.termiosChanges(), "");
    // What stays on the terminal speaks of keys no more.
    const std::string shown = Words(run.screen());
    EXPECT_NE(shown.find(NOTICE), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Ctrl-C"), std::string::npos) << shown;
  }
}

// A key still hangs up while the notice hides the dial wait: a call must
// always be possible to end.
TEST(SmallWindow, AKeyAtTheNoticeOfTheDialWaitHangsUp) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  ProgramRun run(dir);
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("y");
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"));
  run.resize(20, 71);
  ASSERT_TRUE(NoticeSays(run, "71x20. Any key hangs up.")) << run.screen().dump();
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"));
  run.sendKeys("k");
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_TRUE(SettingsSaved(dir));
}

// A terminal that keeps the keyboard protocol's flags on a stack, as kitty
// does, and types each key in the form the flags on top ask for when it is
// typed: all keys as escape codes with their text under flag 8, and the
// release with the press, in one write, when the flags asked for event
// types. Sent later, the release could reach a program that has given the
// keyboard back meanwhile, in a form kitty would by then no longer send:
// whether it did would depend on how fast each side ran.
class KittyStandIn {
 public:
  QueryResponder responder() { return AnswerLikeKitty(stack_); }
  // Its answers come back this long after the query (a slow link).
  std::function<int()> answerDelay() {
    return [delay = delay_] { return *delay; };
  }
  void answerAfter(int ms) { *delay_ = ms; }
  int flags() const { return stack_->empty() ? 0 : stack_->back(); }
  void type(ProgramRun& run, char key) {
    const int f = flags();
    if ((f & 8) == 0) {
      run.sendKeys(std::string(1, key));
      return;
    }
    run.sendKeys((f & 2) != 0 ? Form(key) + "\x1b[" + Code(key) + ";1:3u" : Form(key));
  }
  // Keys pressed in one burst, each in the form of the flags in force.
  void typeBurst(ProgramRun& run, std::string_view keys) {
    std::string bytes;
    for (char key : keys) bytes += (flags() & 8) == 0 ? std::string(1, key) : Form(key);
    run.sendKeys(bytes);
  }

 private:
  static std::string Code(char key) { return std::to_string(static_cast<unsigned char>(key)); }
  static std::string Form(char key) { return "\x1b[" + Code(key) + ";1;" + Code(key) + "u"; }
  std::shared_ptr<std::vector<int>> stack_ = std::make_shared<std::vector<int>>();
  std::shared_ptr<int> delay_ = std::make_shared<int>(0);
};

// The program's process, run by the shell that is the harness's child.
pid_t ChildOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so from its end.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    std::istringstream rest(line.substr(close + 1));
    if (rest >> state >> ppid && ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// The program, then a reader on the same terminal, as a shell's prompt
// reads it: raw, taking what is there and what comes until a second and a
// half of silence (generous: the harness types while it may be slowed).
ProgramOptions ProgramThenReader(QueryResponder responder, std::function<int()> answerDelayMs = {}) {
  ProgramOptions o;
  o.answerDelayMs = std::move(answerDelayMs);
  o.program = "/bin/sh";
  o.args = {"-c", std::string("'") + RINGSMITH_TESTBIN +
                      "'; s=$?; stty raw -echo min 0 time 15; r=$(cat); stty sane; "
                      "printf '\\nstatus %d reader got [%s]\\n' \"$s\" \"$r\""};
  o.responder = std::move(responder);
  return o;
}

struct ReaderCase {
  const char* name;
  bool kitty;
  int gapMs;  // between the keys typed after the one that ends the wait; -1: none typed
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class KeysForTheShell : public ::testing::TestWithParam<ReaderCase> {};

// The key that ends the dial wait is not read by the program: a reader
// started after it on the same terminal gets it, and the keys typed while
// the program hangs up, saves and ends, all in the ordinary form. In
// kitty the keyboard was given back before the wait.
TEST_P(KeysForTheShell, TheKeyThatEndsTheDialWaitAndThoseAfterItReachTheNextReader) {
  const ReaderCase c = GetParam();
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  KittyStandIn kitty;
  ProgramRun run(dir, ProgramThenReader(c.kitty ? kitty.responder() : AnswerDeviceAttributes));
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << run.screen().dump();
  if (c.kitty) {
    ASSERT_NE(kitty.flags(), 0) << "the flags were not pushed";
  }
  kitty.type(run, 'y');
  pid_t program = -1;
  ASSERT_TRUE(WaitForState(run, [&] {
    program = ChildOf(run.pid());
    return program > 0 && modem.received() == "ATDT123\r" && WaitsForKeyboard(program);
  }));
  EXPECT_EQ(kitty.flags(), 0) << "the keyboard was not given back before the wait";
  kitty.type(run, 'q');
  const std::string later = c.gapMs < 0 ? "" : "abcdefgh";
  for (char key : later) {
    run.waitForCondition([] { return false; }, c.gapMs);
    kitty.type(run, key);
  }
  ASSERT_EQ(run.waitForExit(5000), ExitStatus::Exited(0));
  run.flushScheduledKeys();
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_TRUE(SettingsSaved(dir));
  EXPECT_NE(run.output().find("status 0 reader got [q" + later + "]"), std::string::npos)
      << run.output().substr(run.output().size() - std::min<std::size_t>(run.output().size(), 200));
  EXPECT_EQ(kitty.flags(), 0);
}

INSTANTIATE_TEST_SUITE_P(DialWait, KeysForTheShell,
                         ::testing::Values(ReaderCase{"Xterm", false, -1},
                                           ReaderCase{"XtermTwentyMsGaps", false, 20},
                                           ReaderCase{"Kitty", true, -1},
                                           ReaderCase{"KittyTwentyMsGaps", true, 20},
                                           ReaderCase{"KittyOneMsGaps", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string ReaderGot(int status, std::string_view keys) {
  return "status " + std::to_string(status) + " reader got [" + std::string(keys) + "]";
}

std::string OutputEnd(const ProgramRun& run) {
  return run.output().substr(run.output().size() - std::min<std::size_t>(run.output().size(), 200));
}

class SlowLink : public ::testing::TestWithParam<int> {};

// Over a link whose round trip grows during the call, the terminal's answer
// to the query after the pop comes long after the wait began: it is no key
// and does not hang up. The key pressed afterwards does, and reaches the
// next reader.
TEST_P(SlowLink, TheAnswerAfterThePopDoesNotHangUp) {
  const int fenceMs = GetParam();
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  KittyStandIn kitty;
  kitty.answerAfter(80);
  ProgramRun run(dir, ProgramThenReader(kitty.responder(), kitty.answerDelay()));
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << run.screen().dump();
  ASSERT_TRUE(WaitForState(run, [&] { return kitty.flags() != 0; })) << "the flags were not pushed";
  kitty.answerAfter(fenceMs);
  kitty.type(run, 'y');
  pid_t program = -1;
  ASSERT_TRUE(WaitForState(
      run,
      [&] {
        program = ChildOf(run.pid());
        return program > 0 && modem.received() == "ATDT123\r" && WaitsForKeyboard(program);
      },
      fenceMs + 3000));
  // Long enough for an answer, had it been taken for a key, to hang up.
  run.waitForCondition([&] { return modem.received() != "ATDT123\r"; }, 500);
  EXPECT_EQ(modem.received(), "ATDT123\r") << "the answer hung up";
  ASSERT_TRUE(run.running());
  EXPECT_EQ(kitty.flags(), 0);
  kitty.type(run, 'q');
  ASSERT_EQ(run.waitForExit(5000), ExitStatus::Exited(0));
  run.flushScheduledKeys();
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_NE(run.output().find(ReaderGot(0, "q")), std::string::npos) << OutputEnd(run);
}

INSTANTIATE_TEST_SUITE_P(DialWait, SlowLink, ::testing::Values(600, 2000),
                         [](const auto& info) { return "AnswerAfter" + std::to_string(info.param) + "Ms"; });

class ClosingPromptKeys : public ::testing::TestWithParam<int> {};

// The closing prompt gives the keyboard back before it waits, as the dial
// wait does: its key and eight more pressed in one burst come in the
// ordinary form, the program takes the first, and the eight reach the next
// reader, in every terminal alike.
TEST_P(ClosingPromptKeys, KeysAfterThePromptsKeyReachTheNextReader) {
  const int fenceMs = GetParam();
  ScratchDir dir;  // no settings file: File not found, and the prompt
  KittyStandIn kitty;
  kitty.answerAfter(fenceMs < 0 ? 0 : 80);
  ProgramRun run(
      dir, ProgramThenReader(fenceMs < 0 ? AnswerDeviceAttributes : kitty.responder(), kitty.answerDelay()));
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& s) {
    return Words(s).find(PROMPT) != std::string::npos;
  })) << run.screen().dump();
  if (fenceMs >= 0) kitty.answerAfter(fenceMs);
  pid_t program = -1;
  ASSERT_TRUE(WaitForState(
      run,
      [&] {
        program = ChildOf(run.pid());
        return program > 0 && WaitsForKeyboard(program);
      },
      std::max(fenceMs, 0) + 3000));
  EXPECT_EQ(kitty.flags(), 0) << "the keyboard was not given back before the prompt waited";
  kitty.typeBurst(run, "qabcdefgh");
  ASSERT_EQ(run.waitForExit(5000), ExitStatus::Exited(0));  // the shell's; the program's is below
  run.flushScheduledKeys();
  EXPECT_NE(run.output().find(ReaderGot(53, "abcdefgh")), std::string::npos) << OutputEnd(run);
}

INSTANTIATE_TEST_SUITE_P(AfterAnError, ClosingPromptKeys, ::testing::Values(-1, 0, 600),
                         [](const auto& info) {
                           if (info.param < 0) return std::string("Xterm");
                           return "KittyAnswerAfter" + std::to_string(info.param) + "Ms";
                         });

}  // namespace
}  // namespace rs::e2e
