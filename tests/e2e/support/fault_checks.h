// What the signal and fault tests look at after the program has ended
// however it ended: the modem port free again, the cursor shown; and the
// stand-ins they need besides the harness: a modem that can be unplugged,
// and a watch that wakes the harness when the program stops or continues.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"
#include "support/other_user.h"

namespace rs::e2e {

// "" when the port behind path (a link to a pty slave, in the directory the
// program ran in) is free: it opens, flock(LOCK_EX | LOCK_NB) takes it, it
// is not left in exclusive mode (which would refuse every later open by
// anyone but root), and no UUCP lock file names it for the program (pid) or
// any live process. Otherwise what still holds it, in words.
std::string PortHolders(const std::filesystem::path& path, pid_t program);
// The test build's lock folder is the program's current directory: the
// test's scratch directory. The lock file of a device node (/dev/pts/N)
// there, and the pid in it (0 for none).
std::filesystem::path LockFilePath(const std::filesystem::path& directory,
                                   const std::filesystem::path& device);
pid_t LockFileOwner(const std::filesystem::path& directory, const std::filesystem::path& device);

// True when the last cursor show (CSI ? 25 h) in the bytes comes after the
// last cursor hide.
bool EndsWithCursorShown(std::string_view output);

// A stand-in for a job-control shell, for stop tests: a program started
// straight in a session of its own leads an orphaned process group, in which
// the kernel discards SIGTSTP. With hook() as ProgramOptions::beforeExec the
// harness's child stays behind as the session leader, and the program runs
// as its child in a foreground process group of its own, as under a shell.
// The leader passes the program's pid and every stop and continue on through
// a pipe, and ends as the program ended.
class JobShell final : public Watched {
 public:
  JobShell();
  std::function<bool()> hook();

  // 0 until the program has started.
  pid_t programPid() const { return programPid_; }
  bool stopped() const { return stopped_; }
  int continues() const { return continues_; }

  int readableFd() const override { return reports_.get(); }
  void onReadable() override;
  bool settle(int) override { return true; }

 private:
  UniqueFd reports_;
  UniqueFd writeEnd_;
  pid_t programPid_ = 0;
  bool stopped_ = false;
  int continues_ = 0;
};

// A modem on a pty, like ModemPty, whose far end can be taken away: unplug()
// closes the master and the test's slave, so the program's own descriptor
// is hung up and every write to it fails.
class UnpluggableModem final : public Watched {
 public:
  UnpluggableModem(const std::filesystem::path& directory, std::string_view linkName);

  const std::string& received() const { return received_; }
  void unplug();

  int readableFd() const override { return pty_.master.get(); }
  void onReadable() override;
  bool settle(int timeoutMs) override;

 private:
  PtyPair pty_;
  std::string received_;
};

// Speed 2400, number 123, name Joe, port 1.
inline constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
inline constexpr char QUESTION[] = "Are these correct?(Y/n)";
inline constexpr char PROMPT[] = "Hit any key to return to system";

// Some row of the screen holds the text.
bool ScreenShows(const VirtualTerminal& screen, std::string_view text);
// The report line of an error: its text and the module, as the report has it.
std::string ReportLine(std::string_view errorText);
// Waits until the screen holds the report of that error and the closing prompt.
bool WaitForReportAndPrompt(ProgramRun& run, std::string_view errorText);

// A run that gets to the dial: transfer.set, a modem on COM1 and the
// program; prepare runs before the program starts (to take the port, change
// permissions). Then the checks that any end of the program must pass.
class DialerSession {
 public:
  using Prepare = std::function<void(const ScratchDir&, UnpluggableModem&)>;
  explicit DialerSession(std::string_view settings = SETTINGS, ProgramOptions options = {},
                         const Prepare& prepare = {});

  ProgramRun& run() { return run_; }
  UnpluggableModem& modem() { return modem_; }
  const ScratchDir& dir() const { return dir_; }

  // The summary's question is shown.
  ::testing::AssertionResult reachSummary();
  // y: the dial line has reached the modem.
  ::testing::AssertionResult reachDialWait();
  // The whole call with a change: at the summary the alias becomes Ann (the
  // rest kept), y dials, a key hangs up, and the run ends with 0 and the
  // terminal restored. Fatal failures: call it in ASSERT_NO_FATAL_FAILURE.
  void callAsAnn();

  // The terminal's modes as they were, the cursor shown, the keyboard
  // flags popped when they were pushed; the port free; transfer.set as it
  // was and no other file left in the directory.
  void expectLeftClean();
  void expectTerminalRestored();
  void expectSettingsKept();

 private:
  ScratchDir dir_;
  std::string settings_;
  UnpluggableModem modem_;
  ProgramRun run_;
};

// Tests of files that another user may or may not write run the program as
// nobody when the tests run as root (ProgramOptions::asNobody).
using rs::testing::AsNobody;
using rs::testing::NOBODY;
using rs::testing::NOGROUP;

// The keyboard protocol flags, when pushed, were popped after the last push.
::testing::AssertionResult KeyboardFlagsPopped(const std::string& output);

}  // namespace rs::e2e
