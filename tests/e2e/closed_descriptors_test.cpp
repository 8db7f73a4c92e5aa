// Started with standard input, output or error closed, as a service manager
// or a careless script may start it: nothing the program opens may take
// their numbers. A closed standard input is the end of keyboard input; a
// closed output or error changes nothing the person at the terminal sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/dialer_steps.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 5000;

ProgramOptions Closing(bool in, bool out, bool err) {
  ProgramOptions o;
  o.beforeExec = [in, out, err] {
    if (in) ::close(STDIN_FILENO);
    if (out) ::close(STDOUT_FILENO);
    if (err) ::close(STDERR_FILENO);
    return true;
  };
  return o;
}

// Without input the summary's question meets the end of it, as it does
// with </dev/null: 62 at once, not a wait for ever on the program's own
// wake-ups. Nothing reaches the modem.
struct InputCase {
  const char* name;
  bool out;
  bool err;
};

class StandardInputClosed : public ::testing::TestWithParam<InputCase> {};

TEST_P(StandardInputClosed, EndsWithInputPastEndAndSendsNothing) {
  DialerStart start(JOE_SETTINGS, Closing(true, GetParam().out, GetParam().err));
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(62));
  if (!GetParam().out) {
    EXPECT_TRUE(run.screen().dump().find("Input past end of file in module RSMITH") != std::string::npos)
        << run.screen().dump();
  }
  EXPECT_EQ(run.termiosChanges(), "");
  EXPECT_EQ(modem.received(), "");
  EXPECT_FALSE(SettingsSaved(dir));
}

INSTANTIATE_TEST_SUITE_P(ClosedDescriptors, StandardInputClosed,
                         ::testing::Values(InputCase{"InputOnly", false, false},
                                           InputCase{"AllThree", true, true}),
                         [](const auto& info) { return info.param.name; });

// With output or error closed the whole run goes as usual on the terminal.
struct OutputCase {
  const char* name;
  bool out;
  bool err;
};

class StandardOutputClosed : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutputClosed, TheRunDialsAndSavesAsUsual) {
  DialerStart start(JOE_SETTINGS, Closing(false, GetParam().out, GetParam().err));
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  const ScratchDir& dir = start.dir;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << run.screen().dump();
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return modem.received() == "ATDT123\r"; }));
  ASSERT_TRUE(WaitForScreenText(run, 25, 1, DialingStatus("123")));
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(run.termiosChanges(), "");
  EXPECT_TRUE(SettingsSaved(dir));
  EXPECT_EQ(dir.readFile("transfer.set"), JOE_SETTINGS);
}

INSTANTIATE_TEST_SUITE_P(ClosedDescriptors, StandardOutputClosed,
                         ::testing::Values(OutputCase{"Output", true, false},
                                           OutputCase{"Error", false, true}, OutputCase{"Both", true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rs::e2e
