// Runs without any terminal: no controlling terminal, keys from a pipe and
// standard output into a file, as a script or a service would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

// ---- the address in the report -----------------------------------------

struct FailedRun {
  const char* name;
  std::optional<std::string> settings;  // none: no transfer.set
  std::string keys;                     // typed, then the keys end
  int status;
  std::string text;
};

// The report's address, from a run's redirected standard output.
std::string ReportedAddress(const FailedRun& c) {
  ScratchDir dir;
  if (c.settings) dir.writeFile("transfer.set", *c.settings);
  DetachedRun run(dir);
  if (!c.keys.empty()) run.type(c.keys);
  run.closeKeys();
  EXPECT_EQ(run.waitForExit(5000), c.status);
  const std::string out = dir.readFile("stdout").value_or("(missing)");
  std::smatch found;
  const std::regex report("\r\n" + c.text + " in module RSMITH   at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  EXPECT_TRUE(std::regex_match(out, found, report)) << ::testing::PrintToString(out);
  return found.size() == 2 ? found[1].str() : std::string("(none)");
}

// The address names the statement that failed: the load's open, each field
// read, a key read, the dial's open. Two statements failing with one error
// report two addresses, and each statement the same one on every run.
TEST(NoTerminal, EachFailingStatementReportsItsOwnAddressEveryRun) {
  const std::string p = "Input past end of file";
  const std::vector<FailedRun> cases = {
      {"the load's open", std::nullopt, "", 53, "File not found"},
      {"the speed field", "", "", 62, p},
      {"the number field", " 2400 \r\n", "", 62, p},
      {"the name field", " 2400 \r\n123\r\n", "", 62, p},
      {"the port field", " 2400 \r\n123\r\nJoe\r\n", "", 62, p},
      {"the summary's key", " 2400 \r\n123\r\nJoe\r\n 1 \r\n", "", 62, p},
      {"the number dialog", " 2400 \r\n123\r\nJoe\r\n 1 \r\n", "nAnn\n", 62, p},
      {"the dial's open", " 2400 \r\n123\r\nJoe\r\n 3 \r\n", "y", 64, "Bad file name"},
  };
  std::map<std::string, std::string> statementAt;
  for (const FailedRun& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = ReportedAddress(c);
    EXPECT_EQ(ReportedAddress(c), address) << "another run of the same statement";
    const auto [at, added] = statementAt.emplace(address, c.name);
    EXPECT_TRUE(added) << address << " is also the address of " << at->second;
  }

  // The dial's open again, failing in the serial port this time rather than
  // in the file-name rules: the statement's address all the same.
  const std::string noPort =
      ReportedAddress({"the dial's open of a missing COM2", " 2400 \r\n123\r\nJoe\r\n 2 \r\n", "y", 68,
                       "Device unavailable"});
  EXPECT_EQ(statementAt[noPort], "the dial's open");
}

}  // namespace
}  // namespace rs::e2e
