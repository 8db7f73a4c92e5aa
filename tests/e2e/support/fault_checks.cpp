#include "e2e/support/fault_checks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "e2e/support/scratch_dir.h"

namespace rs::e2e {

std::filesystem::path LockFilePath(const std::filesystem::path& directory,
                                   const std::filesystem::path& device) {
  // A pseudo-terminal's by its path under /dev: LCK..pts_3 for /dev/pts/3.
  const std::string node = device.string();
  if (node.starts_with("/dev/pts/")) return directory / ("LCK..pts_" + device.filename().string());
  // Other devices go by their last component: /dev/ttyS0 gives LCK..ttyS0.
  return directory / ("LCK.." + device.filename().string());
}

pid_t LockFileOwner(const std::filesystem::path& directory, const std::filesystem::path& device) {
  const auto text = ReadWholeFile(LockFilePath(directory, device));
  if (!text) return 0;
  // strtol skips leading blanks, so a padded "      1234\n" reads as 1234. Text without a number
  // gives 0, which counts as no owner, as does a negative number.
  const long pid = std::strtol(text->c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string PortHolders(const std::filesystem::path& path, pid_t program) {
  std::string held;
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the test's controlling terminal.
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::string("cannot open the port: ") + std::strerror(errno) + "\n";
  // LOCK_NB makes a lock held elsewhere show as an error instead of a wait. The checks go on after
  // it, so the result can name several holders.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) held += "flock: " + std::string(std::strerror(errno)) + "\n";
  // As root the open above succeeds even in exclusive mode; the flag says it.
  int exclusive = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) held += "left in exclusive mode\n";

  std::error_code ignored;
  // The lock file is named after the device, so the link com1 is resolved to its /dev/pts node
  // first. A failed resolution gives an empty path instead of an exception.
  const pid_t owner = LockFileOwner(path.parent_path(), std::filesystem::canonical(path, ignored));
  // Signal 0 sends nothing and just tests whether the pid exists. EPERM still means a live
  // process, of another user; ESRCH alone marks a stale file, which is passed over unless it names
  // the program itself.
  if (owner != 0 && (owner == program || ::kill(owner, 0) == 0 || errno != ESRCH))
    held += "a lock file names pid " + std::to_string(owner) + "\n";
  return held;
}

bool EndsWithCursorShown(std::string_view output) {
  const auto shown = output.rfind("\x1b[?25h");
  const auto hidden = output.rfind("\x1b[?25l");
  // Output that never shows the cursor fails, even if it never hid it either.
  return shown != std::string_view::npos && (hidden == std::string_view::npos || hidden < shown);
}

namespace {

// What the session leader of a JobShell reports: the program's pid, then its
// state changes.
struct JobReport {
  enum Kind : int { Started, Stopped, Continued } kind;
  int value;
};

// A report is far smaller than PIPE_BUF, so the write is atomic and the reader never meets half of
// one.
void Report(int fd, JobReport::Kind kind, int value) {
  const JobReport report{kind, value};
  (void)!::write(fd, &report, sizeof report);
}

// Runs in the harness's child, which has made the session and taken the
// terminal: the program goes on in the grandchild, the leader waits for it as
// a shell waits for a foreground job. Async-signal-safe calls only.
bool LeadTheSession(int reportFd) {
  // True comes back in the grandchild alone, and false when the fork fails. The leader does not
  // return from the loop below: it ends by _exit or by a signal.
  const pid_t program = ::fork();
  if (program < 0) return false;
  if (program == 0) {
    ::setpgid(0, 0);
    return true;  // the harness execs the program here
  }
  // Nothing else stays open here: the harness learns that the exec has
  // happened when its error pipe closes.
  if (reportFd > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(reportFd - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0U, 0U);
  ::setpgid(program, program);
  ::tcsetpgrp(0, program);
  // Sent after the terminal has been handed over, so whoever sees the pid can count on the
  // program's group being in the foreground. Both processes call setpgid, so the group exists
  // whichever of them runs first.
  Report(reportFd, JobReport::Started, program);
  for (;;) {
    int status = 0;
    // Without the two flags waitpid would return for the program's end alone, and stops and
    // continues would go unreported.
    const pid_t r = ::waitpid(program, &status, WUNTRACED | WCONTINUED);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ::_exit(127);
    if (WIFSTOPPED(status)) {
      Report(reportFd, JobReport::Stopped, WSTOPSIG(status));
    } else if (WIFCONTINUED(status)) {
      Report(reportFd, JobReport::Continued, 0);
    } else if (WIFSIGNALED(status)) {
      // End as the program ended, so the harness sees its status.
      const int signal = WTERMSIG(status);
      ::signal(signal, SIG_DFL);
      ::kill(::getpid(), signal);
      ::_exit(128 + signal);
    } else {
      ::_exit(WEXITSTATUS(status));
    }
  }
}

}  // namespace

JobShell::JobShell() {
  int fds[2];
  // Non-blocking, so that onReadable() can read until the pipe is empty and then return to the
  // harness.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  reports_.reset(fds[0]);
  // Held open here as well: hook() passes on its number, and while it is open the pipe cannot
  // reach end of file, which poll would report again and again.
  writeEnd_.reset(fds[1]);
}

std::function<bool()> JobShell::hook() {
  // The lambda keeps the bare descriptor number, which stays valid across the fork. This object
  // must therefore still exist when the program is started.
  const int fd = writeEnd_.get();
  return [fd] { return LeadTheSession(fd); };
}

void JobShell::onReadable() {
  JobReport report{};
  // Several reports may have gathered since the last call. A stop and a continue read together
  // leave stopped_ false but still raise continues_.
  while (::read(reports_.get(), &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    switch (report.kind) {
      case JobReport::Started: programPid_ = report.value; break;
      case JobReport::Stopped: stopped_ = true; break;
      case JobReport::Continued:
        stopped_ = false;
        ++continues_;
        break;
    }
  }
}

UnpluggableModem::UnpluggableModem(const std::filesystem::path& directory, std::string_view linkName)
    : pty_(OpenModemLine(directory, linkName)) {}

void UnpluggableModem::unplug() {
  // Takes in what the program has sent so far, because it cannot be read once the master is
  // closed.
  onReadable();
  pty_.master.reset();
  pty_.slave.reset();
}

void UnpluggableModem::onReadable() {
  if (pty_.master) ReadWaiting(pty_.master.get(), received_);
}

bool UnpluggableModem::settle(int timeoutMs) {
  // After unplug() nothing more can arrive, so the modem counts as settled.
  if (!pty_.master) return true;
  onReadable();
  return ReadAllWritten(pty_, received_, timeoutMs);
}

bool ScreenShows(const VirtualTerminal& screen, std::string_view text) {
  // Rows count from 1. The text must lie within one row; a match broken across two rows is not
  // found.
  for (int row = 1; row <= screen.rows(); ++row) {
    if (screen.text(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string ReportLine(std::string_view errorText) {
  // Stops just before the address itself, so the search holds whatever address follows.
  return std::string(errorText) + " in module RSMITH   at address ";
}

bool WaitForReportAndPrompt(ProgramRun& run, std::string_view errorText) {
  const std::string report = ReportLine(errorText);
  return run.waitUntil(
      [&](const VirtualTerminal& s) { return ScreenShows(s, report) && ScreenShows(s, PROMPT); });
}

namespace {

// Runs inside modem_'s initializer, which puts the file in place before the modem link and the
// program.
const ScratchDir& WithSettings(const ScratchDir& dir, std::string_view settings) {
  dir.writeFile("transfer.set", settings);
  return dir;
}

// Hands the options through so that prepare can run inside run_'s initializer: the modem exists by
// then, and the program has not started.
ProgramOptions Prepared(ProgramOptions options, const DialerSession::Prepare& prepare, const ScratchDir& dir,
                        UnpluggableModem& modem) {
  if (prepare) prepare(dir, modem);
  return options;
}

std::set<std::string> Listing(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

DialerSession::DialerSession(std::string_view settings, ProgramOptions options, const Prepare& prepare)
    : settings_(settings),
      modem_(WithSettings(dir_, settings).path(), "com1"),
      run_(dir_, Prepared(std::move(options), prepare, dir_, modem_)) {
  run_.watch(modem_);
}

::testing::AssertionResult DialerSession::reachSummary() {
  if (!run_.waitForText(10, 7, QUESTION)) return ::testing::AssertionFailure() << "no summary";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DialerSession::reachDialWait() {
  if (auto summary = reachSummary(); !summary) return summary;
  run_.sendKeys("y");
  // The whole of what was received is compared, so a stray byte before or after the dial line
  // fails too. The 123 is the number in SETTINGS; other settings need the same number here.
  if (!run_.waitForCondition([&] { return modem_.received() == "ATDT123\r"; }))
    return ::testing::AssertionFailure() << "no dial line; the modem got: " << modem_.received();
  return ::testing::AssertionSuccess();
}

void DialerSession::callAsAnn() {
  ASSERT_TRUE(reachSummary()) << run_.screen().dump();
  // n refuses the summary, the first Enter ends the new alias, and the other three pass the
  // remaining fields unchanged.
  run_.sendKeys("nAnn\r\r\r\r");
  // Awaited before the question, which could otherwise still be the one of the summary just
  // refused.
  ASSERT_TRUE(run_.waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, "User alias:Ann"); }));
  ASSERT_TRUE(run_.waitForText(10, 7, QUESTION));
  run_.sendKeys("y");
  ASSERT_TRUE(run_.waitForCondition([&] { return modem_.received() == "ATDT123\r"; }))
      << run_.screen().dump();
  // "ATDT123\r" is 8 bytes long, so a longer text means that the modem got something after the
  // dial line.
  EXPECT_TRUE(run_.pressKeyUntil("k", [&] { return modem_.received().size() > 8; }));
  EXPECT_EQ(run_.waitForExit(3000), ExitStatus::Exited(0)) << run_.screen().dump();
  expectTerminalRestored();
}

void DialerSession::expectTerminalRestored() {
  EXPECT_EQ(run_.termiosChanges(), "");
  EXPECT_TRUE(EndsWithCursorShown(run_.output())) << "the cursor was left hidden";
  EXPECT_TRUE(run_.screen().cursorVisible());
  EXPECT_TRUE(KeyboardFlagsPopped(run_.output()));
}

void DialerSession::expectSettingsKept() {
  EXPECT_EQ(dir_.readFile("transfer.set"), settings_);
  // Compares the full set of names, so a leftover lock file or temporary file shows up as an extra
  // entry.
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"com1", "transfer.set"}));
}

void DialerSession::expectLeftClean() {
  expectTerminalRestored();
  EXPECT_EQ(PortHolders(dir_ / "com1", run_.pid()), "");
  expectSettingsKept();
}

::testing::AssertionResult KeyboardFlagsPopped(const std::string& output) {
  // The last push and the last pop are compared by position: a push at byte 10 and a pop at 50
  // pass, while another push at 80 without a later pop fails.
  const auto push = output.rfind("\x1b[>");
  if (push == std::string::npos) return ::testing::AssertionSuccess();  // never pushed
  const auto pop = output.rfind("\x1b[<u");
  if (pop == std::string::npos || pop < push)
    return ::testing::AssertionFailure() << "the keyboard flags were left pushed";
  return ::testing::AssertionSuccess();
}

}  // namespace rs::e2e
