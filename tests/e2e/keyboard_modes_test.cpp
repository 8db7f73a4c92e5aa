// The keyboard modes and queries the program sends depend on the terminal:
// xterm's metaSendsEscape (where the terminal says it has it, off) and the
// cursor style only where the type has them,
// the progressive keyboard flags only where the terminal answered for them.
// What was set is undone at any end, a crash included; nothing else is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"

namespace rs::e2e {
namespace {

bool NoCoreFile() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

struct TypeCase {
  const char* term;
  bool xtermModes;  // metaSendsEscape, the cursor style query and shapes
};

class KeyboardModesByType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(KeyboardModesByType, OnlyWhatTheTerminalHasIsSentAndACrashUndoesIt) {
  ProgramOptions o;
  o.term = GetParam().term;
  o.responder = AnswerLikeXterm({.palette = false, .keyboardFlags = 0});
  o.beforeExec = NoCoreFile;
  DialerSession dialer(SETTINGS, o);
  ProgramRun& run = dialer.run();
  ASSERT_TRUE(dialer.reachDialWait());
  ASSERT_EQ(::kill(run.pid(), SIGSEGV), 0);
  EXPECT_EQ(run.waitForExit(3000), ExitStatus::KilledBy(SIGSEGV));
  dialer.expectLeftClean();

  const std::string& out = run.output();
  EXPECT_TRUE(KeyboardFlagsPopped(out));
  EXPECT_TRUE(EndsWithCursorShown(out));
  const bool cursorStyleAsked = out.find("\x1bP$q q\x1b\\") != std::string::npos;
  EXPECT_EQ(cursorStyleAsked, GetParam().xtermModes);
  if (GetParam().xtermModes) {
    // Set because the terminal said it was off; reset with keypad mode.
    ASSERT_NE(out.find("\x1b[?1036h"), std::string::npos);
    const auto reset = out.rfind("\x1b[?1;1036l\x1b>");
    ASSERT_NE(reset, std::string::npos);
    EXPECT_GT(reset, out.rfind("\x1b[?1036h"));
  } else {
    EXPECT_EQ(out.find("1036"), std::string::npos);
    EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9]* q"))) << "a cursor shape";
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeyboardModesByType,
                         ::testing::Values(TypeCase{"xterm-256color", true}, TypeCase{"linux", false}),
                         [](const auto& info) {
                           return std::string(info.param.term) == "linux" ? "Linux" : "Xterm256";
                         });

}  // namespace
}  // namespace rs::e2e
