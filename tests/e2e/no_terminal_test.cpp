// Runs without any terminal: no controlling terminal, keys from a pipe and
// standard output into a file, as a script or a service would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "e2e/support/modem_pty.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

class DetachedRun {
 public:
  // Starts the program in its own session with no terminal at all.
  explicit DetachedRun(const ScratchDir& dir) {
    int keys[2];
    if (::pipe(keys) != 0) throw std::runtime_error("pipe");
    const std::string out = (dir / "stdout").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(keys[0], STDIN_FILENO);
      ::close(keys[0]);
      ::close(keys[1]);  // else the keys would never end
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execl(RINGSMITH_TESTBIN, RINGSMITH_TESTBIN, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~DetachedRun() {
    closeKeys();
    if (pidfd_ >= 0) ::close(pidfd_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(keys_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void closeKeys() {
    if (keys_ >= 0) ::close(keys_);
    keys_ = -1;
  }
  // The exit status, once the program ends within the time.
  std::optional<int> waitForExit(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (deadline.passed()) break;
      pollfd ended{pidfd_, POLLIN, 0};  // readable once the child has ended
      ::poll(&ended, 1, deadline.remainingMs());
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int keys_ = -1;
  std::optional<int> status_;
};

TEST(NoTerminal, AMissingSettingsFileIsReportedToTheFileWithNoPrompt) {
  ScratchDir dir;
  DetachedRun run(dir);
  EXPECT_EQ(run.waitForExit(5000), 53);
  const auto out = dir.readFile("stdout");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rfind("\r\nFile not found in module RSMITH   at address ", 0), 0u) << *out;
  EXPECT_EQ(out->find("Hit any key"), std::string::npos);
  EXPECT_FALSE(dir.exists("transfer.set"));
}

TEST(NoTerminal, AScriptedRunDialsHangsUpOnALaterKeyAndSaves) {
  ScratchDir dir;
  const std::string settings = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
  dir.writeFile("transfer.set", settings);
  ModemPty modem(dir.path(), "com1");
  DetachedRun run(dir);
  run.type("y");
  ASSERT_TRUE(modem.waitForBytes("ATDT123\r", 5000));
  // Only a key that comes after the dial wait began ends it, and the dial
  // line can reach the modem a moment before the wait begins: the key is
  // typed again until the hang-up comes.
  bool hungUp = false;
  for (int tries = 0; tries < 25 && !hungUp; ++tries) {
    run.type("k");
    hungUp = modem.waitForBytes("ATDT123\r+++ATH\r", 200);
  }
  ASSERT_TRUE(hungUp);
  EXPECT_EQ(run.waitForExit(5000), 0);
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(dir.readFile("transfer.set"), settings);
  EXPECT_EQ(dir.readFile("stdout"), "");
}

TEST(NoTerminal, InputThatEndsBeforeAnAnswerIsInputPastEndOfFile) {
  ScratchDir dir;
  const std::string settings = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
  dir.writeFile("transfer.set", settings);
  DetachedRun run(dir);
  run.type("nAnn\n");  // ends in the number dialog
  run.closeKeys();
  EXPECT_EQ(run.waitForExit(5000), 62);
  const auto out = dir.readFile("stdout");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("Input past end of file in module RSMITH"), std::string::npos) << *out;
  EXPECT_EQ(dir.readFile("transfer.set"), settings);
}

}  // namespace
}  // namespace rs::e2e
