// A run under a small limit of open files (ulimit -n): the whole run works
// wherever the two descriptors it needs beyond the standard ones are there
// (the settings file, held from the load to the save, and the port beside
// it), from five files on (the wake-up pipe gives way where it would take
// the last ones). Where they are not, the program ends with "Too many
// files" (67) before the title, having touched neither the settings nor
// the port.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"
#include "support/sanitized.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

// A build with the sanitizers runs their runtime in the program, which
// needs descriptors of its own (a pipe to probe memory with, for one) and
// fails without them.
using rs::testing::SANITIZED;

class DescriptorLimit : public ::testing::TestWithParam<int> {};

TEST_P(DescriptorLimit, TheRunDialsAndSavesAsWithoutALimit) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  const rlim_t limit = static_cast<rlim_t>(GetParam());
  ProgramOptions o;
  o.beforeExec = [limit] {
    const rlimit files{limit, limit};
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
  };
  DialerSession session(SETTINGS, o);
  ASSERT_NO_FATAL_FAILURE(session.callAsAnn());
  EXPECT_EQ(session.dir().readFile("transfer.set"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit, ::testing::Values(5, 6, 7, 8, 9),
                         [](const auto& info) { return std::to_string(info.param) + "Files"; });

// Standard output redirected, the terminal takes a descriptor of its own:
// with five files one is left, and the run needs two.
TEST(DescriptorLimit, TooFewForTheRunEndBeforeTheTitle) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  ScratchDir logs;
  const std::filesystem::path out = logs / "stdout";
  ProgramOptions o;
  o.stdoutFile = out;
  o.beforeExec = [] {
    const rlimit files{5, 5};
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
  };
  DialerSession session(SETTINGS, o);
  ProgramRun& run = session.run();
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(67));
  EXPECT_EQ(ReadWholeFile(out).value_or("").rfind("\r\n" + ReportLine("Too many files"), 0), 0u);
  EXPECT_FALSE(ScreenShows(run.screen(), "Ringsmith")) << run.screen().dump();
  EXPECT_EQ(session.modem().received(), "");
  session.expectTerminalRestored();
  session.expectSettingsKept();
}

}  // namespace
}  // namespace rs::e2e
