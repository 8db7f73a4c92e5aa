// Two copies of the program racing for one port with a stale lock file on
// it, made deterministic: one copy is stopped just after it has read the
// lock file, before it acts on what it read, and the other takes its whole
// turn there. Whichever gets the port has its own lock file in place for
// the whole call, and the other ends with "Permission denied", having
// removed nothing of the holder's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/fault_checks.h"
#include "e2e/support/pause_gate.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;
// No process ever has this number: above the kernel's highest pid.
constexpr char STALE_LOCK[] = "2147483646\n";

struct Race {
  ScratchDir logs;
  PauseGate gate{logs / "pause"};
};

ProgramOptions PausedAt(const PauseGate& gate, int pauseAt) {
  ProgramOptions o;
  o.extraEnvironment =
      gate.environment(RINGSMITH_PAUSE_AFTER_LOCK_READ, {"RINGSMITH_PAUSE_AT=" + std::to_string(pauseAt)});
  return o;
}

DialerSession::Prepare WithStaleLock() {
  return [](const ScratchDir& dir, UnpluggableModem&) {
    dir.writeFile(LockFilePath(dir.path(), std::filesystem::canonical(dir / "com1")).filename().string(),
                  STALE_LOCK);
  };
}

// The first copy stops between reading the stale lock and doing anything
// about it; the second meanwhile clears it, puts its own in place and dials.
// The first, going on, must not take the second's lock for the stale one.
TEST(LockRace, ACopyStoppedAfterReadingTheStaleLockLeavesTheHoldersLockAlone) {
  Race race;
  DialerSession session(SETTINGS, PausedAt(race.gate, 1), WithStaleLock());
  ProgramRun& first = session.run();
  first.watch(race.gate);
  const std::filesystem::path device = std::filesystem::canonical(session.dir() / "com1");
  ASSERT_TRUE(session.reachSummary());
  first.sendKeys("y");
  ASSERT_TRUE(first.waitForCondition([&] { return race.gate.paused(); }))
      << "the first copy never read the lock";

  ProgramRun second(session.dir());
  second.watch(session.modem());
  ASSERT_TRUE(second.waitForText(10, 7, QUESTION)) << second.screen().dump();
  second.sendKeys("y");
  ASSERT_TRUE(second.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }))
      << second.screen().dump();
  EXPECT_EQ(LockFileOwner(session.dir().path(), device), second.pid());

  race.gate.release();
  EXPECT_TRUE(WaitForReportAndPrompt(first, "Permission denied")) << first.screen().dump();
  EXPECT_EQ(first.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(70));
  EXPECT_EQ(LockFileOwner(session.dir().path(), device), second.pid()) << "the holder lost its lock file";

  EXPECT_EQ(second.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(session.modem().received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(PortHolders(session.dir() / "com1", second.pid()), "");
  EXPECT_FALSE(session.dir().exists(LockFilePath(session.dir().path(), device).filename().string()));
}

// The first copy stops after reading the stale lock again, now holding the
// device's flock: the second finds the port taken and ends without touching
// the lock; the first then clears it, puts its own in place and dials.
TEST(LockRace, ACopyHoldingTheFlockClearsTheStaleLockAndTheOtherLeavesItAlone) {
  Race race;
  DialerSession session(SETTINGS, PausedAt(race.gate, 2), WithStaleLock());
  ProgramRun& first = session.run();
  first.watch(race.gate);
  const std::filesystem::path device = std::filesystem::canonical(session.dir() / "com1");
  const std::filesystem::path lock = LockFilePath(session.dir().path(), device);
  ASSERT_TRUE(session.reachSummary());
  first.sendKeys("y");
  ASSERT_TRUE(first.waitForCondition([&] { return race.gate.paused(); }))
      << "the first copy never read the lock a second time";

  ProgramRun second(session.dir());
  ASSERT_TRUE(second.waitForText(10, 7, QUESTION)) << second.screen().dump();
  second.sendKeys("y");
  EXPECT_TRUE(WaitForReportAndPrompt(second, "Permission denied")) << second.screen().dump();
  EXPECT_EQ(second.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(70));
  EXPECT_EQ(ReadWholeFile(lock), STALE_LOCK) << "the copy without the port touched the lock";

  race.gate.release();
  ASSERT_TRUE(first.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }))
      << first.screen().dump();
  EXPECT_EQ(LockFileOwner(session.dir().path(), device), first.pid());
  EXPECT_EQ(first.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(session.modem().received(), "ATDT123\r+++ATH\r");
  session.expectLeftClean();
}

}  // namespace
}  // namespace rs::e2e
