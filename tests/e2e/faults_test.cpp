// Faults of the devices around the program, made real where they can be:
// the terminal closed under it, the modem unplugged, the port in another
// program's hands, a disk that takes no more, a directory or file it may not
// write. Each ends with its report (or its signal), the terminal as the
// shell left it, the port free and the settings file whole.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/virtual_terminal.h"
#include "platform/signals.h"
#include "runtime/errors.h"
#include "runtime/fake_serial_device.h"
#include "runtime/files.h"
#include "runtime/program_end.h"
#include "runtime/serial_port.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

bool ShowsReport(ProgramRun& run, std::string_view errorText) {
  return run.waitUntil([&](const VirtualTerminal& s) { return ScreenShows(s, ReportLine(errorText)); });
}

// The report, then the closing prompt; a key there ends the program with
// the error's number.
void ExpectReportAndEnd(DialerSession& session, std::string_view errorText, int number) {
  ProgramRun& run = session.run();
  EXPECT_TRUE(ShowsReport(run, errorText)) << run.screen().dump();
  EXPECT_TRUE(run.waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, PROMPT); }));
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(number));
}

// Closing the terminal window: the kernel hangs the terminal up and sends
// SIGHUP. The program must end by it at once, whatever it waited for,
// without spinning on a terminal that reads as ended.
class TerminalClosed : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalClosed, EndsTheProgramBySighupAndReleasesThePort) {
  const bool dialing = GetParam();
  DialerSession session;
  ProgramRun& run = session.run();
  ASSERT_TRUE(dialing ? session.reachDialWait() : session.reachSummary());

  run.closeTerminal();
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(SIGHUP));
  EXPECT_EQ(PortHolders(session.dir() / "com1", run.pid()), "");
  EXPECT_EQ(session.modem().received(), dialing ? "ATDT123\r" : "");
  session.expectSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalClosed, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InTheDialWait" : "AtTheSummary"; });

// A terminal that takes no more output (its output stopped, as by XOFF or
// a stalled connection): a crash, or kill, must still release the port and
// put the modes back, giving up on the bytes the terminal will not take.
class StalledTerminal : public ::testing::TestWithParam<int> {};

TEST_P(StalledTerminal, TheEndDoesNotWaitForTheTerminal) {
  // A signal to end that the program cannot act on (it is stuck writing to
  // the terminal) is acted on by the handler after SHUTDOWN_LIMIT_S.
  constexpr int LIMIT_MS = static_cast<int>(SHUTDOWN_LIMIT_S) * 1000 + END_MS;
  const int signal = GetParam();
  DialerSession session;
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());
  const UniqueFd terminal(
      ::open(("/proc/" + std::to_string(run.pid()) + "/fd/1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal) << std::strerror(errno);
  ASSERT_EQ(::tcflow(terminal.get(), TCOOFF), 0);

  // Waited for here, not through the harness, which writes to the terminal
  // once the program has gone.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, run.pid(), 0)));
  ASSERT_TRUE(pidfd) << std::strerror(errno);
  ASSERT_EQ(::kill(run.pid(), signal), 0);
  pollfd ended{pidfd.get(), POLLIN, 0};
  const int r = ::poll(&ended, 1, LIMIT_MS);
  ::tcflow(terminal.get(), TCOON);
  EXPECT_EQ(r, 1) << "the program hung on the stalled terminal";
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::KilledBy(signal));
  EXPECT_EQ(run.termiosChanges(), "");
  EXPECT_EQ(PortHolders(session.dir() / "com1", run.pid()), "");
  session.expectSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(Faults, StalledTerminal, ::testing::Values(SIGSEGV, SIGTERM),
                         [](const auto& info) { return std::string("SIG") + ::sigabbrev_np(info.param); });

// A pty cannot be unplugged, but once its master is closed the program's
// descriptor on the slave is hung up and fails every write and query, as a
// USB adapter pulled out does. The hang-up line after the key then fails.
TEST(ModemVanishes, TheHangUpFailsWithDeviceIoError) {
  DialerSession session;
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());
  const std::filesystem::path device = std::filesystem::read_symlink(session.dir() / "com1");

  session.modem().unplug();
  EXPECT_TRUE(
      run.pressKeyUntil("k", [&] { return ScreenShows(run.screen(), ReportLine("Device I/O error")); }));
  ExpectReportAndEnd(session, "Device I/O error", 57);
  session.expectTerminalRestored();
  // The device node has gone with the pty; its number may already be
  // another test's, so only the program's own lock file is looked for.
  EXPECT_NE(LockFileOwner(device), run.pid()) << "the lock file was left behind";
  EXPECT_EQ(session.modem().received(), "ATDT123\r");
  session.expectSettingsKept();
}

// Another program (here the test) has the port and holds its flock.
TEST(PortInUse, GivesPermissionDeniedAndSendsNothing) {
  UniqueFd holder;
  DialerSession session(SETTINGS, ProgramOptions{}, [&](const ScratchDir& dir, UnpluggableModem&) {
    holder.reset(::open((dir / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(holder) << std::strerror(errno);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  run.sendKeys("y");
  ExpectReportAndEnd(session, "Permission denied", 70);
  session.expectTerminalRestored();
  EXPECT_EQ(session.modem().received(), "");
  session.expectSettingsKept();
  holder.reset();
  EXPECT_EQ(PortHolders(session.dir() / "com1", run.pid()), "");
}

// The whole dial, then the save meets a file size limit as it would a full
// disk: SIGXFSZ is ignored, so the write fails with EFBIG.
TEST(DiskFull, TheSaveGivesDiskFullAndKeepsTheOldFile) {
  ProgramOptions o;
  o.beforeExec = [] {
    const rlimit tenBytes{10, 10};  // less than the file's 23
    return ::setrlimit(RLIMIT_FSIZE, &tenBytes) == 0;
  };
  DialerSession session(SETTINGS, o);
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  ExpectReportAndEnd(session, "Disk full", 61);
  EXPECT_EQ(session.modem().received(), "ATDT123\r+++ATH\r");
  session.expectTerminalRestored();
  session.expectSettingsKept();
}

// The directory or the file may not be written. Root may write anything,
// so as root the program runs as nobody.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

bool BecomeNobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(NOGROUP) == 0 && ::setuid(NOBODY) == 0;
}

// Whether the program can be started as nobody at all: the build tree may
// lie where only root may go.
bool NobodyCanRunTheProgram() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(BecomeNobody() && ::access(RINGSMITH_TESTBIN, X_OK) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct AccessCase {
  const char* name;
  ::mode_t directoryMode;
  ::mode_t fileMode;
};

class WriteRefused : public ::testing::TestWithParam<AccessCase> {};

TEST_P(WriteRefused, TheSaveGivesPathFileAccessErrorAndKeepsTheFile) {
  if (!NobodyCanRunTheProgram()) GTEST_SKIP() << "user nobody cannot run " << RINGSMITH_TESTBIN;
  const AccessCase c = GetParam();
  ProgramOptions o;
  o.beforeExec = BecomeNobody;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    // The modem must still be the program's to open.
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.directoryMode), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  ExpectReportAndEnd(session, "Path/File access error", 75);
  session.expectTerminalRestored();
  session.expectSettingsKept();
  ::chmod(session.dir().path().c_str(), 0700);  // for the directory's removal
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteRefused,
                         ::testing::Values(AccessCase{"ReadOnlyDirectory", 0555, 0666},
                                           AccessCase{"ReadOnlyFile", 0777, 0444}),
                         [](const auto& info) { return info.param.name; });

// A pty has no modem-control lines, so to the program its DSR is always on,
// and no device at hand reports DSR off without privileges of the kernel's.
// The open's wait for DSR is run here in the program's own code instead, on
// a stand-in device whose DSR never comes, through to the report. The clock
// is a stand-in too: the ten seconds pass as the port sleeps, in no time
// (the real sleep is tested on its own with the clock).
TEST(DsrNeverComes, TheOpenGivesDeviceTimeoutAfterTenSecondsAndReleasesThePort) {
  rs::testing::FakeClock clock;
  rs::testing::FakeLine line(clock);
  int looks = 0;
  line.dsr = [&](std::int64_t) {
    ++looks;
    return false;
  };
  SetSerialDevices("com1-stand-in", "");
  SetSerialDeviceFactory([&] { return std::make_unique<rs::testing::FakeSerialDevice>(line); });
  SetSerialClock(&clock);

  const std::int64_t start = clock.now;
  int number = 0;
  std::string report;
  try {
    OpenFile("COM1:", FileMode::Output, 1);
  } catch (const RuntimeError& error) {
    number = error.number();
    report = ReportText(error);
  }
  const std::int64_t waited = clock.now - start;
  CloseAllAtEnd();
  SetSerialDeviceFactory({});
  SetSerialClock(nullptr);
  SetSerialDevices("", "");

  EXPECT_EQ(number, 24);
  EXPECT_EQ(report.rfind("\r\nDevice timeout in module RSMITH   at address ", 0), 0u) << report;
  EXPECT_GE(waited, DSR_OPEN_TIMEOUT_MS);
  EXPECT_LT(waited, DSR_OPEN_TIMEOUT_MS + CLOCK_TICK_MS);
  // DSR is looked at once a clock tick, not in a busy loop: every wait
  // sleeps, none longer than a tick.
  EXPECT_LE(looks, DSR_OPEN_TIMEOUT_MS / CLOCK_TICK_MS + 2);
  EXPECT_GE(looks, DSR_OPEN_TIMEOUT_MS / CLOCK_TICK_MS);
  for (int sleep : clock.sleeps) {
    EXPECT_GT(sleep, 0);
    EXPECT_LE(sleep, CLOCK_TICK_MS);
  }
  EXPECT_FALSE(IsFileOpen(1));
  EXPECT_TRUE(line.closed);
  ASSERT_FALSE(line.lineChanges.empty());
  EXPECT_FALSE(line.lineChanges.back().second) << "DTR and RTS were left raised";
  EXPECT_EQ(line.taken, "");
}

}  // namespace
}  // namespace rs::e2e
