// Faults of the devices around the program, made real where they can be:
// the terminal closed under it, the modem unplugged, the port in another
// program's hands, a disk that takes no more, a directory or file it may not
// write. Each ends with its report (or its signal), the terminal as the
// shell left it, the port free and the settings file whole.
#include <fcntl.h>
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
#include <regex>
#include <set>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/virtual_terminal.h"
#include "platform/fake_clock.h"
#include "runtime/errors.h"
#include "runtime/fake_serial_device.h"
#include "runtime/files.h"
#include "runtime/serial_port.h"
#include "state/program_end.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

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
  // the terminal) is acted on by the handler after a second, which gives
  // the terminal half a second for the restore: in literal milliseconds,
  // with the harness's own margin.
  constexpr int LIMIT_MS = 1000 + 500 + END_MS;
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
  EXPECT_NE(LockFileOwner(session.dir().path(), device), run.pid()) << "the lock file was left behind";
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
struct AccessCase {
  const char* name;
  ::mode_t directoryMode;
  ::mode_t fileMode;
};

class WriteRefused : public ::testing::TestWithParam<AccessCase> {};

TEST_P(WriteRefused, TheSaveGivesPathFileAccessErrorAndKeepsTheFile) {
  const AccessCase c = GetParam();
  ProgramOptions o;
  o.asNobody = true;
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
                         ::testing::Values(AccessCase{"ReadOnlyFile", 0777, 0444},
                                           AccessCase{"ReadOnlyFileAndDirectory", 0555, 0444}),
                         [](const auto& info) { return info.param.name; });

// The address the report on the screen gives, "" when none is shown.
std::string AddressOnScreen(const VirtualTerminal& s, std::string_view errorText) {
  const std::regex report(ReportLine(errorText) + "([0-9A-F]{4}:[0-9A-F]{4}) *");
  for (int row = 1; row <= s.rows(); ++row) {
    std::smatch found;
    const std::string text = s.text(row);
    if (std::regex_match(text, found, report)) return found[1].str();
  }
  return "";
}

// The save's open and the load's open fail in the same file routines; each
// reports its own statement's address.
TEST(ErrorAddresses, TheSavesOpenAndTheLoadsOpenReportTwoAddresses) {
  std::string saveOpen;
  {
    ProgramOptions o;
    o.asNobody = true;
    DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
      std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
      ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0444), 0);
      ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // nobody must still reach the file to load it
    });
    ProgramRun& run = session.run();
    ASSERT_TRUE(session.reachDialWait());
    EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
    ASSERT_TRUE(ShowsReport(run, "Path/File access error")) << run.screen().dump();
    saveOpen = AddressOnScreen(run.screen(), "Path/File access error");
    ExpectReportAndEnd(session, "Path/File access error", 75);
    ::chmod(session.dir().path().c_str(), 0700);
  }
  std::string loadOpen;
  {
    ScratchDir dir;
    ProgramRun run(dir);
    ASSERT_TRUE(ShowsReport(run, "File not found")) << run.screen().dump();
    loadOpen = AddressOnScreen(run.screen(), "File not found");
    EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(53));
  }
  EXPECT_NE(saveOpen, "");
  EXPECT_NE(loadOpen, "");
  EXPECT_NE(saveOpen, loadOpen);
}

// A file the user may write is saved whether or not its directory takes a
// new entry: replaced whole through a temporary file where it does (a new
// inode), rewritten in place where it does not (the same inode), and in
// place too where a new file could not keep its owner (another user's file
// in a directory anyone may write). Either way the new values are there and
// the mode and owner are the file's own.
struct SaveCase {
  const char* name;
  ::mode_t directoryMode;
  bool othersFile;  // the file belongs to root, not to the user saving it
  bool sameInode;
};

class SavedAsOrdinaryUser : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavedAsOrdinaryUser, TheNewValuesAreSavedAndTheModeKept) {
  const SaveCase c = GetParam();
  if (c.othersFile && ::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr ::mode_t FILE_MODE = 0646;  // writable by nobody, and unlike any default
  ProgramOptions o;
  o.asNobody = true;
  struct stat before = {};
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    if (!c.othersFile && ::geteuid() == 0) {
      ASSERT_EQ(::chown((dir / "transfer.set").c_str(), NOBODY, NOGROUP), 0);
    }
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), FILE_MODE), 0);
    ASSERT_EQ(::stat((dir / "transfer.set").c_str(), &before), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.directoryMode), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  // A new name and number, speed 1200, port 1; then the dial.
  run.sendKeys("nAnn\r555\r21");
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, "User alias:Ann"); }));
  ASSERT_TRUE(run.waitForText(10, 7, QUESTION));
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return session.modem().received() == "ATDT555\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(0));
  session.expectTerminalRestored();
  ::chmod(session.dir().path().c_str(), 0700);

  EXPECT_EQ(session.dir().readFile("transfer.set"), " 1200 \r\n555\r\nAnn\r\n 1 \r\n");
  struct stat after = {};
  ASSERT_EQ(::stat((session.dir() / "transfer.set").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, FILE_MODE);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(session.dir().path()))
    ++entries;
  EXPECT_EQ(entries, 2) << "only com1 and transfer.set";
}

INSTANTIATE_TEST_SUITE_P(Faults, SavedAsOrdinaryUser,
                         ::testing::Values(SaveCase{"WritableDirectoryReplacesTheFile", 0777, false, false},
                                           SaveCase{"ReadOnlyDirectoryRewritesItInPlace", 0555, false, true},
                                           SaveCase{"AnotherUsersFileIsRewrittenInPlace", 0777, true, true}),
                         [](const auto& info) { return info.param.name; });

// Kills at the moment the new settings file would take the old one's place,
// three times over: each leaves its temporary file beside the intact old
// file, and each save first removes what the one before left, so they never
// pile up. The next ordinary save leaves the file alone.
TEST(KilledWhileSaving, TheNextSaveRemovesWhatTheKilledSavesLeft) {
  ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    return names;
  };
  for (int kill = 0; kill <= 3; ++kill) {
    SCOPED_TRACE(kill < 3 ? "run killed at the rename " + std::to_string(kill + 1) : "ordinary run");
    std::filesystem::remove(dir / "com1");
    UnpluggableModem modem(dir.path(), "com1");
    ProgramOptions o;
    if (kill < 3) {
      o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_KILL_AT_RENAME,
                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    }
    ProgramRun run(dir, o);
    run.watch(modem);
    ASSERT_TRUE(run.waitForText(10, 7, QUESTION));
    run.sendKeys("y");
    ASSERT_TRUE(run.waitForCondition([&] { return modem.received() == "ATDT123\r"; }));
    EXPECT_TRUE(run.pressKeyUntil("k", [&] { return modem.received().size() > 8; }));
    EXPECT_EQ(run.waitForExit(END_MS), kill < 3 ? ExitStatus::KilledBy(SIGKILL) : ExitStatus::Exited(0));
    EXPECT_EQ(dir.readFile("transfer.set"), SETTINGS);
    const std::set<std::string> names = listing();
    EXPECT_EQ(names.size(), kill < 3 ? 3u : 2u) << "the killed save's temporary file, and no more";
    EXPECT_TRUE(names.count("transfer.set") && names.count("com1"));
  }
}

// The temporary file of a save is made for the user alone, and only then
// given the old file's mode: nobody else can open it in between and read
// the settings. A file where there was none is made the usual way.
TEST(SavingAFile, TheTemporaryFileIsMadeForTheUserAloneFirst) {
  ScratchDir logs;
  const std::filesystem::path creations = logs / "creations";
  ProgramOptions o;
  o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_RECORD_CREATIONS,
                        "ASAN_OPTIONS=verify_asan_link_order=0", "RINGSMITH_CREATIONS=" + creations.string()};
  DialerSession session(SETTINGS, o, [](const ScratchDir& dir, UnpluggableModem&) {
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0644), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(0));
  const std::string made = ReadWholeFile(creations).value_or("");
  const std::string temp = ".transfer.set." + std::to_string(run.pid()) + ".";
  const auto at = made.find(temp);
  ASSERT_NE(at, std::string::npos) << made;
  const auto end = made.find('\n', at);
  EXPECT_EQ(made.substr(end - 4, 4), " 600") << made;
  struct stat info = {};
  ASSERT_EQ(::stat((session.dir() / "transfer.set").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "then given the old file's mode";
}

// Two copies of the program in one directory, each dialling its own port,
// hang up at the same moment and so save at once: both end normally, the
// file is the whole of one of them, and no temporary file is left.
TEST(TwoInstances, SavingAtOnceBothEndAndTheFileIsWhole) {
  ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  UnpluggableModem com1(dir.path(), "com1");
  UnpluggableModem com2(dir.path(), "com2");
  const std::string annOnOne = " 2400 \r\n123\r\nAnn\r\n 1 \r\n";
  const std::string bobOnTwo = " 2400 \r\n123\r\nBob\r\n 2 \r\n";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProgramRun ann(dir);
    ProgramRun bob(dir);
    ann.watch(com1);
    bob.watch(com2);
    const std::size_t sent1 = com1.received().size(), sent2 = com2.received().size();
    ASSERT_TRUE(ann.waitForText(10, 7, QUESTION));
    ASSERT_TRUE(bob.waitForText(10, 7, QUESTION));
    ann.sendKeys("nAnn\r\r\r1y");
    bob.sendKeys("nBob\r\r\r2y");
    const auto dialled = [](const UnpluggableModem& m, std::size_t from) {
      return m.received().substr(from) == "ATDT123\r";
    };
    ASSERT_TRUE(ann.waitForCondition([&] { return dialled(com1, sent1); }));
    ASSERT_TRUE(bob.waitForCondition([&] { return dialled(com2, sent2); }));
    const auto hungUp = [](const UnpluggableModem& m, std::size_t from) {
      return m.received().find("+++ATH\r", from) != std::string::npos;
    };
    // Both keys go out together; a key that came before a wait began is
    // pressed again.
    while ((ann.running() && !hungUp(com1, sent1)) || (bob.running() && !hungUp(com2, sent2))) {
      if (!hungUp(com1, sent1)) ann.sendKeys("k");
      if (!hungUp(com2, sent2)) bob.sendKeys("k");
      ann.waitForCondition([&] { return hungUp(com1, sent1); }, ProgramRun::KEY_RETRY_MS);
      bob.waitForCondition([&] { return hungUp(com2, sent2); }, ProgramRun::KEY_RETRY_MS);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_EQ(ann.waitForExit(END_MS), ExitStatus::Exited(0));
    EXPECT_EQ(bob.waitForExit(END_MS), ExitStatus::Exited(0));
    const std::string saved = dir.readFile("transfer.set").value_or("");
    EXPECT_TRUE(saved == annOnOne || saved == bobOnTwo) << saved;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"com1", "com2", "transfer.set"}));
  }
}

// A modem that is a pseudo-terminal (a virtual or network modem) lives on
// while its other side is open, and with it whatever the killed program set
// on the port. An ordinary user must still get the port on the next run, and
// the lock file the killed run left must be recognised as stale and go.
TEST(KilledDuringTheDialWait, TheNextRunAsAnOrdinaryUserDialsAndLeavesNoLock) {
  ProgramOptions o;
  o.asNobody = true;
  DialerSession session(SETTINGS, o, [](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0666), 0);  // nobody saves there
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  });
  ProgramRun& first = session.run();
  ASSERT_TRUE(session.reachDialWait());
  const std::filesystem::path device = std::filesystem::canonical(session.dir() / "com1");
  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  EXPECT_EQ(first.waitForExit(END_MS), ExitStatus::KilledBy(SIGKILL));
  // Where the lock directory takes lock files, the killed run's is left.
  const pid_t leftLock = LockFileOwner(session.dir().path(), device);
  EXPECT_TRUE(leftLock == 0 || leftLock == first.pid()) << leftLock;

  ProgramRun second(session.dir(), o);
  second.watch(session.modem());
  ASSERT_TRUE(second.waitForText(10, 7, QUESTION)) << second.screen().dump();
  second.sendKeys("y");
  ASSERT_TRUE(second.waitForCondition([&] { return session.modem().received() == "ATDT123\rATDT123\r"; }))
      << second.screen().dump() << "\nthe modem got: " << session.modem().received();
  EXPECT_EQ(second.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(session.modem().received(), "ATDT123\rATDT123\r+++ATH\r");
  EXPECT_EQ(LockFileOwner(session.dir().path(), device), 0) << "a lock file was left";
  EXPECT_EQ(PortHolders(session.dir() / "com1", second.pid()), "");
  EXPECT_EQ(second.termiosChanges(), "");
  ::chmod(session.dir().path().c_str(), 0700);
}

// A pty has no modem-control lines, so to the program its DSR is always on,
// and no device at hand reports DSR off without privileges of the kernel's.
// The open's wait for DSR is run here in the program's own code instead, on
// a stand-in device whose DSR never comes, through to the report. The clock
// is a stand-in too: the ten seconds pass as the port sleeps, in no time
// (the real sleep is tested on its own with the clock).
// The clock tick the modem lines are looked at by, in literal milliseconds.
constexpr int TICK_MS = 55;

TEST(DsrNeverComes, TheOpenGivesDeviceTimeoutAfterTenSecondsAndReleasesThePort) {
  rs::testing::FakeClock clock;
  rs::testing::FakeLine line(clock);
  int looks = 0;
  line.dsr = [&](std::int64_t) {
    ++looks;
    return false;
  };
  const std::int64_t start = clock.now;
  int number = 0;
  std::string report;
  {
    // The runtime's end releases the port, as the program's end would.
    rs::testing::TestRunState run(clock);
    CurrentRunState().serial.com1 = "com1-stand-in";
    CurrentRunState().serial.com2 = "";
    CurrentRunState().serial.factory = [&] { return std::make_unique<rs::testing::FakeSerialDevice>(line); };
    try {
      stmt::OpenFile("COM1:", FileMode::Output, 1);
    } catch (const RuntimeError& error) {
      number = error.number();
      report = ReportText(error);
    }
    EXPECT_FALSE(stmt::IsFileOpen(1));
    EXPECT_TRUE(line.closed) << "the failed open kept the port";
  }
  const std::int64_t waited = clock.now - start;

  EXPECT_EQ(number, 24);
  EXPECT_EQ(report.rfind("\r\nDevice timeout in module RSMITH   at address ", 0), 0u) << report;
  EXPECT_GE(waited, rs::testing::Seconds(10));
  EXPECT_LT(waited, rs::testing::Seconds(10) + TICK_MS);
  // DSR is looked at once a clock tick, not in a busy loop: every wait
  // sleeps, none longer than a tick.
  EXPECT_LE(looks, rs::testing::Seconds(10) / TICK_MS + 2);
  EXPECT_GE(looks, rs::testing::Seconds(10) / TICK_MS);
  for (int sleep : clock.sleeps) {
    EXPECT_GT(sleep, 0);
    EXPECT_LE(sleep, TICK_MS);
  }
  ASSERT_FALSE(line.lineChanges.empty());
  EXPECT_FALSE(line.lineChanges.back().second) << "DTR and RTS were left raised";
  EXPECT_EQ(line.taken, "");
}

}  // namespace
}  // namespace rs::e2e
