// UUCP lock files on the modem's port, in the lock folder of the test build
// (the test's own directory, where the program runs): another program's
// whose process lives keeps the port, whether it is in the text form, in the
// old binary form, or cannot be read at all; so does a stale one that cannot
// be removed. The dial then ends with "Permission denied" before anything is
// sent, the lock file is left as it was, and standard error names it once
// the program has ended. A folder that takes no lock file at all lets the
// port be used under flock alone, which the trace says and standard error
// does not: it is the system's choice, not the user's to mend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;
// No process ever has this number: above the kernel's highest pid.
constexpr std::int32_t ENDED_PID = INT_MAX - 1;

// A lock file of another program, made by the test (root's when the test
// runs as root) in the test build's lock folder.
class ForeignLock {
 public:
  ForeignLock(const std::filesystem::path& directory, const std::filesystem::path& device,
              const std::string& content, mode_t mode)
      : path_(LockFilePath(directory, device)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    made_ = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    made_ = made_ && ::chmod(path_.c_str(), mode) == 0;
  }
  ~ForeignLock() { ::unlink(path_.c_str()); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }
  // How the program names it: through its lock folder, ".".
  std::string named() const { return "./" + path_.filename().string(); }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

std::string BinaryPid(std::int32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

std::string TextPid(std::int32_t pid) {
  std::string text = std::to_string(pid);
  return std::string(10 - text.size(), ' ') + text + "\n";
}

struct LockCase {
  const char* name;
  std::string content;
  mode_t mode;
  // Root reads every file and may remove any: an unreadable lock, or one
  // that cannot be removed, needs the program to run as another user.
  bool asNobody;
  mode_t folderMode;
  std::string said;  // what standard error says after "the lock file <path>"
};

class ForeignLockOnThePort : public ::testing::TestWithParam<LockCase> {};

TEST_P(ForeignLockOnThePort, KeepsThePortAndIsNamed) {
  const LockCase& c = GetParam();
  if (c.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's lock file";
  ScratchDir logs;
  const std::filesystem::path errors = logs / "stderr";
  ProgramOptions o;
  o.stderrFile = errors;
  if (c.asNobody) o.asNobody = true;
  std::unique_ptr<ForeignLock> lock;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    lock = std::make_unique<ForeignLock>(dir.path(), std::filesystem::canonical(dir / "com1"), c.content,
                                         c.mode);
  });
  ASSERT_TRUE(lock && lock->made()) << "cannot make a lock file in " << session.dir().path();
  ::chmod(logs.path().c_str(), 0777);
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  run.sendKeys("y");
  EXPECT_TRUE(WaitForReportAndPrompt(run, "Permission denied")) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(70));
  session.expectTerminalRestored();
  EXPECT_EQ(session.modem().received(), "") << "something was sent to the modem";

  ::chmod(lock->path().c_str(), 0644);
  EXPECT_EQ(ReadWholeFile(lock->path()), c.content) << "another program's lock was touched";
  EXPECT_EQ(ReadWholeFile(errors), "ringsmith: COM1: the lock file " + lock->named() + c.said + "\n");
  ::chmod(session.dir().path().c_str(), 0700);
  lock.reset();
  session.expectSettingsKept();
}

const std::string RUNNING = " names process 1, which is running";  // process 1 always lives
const std::string ENDED = " names process " + std::to_string(ENDED_PID) +
                          ", which has ended, and cannot be removed (Operation not permitted)";

INSTANTIATE_TEST_SUITE_P(
    LockFiles, ForeignLockOnThePort,
    ::testing::Values(LockCase{"TextForm", TextPid(1), 0644, false, 0700, RUNNING},
                      LockCase{"BinaryForm", BinaryPid(1), 0644, false, 0700, RUNNING},
                      LockCase{"UnreadableToTheUser", TextPid(1), 0600, true, 0777,
                               " cannot be read (Permission denied), so the port counts as in use"},
                      // In a sticky folder anyone may write, as /var/lock is: the program
                      // may put its own lock beside another user's stale one, but may not
                      // remove it.
                      LockCase{"AnotherUsersStaleTextLockInAStickyFolder", TextPid(ENDED_PID), 0644, true,
                               01777, ENDED},
                      LockCase{"AnotherUsersStaleBinaryLockInAStickyFolder", BinaryPid(ENDED_PID), 0644, true,
                               01777, ENDED},
                      LockCase{"AnotherUsersGarbledLockInAStickyFolder", "garbled\n", 0644, true, 01777,
                               " names no process and cannot be removed (Operation not permitted)"}),
    [](const auto& info) { return info.param.name; });

// A lock folder the program may not write takes no lock file (upstream
// systemd's /run/lock is root's alone): the port is used under flock alone
// (and exclusive mode on a real serial device), the trace says so, and no
// line follows the last screen, however the call ends.
enum class CallEnd { HungUp, Terminated, ModemVanished };

class LockFolderTakesNone : public ::testing::TestWithParam<CallEnd> {};

TEST_P(LockFolderTakesNone, ThePortIsUsedUnderFlockAloneWhichOnlyTheTraceSays) {
  ScratchDir logs;
  ::chmod(logs.path().c_str(), 0777);
  const std::filesystem::path errors = logs / "stderr";
  ProgramOptions o;
  o.stderrFile = errors;
  o.args = {"--trace", (logs / "trace").string()};
  o.asNobody = true;  // root writes any folder
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0666), 0);  // rewritten in place
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait()) << run.screen().dump();
  const std::filesystem::path device = std::filesystem::canonical(session.dir() / "com1");
  EXPECT_EQ(LockFileOwner(session.dir().path(), device), 0);
  switch (GetParam()) {
    case CallEnd::HungUp:
      EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(0));
      EXPECT_EQ(session.modem().received(), "ATDT123\r+++ATH\r");
      break;
    case CallEnd::Terminated:
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
      EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(SIGTERM));
      break;
    case CallEnd::ModemVanished:
      session.modem().unplug();
      EXPECT_TRUE(
          run.pressKeyUntil("k", [&] { return ScreenShows(run.screen(), ReportLine("Device I/O error")); }));
      EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(57));
      break;
  }
  session.expectTerminalRestored();
  EXPECT_EQ(ReadWholeFile(errors), "");
  const std::string trace = ReadWholeFile(logs / "trace").value_or("");
  EXPECT_NE(trace.find(" COM1: no lock file could be made in . (Permission denied), so the port was used "
                       "under flock alone\n"),
            std::string::npos)
      << trace;
  ::chmod(session.dir().path().c_str(), 0700);
  if (GetParam() != CallEnd::ModemVanished) {
    EXPECT_EQ(PortHolders(session.dir() / "com1", run.pid()), "");  // an unplugged one cannot be opened
  }
  session.expectSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(LockFiles, LockFolderTakesNone,
                         ::testing::Values(CallEnd::HungUp, CallEnd::Terminated, CallEnd::ModemVanished),
                         [](const auto& info) {
                           switch (info.param) {
                             case CallEnd::HungUp: return "HungUp";
                             case CallEnd::Terminated: return "Terminated";
                             case CallEnd::ModemVanished: return "ModemVanished";
                           }
                           return "";
                         });

}  // namespace
}  // namespace rs::e2e
