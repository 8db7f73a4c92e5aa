// The trace of the port's locks, step by step: a live lock file of another
// process, or its flock on the device, refuses the port, and what this copy
// had taken is given back; a stale lock file (of an ended process, garbled,
// or naming the program's own process number) is removed under the flock and
// replaced, the private files of ended copies are swept, and each step of
// the release is told at the close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

namespace fs = std::filesystem;

// No process ever has this number: above the kernel's highest pid.
constexpr std::int32_t ENDED_PID = INT_MAX - 1;

std::string TextPid(long pid) {
  std::string text = std::to_string(pid);
  return std::string(10 - text.size(), ' ') + text + "\n";
}

enum class Holder {
  LiveLockFile,   // the lock file of a process that runs (the test's)
  Flock,          // the test holds the device's flock
  EndedLockFile,  // the lock file of an ended process, and an ended copy's private file
  GarbledLockFile,
  OwnPidLockFile,  // made with the program's own pid before it starts
};

struct LockCase {
  const char* name;
  Holder holder;
  bool refused;
  // What the trace says, in order; {lock} is the lock file as the program
  // names it, {test} the test's pid, {program} the program's.
  std::vector<std::string> events;
  friend std::ostream& operator<<(std::ostream& o, const LockCase& c) { return o << c.name; }
};

std::string Filled(std::string text, const std::string& lock, pid_t program) {
  const std::pair<std::string, std::string> fills[] = {
      {"{lock}", lock}, {"{test}", std::to_string(::getpid())}, {"{program}", std::to_string(program)}};
  for (const auto& [from, to] : fills) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

class LockSteps : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockSteps, AreEachTraced) {
  const LockCase& c = GetParam();
  ScratchDir logs;
  ProgramOptions o;
  o.args = {"--trace", (logs / "trace").string()};
  o.stderrFile = logs / "stderr";
  // Filled in once the modem's device is known, before the program starts.
  auto lockPath = std::make_shared<std::string>();
  UniqueFd flockHolder;
  if (c.holder == Holder::OwnPidLockFile) {
    // In the child, just before the exec that keeps its pid: plain calls only.
    o.beforeExec = [lockPath] {
      char text[12] = "          \n";
      for (long pid = ::getpid(), i = 9; pid > 0 && i >= 0; pid /= 10, --i)
        text[i] = static_cast<char>('0' + pid % 10);
      const int fd = ::open(lockPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      const bool written = ::write(fd, text, 11) == 11;
      ::close(fd);
      return written;
    };
  }
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    const fs::path device = fs::canonical(dir / "com1");
    *lockPath = LockFilePath(dir.path(), device).string();
    switch (c.holder) {
      case Holder::LiveLockFile:
        dir.writeFile(fs::path(*lockPath).filename().string(), TextPid(::getpid()));
        break;
      case Holder::Flock:
        flockHolder = UniqueFd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(flockHolder);
        ASSERT_EQ(::flock(flockHolder.get(), LOCK_EX | LOCK_NB), 0);
        break;
      case Holder::EndedLockFile:
        dir.writeFile(fs::path(*lockPath).filename().string(), TextPid(ENDED_PID));
        dir.writeFile("LTMP." + std::to_string(ENDED_PID) + ".a1B2c3", TextPid(ENDED_PID));
        break;
      case Holder::GarbledLockFile:
        dir.writeFile(fs::path(*lockPath).filename().string(), "garbled\n");
        break;
      case Holder::OwnPidLockFile: break;
    }
  });
  ProgramRun& run = session.run();
  const std::string lock = "./" + fs::path(*lockPath).filename().string();
  if (c.refused) {
    ASSERT_TRUE(session.reachSummary());
    run.sendKeys("y");
    EXPECT_TRUE(WaitForReportAndPrompt(run, "Permission denied")) << run.screen().dump();
    EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(70));
    EXPECT_EQ(session.modem().received(), "");
  } else {
    ASSERT_TRUE(session.reachDialWait()) << run.screen().dump();
    EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(0));
    EXPECT_FALSE(session.dir().exists("LTMP." + std::to_string(ENDED_PID) + ".a1B2c3"));
  }
  const std::string trace = ReadWholeFile(logs / "trace").value_or("");
  std::size_t at = 0;
  for (const std::string& pattern : c.events) {
    const std::string event = Filled(pattern, lock, run.pid());
    const auto found = trace.find(event, at);
    EXPECT_NE(found, std::string::npos) << "no '" << event << "' after offset " << at << " in\n" << trace;
    if (found != std::string::npos) at = found + event.size();
  }
}

const std::vector<std::string> RELEASED = {" COM1: the lock file {lock} removed\n", " COM1: flock released\n",
                                           " COM1: device closed\n",
                                           " COM1: DTR and RTS dropped, port released\n"};

const std::string LIVE_LOCK_REFUSAL =
    " COM1: open refused (Device or resource busy): the lock file {lock} names process {test}, which is "
    "running\n";

std::vector<std::string> TakenOver(const std::string& judged, const std::string& swept) {
  std::vector<std::string> events = {
      " COM1: the private lock file ./LTMP.",
      " made\n",
      " COM1: the lock file {lock}" + judged + ": stale\n",
      " COM1: flock taken\n",
      " COM1: the lock file {lock}" + judged + ": stale\n",
      " COM1: the stale lock file {lock} removed under the flock\n",
      " COM1: the private lock file linked into place as {lock}\n",
      " COM1: the private lock file ./LTMP.",
      " removed\n",
      " COM1: lock folder swept of ended copies' private lock files: " + swept + " removed\n",
      " COM1: opened, holding the lock file {lock}, flock"};
  events.insert(events.end(), RELEASED.begin(), RELEASED.end());
  return events;
}

INSTANTIATE_TEST_SUITE_P(
    Trace, LockSteps,
    ::testing::Values(
        LockCase{"RefusedByALiveLockFile",
                 Holder::LiveLockFile,
                 true,
                 {" COM1: opening ./com1\n", " COM1: the private lock file ./LTMP.", " made\n",
                  " COM1: the lock file {lock} names process {test}, which is running\n",
                  " COM1: the private lock file ./LTMP.", " removed\n", LIVE_LOCK_REFUSAL}},
        LockCase{
            "RefusedByAnotherProgramsFlock",
            Holder::Flock,
            true,
            {" COM1: the private lock file linked into place as {lock}\n",
             " COM1: flock refused (Resource temporarily unavailable): another program has the device\n",
             " COM1: the private lock file ./LTMP.", " removed\n", " COM1: the lock file {lock} removed\n",
             " COM1: device closed\n", " COM1: open refused (Resource temporarily unavailable)"}},
        LockCase{"StaleLockOfAnEndedProcess", Holder::EndedLockFile, false,
                 TakenOver(" names process " + std::to_string(ENDED_PID) + ", which has ended", "1")},
        LockCase{"GarbledLock", Holder::GarbledLockFile, false,
                 TakenOver(" names no process (it is empty or garbled)", "0")},
        LockCase{"LockOfThisProcessNumber", Holder::OwnPidLockFile, false,
                 TakenOver(" names this process, {program}, so an earlier one of that number left it", "0")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs::e2e
