// Another program's UUCP lock file on the modem's port, in /var/lock where
// the program looks: one whose process lives keeps the port, whether it is
// in the text form, in the old binary form, or cannot be read at all. The
// dial ends with "Permission denied" before anything is sent, the lock file
// is left as it was, and standard error names it once the program has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
constexpr char LOCK_DIRECTORY[] = "/var/lock";

// A lock file of another program, removed again at the end of the test.
class ForeignLock {
 public:
  ForeignLock(const std::filesystem::path& device, const std::string& content, mode_t mode)
      : path_(std::filesystem::path(LOCK_DIRECTORY) / ("LCK.." + device.filename().string())) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      // The pseudo-terminal is ours while the test runs, so a lock naming it
      // was left by an earlier run on a terminal of the same number (a killed
      // one, in the fault tests) and holds nothing.
      ::unlink(path_.c_str());
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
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

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

std::string BinaryPid(std::int32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

struct LockCase {
  const char* name;
  std::string content;  // process 1 always lives
  mode_t mode;
  bool asNobody;  // root reads every file: an unreadable one needs another user
};

class ForeignLockOnThePort : public ::testing::TestWithParam<LockCase> {};

TEST_P(ForeignLockOnThePort, KeepsThePortAndIsNamed) {
  const LockCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to put another program's lock file in " << LOCK_DIRECTORY;
  ScratchDir logs;
  const std::filesystem::path errors = logs / "stderr";
  ProgramOptions o;
  o.stderrFile = errors;
  if (c.asNobody) o.asNobody = true;
  std::unique_ptr<ForeignLock> lock;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    lock = std::make_unique<ForeignLock>(std::filesystem::canonical(dir / "com1"), c.content, c.mode);
  });
  if (!lock || !lock->made()) GTEST_SKIP() << "cannot make a lock file in " << LOCK_DIRECTORY;
  ::chmod(logs.path().c_str(), 0777);
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  run.sendKeys("y");
  EXPECT_TRUE(run.waitUntil([](const VirtualTerminal& s) {
    return ScreenShows(s, ReportLine("Permission denied")) && ScreenShows(s, PROMPT);
  })) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(70));
  session.expectTerminalRestored();
  EXPECT_EQ(session.modem().received(), "");

  ::chmod(lock->path().c_str(), 0644);
  EXPECT_EQ(ReadWholeFile(lock->path()), c.content) << "another program's lock was touched";
  const std::string said = ReadWholeFile(errors).value_or("");
  EXPECT_EQ(said.rfind("ringsmith: COM1: the lock file " + lock->path().string(), 0), 0u) << said;
  session.expectSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(LockFiles, ForeignLockOnThePort,
                         ::testing::Values(LockCase{"TextForm", "         1\n", 0644, false},
                                           LockCase{"BinaryForm", BinaryPid(1), 0644, false},
                                           LockCase{"UnreadableToTheUser", "         1\n", 0600, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rs::e2e
