// The real termios and ioctl code, run against a pseudo-terminal pair: the
// program holds the slave side as its port, the test reads the master side.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "runtime/files.h"
#include "runtime/scratch_directory.h"
#include "runtime/serial_port.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "support/other_user.h"

namespace rs {
namespace {

using testing::ErrorOf;
using testing::ReadBytes;
using testing::WriteBytes;

using testing::AsOrdinaryUser;

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::ptsname(master_);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(slave_.c_str(), resolved), nullptr);
    // Named after the pseudo-terminal's path under /dev: LCK..pts_3.
    ASSERT_EQ(std::string(resolved).rfind("/dev/pts/", 0), 0u);
    lockFile_ =
        dir_.path() + "/LCK..pts_" + std::string(resolved).substr(std::string(resolved).rfind('/') + 1);
    CurrentRunState().serial.com1 = slave_;
    CurrentRunState().serial.lockDirectory = dir_.path();
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }

  // What the far end has received, waiting up to two seconds for count bytes.
  std::string receive(std::size_t count) {
    std::string bytes;
    const std::int64_t deadline = MonotonicMilliseconds() + 2000;
    while (bytes.size() < count) {
      const std::int64_t left = deadline - MonotonicMilliseconds();
      pollfd entry{master_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  testing::ScratchDirectory dir_;
  int master_ = -1;
  std::string slave_;
  std::string lockFile_;
  testing::TestRunState run_;
};

TEST(LineDefaults, SevenBitsEvenParityOneStopBitAt300) {
  termios line{};
  line.c_cflag = CS8 | PARODD | CSTOPB | CRTSCTS;
  line.c_iflag = IXON | ICRNL;
  SetLineDefaults(line);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_TRUE(line.c_cflag & PARENB);
  EXPECT_FALSE(line.c_cflag & PARODD) << "even parity";
  EXPECT_FALSE(line.c_cflag & CSTOPB) << "one stop bit";
  EXPECT_FALSE(line.c_cflag & CRTSCTS);
  EXPECT_EQ(line.c_cflag & (CLOCAL | HUPCL | CREAD), static_cast<tcflag_t>(CLOCAL | HUPCL | CREAD));
  EXPECT_EQ(line.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B300));
}

TEST_F(SerialDeviceTest, SetsTheLineAndSendsTheBytesExactly) {
  // Twice: the second open finds the settings of the first, which a
  // pseudo-terminal keeps in 8 bits without parity.
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::CloseFile(1);
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  termios line{};
  ASSERT_EQ(::tcgetattr(master_, &line), 0);  // the master shows the slave's settings
  EXPECT_TRUE(line.c_cflag & CLOCAL);
  EXPECT_TRUE(line.c_cflag & HUPCL);
  EXPECT_TRUE(line.c_cflag & CREAD);
  EXPECT_FALSE(line.c_cflag & CRTSCTS);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B300));
  EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B300));
  EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(line.c_oflag & OPOST) << "no translation of the bytes written";
  EXPECT_FALSE(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));

  stmt::WriteText(1, "ATDT123");
  stmt::EndLine(1);
  EXPECT_EQ(receive(8), "ATDT123\r");
  stmt::CloseFile(1);
  EXPECT_FALSE(stmt::IsFileOpen(1));
}

TEST_F(SerialDeviceTest, APseudoTerminalHasNoModemLinesAndCountsThemAsOn) {
  PosixSerialDevice device(dir_.path());
  ASSERT_EQ(device.open(slave_), 0);
  ASSERT_EQ(device.configure(), 0);
  ModemLines lines;
  ASSERT_EQ(device.modemLines(lines), 0);
  EXPECT_FALSE(lines.available);
  EXPECT_TRUE(lines.dsr);
  EXPECT_TRUE(lines.cts);
  EXPECT_EQ(device.setDtrRts(true), 0);
  EXPECT_EQ(device.setDtrRts(false), 0);
  std::size_t queued = 99;
  EXPECT_EQ(device.outputQueued(queued), 0);
  device.close();
}

// A far end that takes nothing more: the wait for room ends at its time-out,
// timed on the device's clock; once the far end reads, there is room at once.
TEST_F(SerialDeviceTest, TheWaitForRoomEndsAtItsTimeOut) {
  testing::FakeClock clock;
  PosixSerialDevice device(dir_.path(), clock);
  ASSERT_EQ(device.open(slave_), 0);
  ASSERT_EQ(device.configure(), 0);
  const std::string chunk(4096, 'x');
  std::size_t total = 0;
  WaitResult result = WaitResult::Ready;
  int error = -1;
  std::int64_t before = clock.now;
  // The pseudo-terminal moves bytes on between its buffers by itself, which
  // may make a little room again: fill until a wait finds none.
  for (int round = 0; round < 100 && result == WaitResult::Ready; ++round) {
    std::size_t written = 1;
    for (int i = 0; i < 1000 && written > 0; ++i) {
      ASSERT_EQ(device.write(chunk.data(), chunk.size(), written), 0);
      total += written;
    }
    ASSERT_EQ(written, 0u) << "the far end's buffers never filled";
    before = clock.now;
    result = device.waitWritable(300, error);
  }
  EXPECT_EQ(result, WaitResult::TimedOut);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(clock.now - before, 300);

  before = clock.now;
  clock.duringWait = [&](int) { (void)receive(total); };
  EXPECT_EQ(device.waitWritable(300, error), WaitResult::Ready);
  EXPECT_EQ(clock.now, before) << "no time passed";
  device.close();
}

TEST_F(SerialDeviceTest, APortHeldByAnotherProgramIsRefused) {
  int other = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 70);
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_NE(::access(lockFile_.c_str(), F_OK), 0) << "the refused open left its lock file";
  ::close(other);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 0);
}

TEST_F(SerialDeviceTest, TheLockFileHoldsOurPidAndGoesAtTheClose) {
  // Reached through a link, as the program's build for tests does: the lock
  // is named after the device itself.
  ASSERT_EQ(::symlink(slave_.c_str(), "com1"), 0);
  CurrentRunState().serial.com1 = "./com1";
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(ReadBytes(lockFile_), expected);
  // Every user may read the pid: another user's program must tell a lock
  // left by a killed run from a live one.
  struct stat lock = {};
  ASSERT_EQ(::stat(lockFile_.c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0644u);
  stmt::CloseFile(1);
  EXPECT_NE(::access(lockFile_.c_str(), F_OK), 0);
  // Closed properly, the port opens again at once.
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::CloseFile(1);
}

TEST_F(SerialDeviceTest, AStaleLockIsRemovedAndALiveOneRefuses) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  char stale[16];
  std::snprintf(stale, sizeof stale, "%10d\n", static_cast<int>(gone));
  WriteBytes(lockFile_, stale);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 0);
  stmt::CloseFile(1);

  // One naming this very process was left by an earlier process of that
  // number: this one has not opened the port.
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(::getpid()));
  WriteBytes(lockFile_, ours);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 0);
  stmt::CloseFile(1);
  EXPECT_NE(::access(lockFile_.c_str(), F_OK), 0);

  WriteBytes(lockFile_, "         1\n");  // process 1 is always there
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 70);
  EXPECT_EQ(ReadBytes(lockFile_), "         1\n") << "another program's lock is left alone";
}

// Named by the device's path under /dev, as other programs that lock
// pseudo-terminals name theirs, so the name says which device it keeps.
TEST(LockFiles, TheNameComesFromThePathUnderDev) {
  const struct {
    const char* device;
    const char* lock;
  } cases[] = {
      {"/dev/ttyTEST0", "LCK..ttyTEST0"},
      {"/dev/ttyUSB1", "LCK..ttyUSB1"},
      {"/dev/pts/0", "LCK..pts_0"},
      {"/dev/pts/17", "LCK..pts_17"},
      {"/dev/serial/by-id/usb-modem", "LCK..serial_by-id_usb-modem"},
      {"/tmp/ports/com1", "LCK..com1"},
  };
  for (const auto& c : cases) EXPECT_EQ(LockFileName(c.device), c.lock) << c.device;
}

// A copy killed after making its private lock file and before linking it
// into place leaves it behind; the next copy to take the port removes it,
// and only it: a running copy's stays, and so do names of other forms.
TEST_F(SerialDeviceTest, TheScrapsOfEndedCopiesGoWhenThePortIsTaken) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::close(hold[1]);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ASSERT_GT(running, 0);
  ::close(hold[0]);
  const std::string ended = "LTMP." + std::to_string(gone) + ".a1B2c3";
  const std::string live = "LTMP." + std::to_string(running) + ".d4E5f6";
  const std::string kept[] = {live, "LTMP.1.g7H8i9", "LTMP." + std::to_string(gone),
                              "LTMP." + std::to_string(gone) + ".short",
                              "LTMPx." + std::to_string(gone) + ".j1K2l3"};
  WriteBytes(dir_.path() + "/" + ended, "scrap");
  for (const std::string& name : kept) WriteBytes(dir_.path() + "/" + name, "kept");
  EXPECT_EQ(LockTempFilePid(ended), gone);
  EXPECT_EQ(LockTempFilePid(kept[3]), 0);

  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::CloseFile(1);
  ::close(hold[1]);
  ::waitpid(running, nullptr, 0);
  EXPECT_NE(::access((dir_.path() + "/" + ended).c_str(), F_OK), 0) << "an ended copy's scrap stayed";
  for (const std::string& name : kept) EXPECT_EQ(ReadBytes(dir_.path() + "/" + name), "kept") << name;
}

TEST(LockFiles, ThePidInEitherForm) {
  const auto binary = [](std::int32_t pid) {
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
  };
  const std::pair<std::string, pid_t> cases[] = {
      {"      4242\n", 4242},
      {"4242\n", 4242},
      {"1234", 1234},  // four bytes, but digits: the text form
      {"  77 junk", 77},
      {binary(4242), 4242},
      {binary(1), 1},
      {binary(0), 0},
      {binary(-5), 0},
      {"", 0},
      {"\n", 0},
      {"garbled", 0},
      {"-5\n", 0},
      {"99999999999999\n", 0},
  };
  for (const auto& [content, pid] : cases) EXPECT_EQ(LockFilePid(content), pid) << '"' << content << '"';
}

// The opens of a file by anyone, as the kernel reports them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
      ADD_FAILURE() << "cannot watch " << path;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Whether the file was opened since the last call. The events of the
  // opens are queued before the open returns.
  bool opened() {
    bool any = false;
    alignas(inotify_event) char events[4096];
    while (::read(fd_, events, sizeof events) > 0) any = true;
    return any;
  }

 private:
  int fd_;
};

// A lock file whose process lives keeps the port, in the text form and in
// the old binary one, and one that cannot be read counts as held too; each
// is left as it was, the device is never opened (an open raises DTR on a
// line another program holds), and the refusal names the lock file. Empty
// or garbled ones are stale and go.
TEST_F(SerialDeviceTest, LiveOrUnreadableLocksKeepThePortAndStaleOnesGo) {
  const std::int32_t one = 1;  // process 1 is always there
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool held;
  };
  const Case cases[] = {
      {"the text form of a live process", "         1\n", 0644, true},
      {"the binary form of a live process", std::string(reinterpret_cast<const char*>(&one), sizeof one),
       0644, true},
      {"an empty file", "", 0644, false},
      {"a garbled file", "garbled\n", 0644, false},
      {"an unreadable file", "         1\n", 0, true},
  };
  OpenWatch device(slave_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(lockFile_, c.content);
    ASSERT_EQ(::chmod(lockFile_.c_str(), c.mode), 0);
    (void)device.opened();
    // As root every file can be read: the open then runs as nobody.
    const int result = AsOrdinaryUser({dir_.path(), slave_}, [&] {
      PosixSerialDevice device(dir_.path());
      const int error = device.open(slave_);
      device.close();
      if (error != (c.held ? EBUSY : 0)) return 1;
      if (c.held && device.refusal().find(lockFile_) == std::string::npos) return 2;
      return 0;
    });
    if (result < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(device.opened(), !c.held) << "opened: 1, left closed: 0";
    if (c.held) {
      ::chmod(lockFile_.c_str(), 0644);
      EXPECT_EQ(ReadBytes(lockFile_), c.content) << "another program's lock is left alone";
    } else {
      EXPECT_NE(::access(lockFile_.c_str(), F_OK), 0);
    }
    ::unlink(lockFile_.c_str());
  }
}

// A run without a controlling terminal (a service, a script under setsid)
// must not get the modem's line as one: the line's hang-up would then end
// it with SIGHUP, and the line would be its terminal.
TEST_F(SerialDeviceTest, TheOpenedPortNeverBecomesTheControllingTerminal) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(3);
    PosixSerialDevice device(dir_.path());
    if (device.open(slave_) != 0) ::_exit(2);
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    device.close();
    ::_exit(tty < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the port became its terminal, 2: it did not open, 3: no session";
}

// Through the file rules the refusal is "Permission denied" with a note
// naming the port and the lock file, which the end of the program shows.
TEST_F(SerialDeviceTest, ALiveLockIsPermissionDeniedWithANoteNamingIt) {
  WriteBytes(lockFile_, "         1\n");
  int number = 0;
  std::string note;
  try {
    stmt::OpenFile("COM1:", FileMode::Output, 1);
  } catch (const RuntimeError& error) {
    number = error.number();
    note = error.note();
  }
  EXPECT_EQ(number, 70);
  EXPECT_EQ(note, "COM1: the lock file " + lockFile_ + " names process 1, which is running");
}

// A pseudo-terminal keeps exclusive mode for as long as its other side is
// open, also after a holder that was killed: it is never set there.
TEST_F(SerialDeviceTest, APseudoTerminalIsNotPutInExclusiveMode) {
  int probe = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_FALSE(ExclusiveModeEndsWithHolder(probe));
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  int exclusive = -1;
  ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  stmt::CloseFile(1);
  ::close(probe);
}

// A stale lock is removed only by the copy that holds the device's flock:
// a device that refuses the open leaves it as it was, and no lock of ours.
TEST_F(SerialDeviceTest, AFailedOpenLeavesAStaleLockAsItWasAndMakesNone) {
  ASSERT_EQ(::mkdir("ttyDIR", 0755), 0);
  const std::string lock = dir_.path() + "/LCK..ttyDIR";
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  char stale[16];
  std::snprintf(stale, sizeof stale, "%10d\n", static_cast<int>(gone));
  WriteBytes(lock, stale);
  CurrentRunState().serial.com1 = dir_.path() + "/ttyDIR";
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 68) << "a directory is no device";
  EXPECT_EQ(ReadBytes(lock), stale);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("LTMP.", 0), std::string::npos) << entry.path();
}

pid_t EndedProcess() {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  return gone;
}

std::string TextLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A stale lock that cannot be removed (another user's in a sticky lock
// folder, any in a folder that is not ours to write) keeps the port: going
// on without a lock file would let a program that honours only lock files
// take the port mid-call. The refusal names the lock, the ended process and
// why it stays. A folder that takes no lock file at all, with none in it,
// lets the port be used under flock alone, and says so.
TEST_F(SerialDeviceTest, AStaleLockThatCannotBeRemovedKeepsThePort) {
  const bool root = ::geteuid() == 0;
  const pid_t gone = EndedProcess();
  const std::int32_t binaryGone = gone;
  struct Case {
    const char* what;
    mode_t folder;
    std::optional<std::string> content;  // the lock file there, if any
    bool othersLock;                     // made by root, opened by nobody
    int expected;
    std::string told;  // in the refusal or the notice
  };
  const std::string ended =
      "names process " + std::to_string(gone) + ", which has ended, and cannot be removed";
  const Case cases[] = {
      {"another user's text lock, sticky folder", 01777, TextLock(gone), true, EBUSY,
       ended + " (Operation not permitted)"},
      {"another user's binary lock, sticky folder", 01777,
       std::string(reinterpret_cast<const char*>(&binaryGone), sizeof binaryGone), true, EBUSY,
       ended + " (Operation not permitted)"},
      {"another user's garbled lock, sticky folder", 01777, std::string("garbled\n"), true, EBUSY,
       "names no process and cannot be removed (Operation not permitted)"},
      {"a stale lock in a folder not ours to write", 0555, TextLock(gone), false, EBUSY,
       ended + " (Permission denied)"},
      {"our own stale lock, sticky folder", 01777, TextLock(gone), false, 0, ""},
      {"no lock, a folder not ours to write", 0555, std::nullopt, false, 0,
       "no lock file could be made in " + dir_.path() +
           "/locks (Permission denied), so the port was used "
           "under flock alone"},
  };
  const std::string folder = dir_.path() + "/locks";
  const std::string lock = folder + lockFile_.substr(lockFile_.rfind('/'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.othersLock && !root) continue;  // another user's file needs root to make
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (c.content) {
      WriteBytes(lock, *c.content);
      // Root's when it is another user's, else the opener's own.
      if (root && !c.othersLock) {
        ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const int result = AsOrdinaryUser({dir_.path(), slave_}, [&] {
      PosixSerialDevice device(folder);
      const int error = device.open(slave_);
      const std::string told = error == 0 ? device.notice() : device.refusal();
      device.close();
      if (error != c.expected) return 1;
      if (c.told.empty() ? !told.empty() : told.find(c.told) == std::string::npos) return 2;
      if (!c.told.empty() && c.expected != 0 && told.find(lock) == std::string::npos) return 3;
      return 0;
    });
    if (result < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(result, 0) << "1: the open's result, 2: what it told, 3: the lock not named";
    ::chmod(folder.c_str(), 0700);
    if (c.content && c.expected != 0) {
      EXPECT_EQ(ReadBytes(lock), *c.content) << "the lock was touched";
    } else {
      EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "a lock file was left";
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, c.content && c.expected != 0 ? 1u : 0u) << "no temporary file is left";
  }
  std::filesystem::remove_all(folder);
}

// A lock folder that does not exist takes no lock file either: the port is
// used under flock alone, and the notice says why.
TEST_F(SerialDeviceTest, AMissingLockFolderLeavesThePortToFlockAlone) {
  PosixSerialDevice device(dir_.path() + "/no-such-folder");
  ASSERT_EQ(device.open(slave_), 0);
  EXPECT_EQ(device.notice(),
            "no lock file could be made in " + dir_.path() +
                "/no-such-folder (No such file or directory), so the port was used under flock alone");
  device.close();
  PosixSerialDevice locked(dir_.path());
  ASSERT_EQ(locked.open(slave_), 0);
  EXPECT_EQ(locked.notice(), "") << "with a lock file there is nothing to tell";
  locked.close();
}

// Copies of the program racing for one port, from each of the ways the
// lock folder can be found: whoever gets the port finds its own lock file
// in place, and still does once every other copy has given up; the port is
// held by one at most, its lock goes with it, and once they have all ended
// the port is free for the next. Whether any of them got it depends on the
// timing (each may find another's lock file or flock in its way), so that
// is not asked.
TEST_F(SerialDeviceTest, RacingCopiesNeverLeaveTheHolderWithoutItsLockFile) {
  constexpr int COPIES = 4;
  constexpr int ROUNDS = 150;
  const pid_t gone = EndedProcess();
  const std::optional<std::string> starts[] = {TextLock(gone), std::string("garbled\n"), std::nullopt};
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto& start = starts[round % 3];
    if (start) WriteBytes(lockFile_, *start);
    int go[2], results[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t copies[COPIES];
    for (pid_t& copy : copies) {
      copy = ::fork();
      if (copy != 0) continue;
      ::close(go[1]);
      ::close(results[0]);
      ::close(release[1]);
      char byte = 0;
      if (::read(go[0], &byte, 1) != 0) ::_exit(9);  // all start when the pipe closes
      PosixSerialDevice device(dir_.path());
      if (device.open(slave_) != 0) {
        byte = 'r';
        (void)!::write(results[1], &byte, 1);
        ::_exit(0);
      }
      const bool lockedAtOnce = ReadBytes(lockFile_) == TextLock(::getpid());
      byte = 'h';
      (void)!::write(results[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);  // every other copy has had its try
      const bool lockedAfter = ReadBytes(lockFile_) == TextLock(::getpid());
      device.close();
      ::_exit(lockedAtOnce && lockedAfter ? 1 : 2);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(release[0]);
    ::close(go[1]);
    int holders = 0;
    for (int i = 0; i < COPIES; ++i) {
      pollfd entry{results[0], POLLIN, 0};
      char byte = 0;
      if (::poll(&entry, 1, 10000) != 1 || ::read(results[0], &byte, 1) != 1) break;
      holders += byte == 'h';
    }
    ::close(release[1]);
    ::close(results[0]);
    int holdersWithLock = 0, holdersWithout = 0;
    for (pid_t copy : copies) {
      int status = 0;
      ::waitpid(copy, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      holdersWithLock += WEXITSTATUS(status) == 1;
      holdersWithout += WEXITSTATUS(status) == 2;
      ASSERT_LE(WEXITSTATUS(status), 2) << "a copy failed on its own";
    }
    EXPECT_LE(holders, 1);
    EXPECT_LE(holdersWithLock + holdersWithout, 1);
    EXPECT_EQ(holdersWithout, 0) << "the holder lost its lock file";
    EXPECT_NE(::access(lockFile_.c_str(), F_OK), 0) << "a lock file was left: " << ReadBytes(lockFile_);
    ::unlink(lockFile_.c_str());
    PosixSerialDevice next(dir_.path());
    EXPECT_EQ(next.open(slave_), 0) << "the race left the port taken: " << next.refusal();
    next.close();
    if (::testing::Test::HasFailure()) break;
  }
}

// What the kernel lists in /proc/tty/drivers, as on a common machine.
TEST(TerminalDrivers, PseudoTerminalsAndIndirectNodesAreKnownByNumber) {
  constexpr char TABLE[] =
      "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
      "/dev/console         /dev/console    5       1 system:console\n"
      "/dev/ptmx            /dev/ptmx       5       2 system\n"
      "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
      "usbserial            /dev/ttyUSB   188 0-511 serial\n"
      "serial_8250          /dev/ttyS       4      64-111 serial\n"
      "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
      "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
      "unknown              /dev/tty        4 1-63 console\n";
  struct Case {
    unsigned major, minor;
    bool indirect;
  };
  for (const Case c :
       {Case{136, 7, true}, Case{128, 0, true}, Case{5, 0, true}, Case{5, 1, true}, Case{5, 2, true},
        Case{4, 0, true}, Case{4, 64, false}, Case{4, 3, false}, Case{188, 0, false}, Case{166, 0, false}}) {
    EXPECT_EQ(IsIndirectOrPseudoTerminal(c.major, c.minor, TABLE), c.indirect) << c.major << ":" << c.minor;
  }
  EXPECT_FALSE(IsIndirectOrPseudoTerminal(136, 0, "")) << "an empty table knows nothing";
}

TEST_F(SerialDeviceTest, APortThatHangsUpFailsAndStillCloses) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  ::close(master_);  // the far end goes away, as an unplugged adapter does
  master_ = -1;
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "ATDT"); }), 57);
  EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), 0);
  EXPECT_FALSE(stmt::IsFileOpen(1));
}

TEST_F(SerialDeviceTest, AMissingDeviceIsUnavailable) {
  CurrentRunState().serial.com1 = dir_.path() + "/no-such-tty";
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 68);
  ASSERT_EQ(::symlink("loop", "loop"), 0);
  CurrentRunState().serial.com1 = dir_.path() + "/loop";  // a link that leads round in a circle
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 68);
  WriteBytes("plain", "");
  CurrentRunState().serial.com1 = dir_.path() + "/plain";  // a node that is no terminal
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 68);
}

}  // namespace
}  // namespace rs
