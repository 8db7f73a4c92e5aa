#include "platform/serial_device.h"

#include "platform/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/write_all.h"

namespace rs {
namespace {

// Devices without modem-control lines, or without a given query, answer
// with one of these; that is no failure of the port.
bool NotSupported(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS; }

// A UUCP lock file holds the owner's pid as ten ASCII characters and a line feed.
std::string LockContent(pid_t pid) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
  return text;
}

// Reads the pid in a lock file (0 when it holds none). An errno value when
// the file cannot be read: ENOENT when it has gone.
int ReadLockFile(const std::string& path, pid_t& pid) {
  pid = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  char text[64];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return error;
  pid = LockFilePid(std::string_view(text, static_cast<std::size_t>(n)));
  return 0;
}

std::string Because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

}  // namespace

pid_t LockFilePid(std::string_view content) {
  // Four bytes that are not all digits and blanks: a binary pid, in the
  // machine's byte order. (A pid of the kernel's range has a zero byte.)
  if (content.size() == sizeof(std::int32_t) &&
      content.find_first_not_of(" 0123456789\n") != std::string_view::npos) {
    std::int32_t pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
  }
  // Blanks, then the digits; what follows them does not count.
  std::size_t at = content.find_first_not_of(' ');
  long pid = 0;
  for (; at < content.size() && content[at] >= '0' && content[at] <= '9'; ++at) {
    pid = pid * 10 + (content[at] - '0');
    if (pid > INT_MAX) return 0;
  }
  return static_cast<pid_t>(pid);
}

std::string LockFileName(std::string_view device) {
  constexpr std::string_view DEV = "/dev/";
  std::string name;
  if (device.starts_with(DEV) && device.size() > DEV.size()) {
    name = device.substr(DEV.size());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
  } else {
    name = device.substr(device.find_last_of('/') + 1);
  }
  return "LCK.." + name;
}

pid_t LockTempFilePid(std::string_view name) {
  constexpr std::string_view PREFIX = "LTMP.";
  constexpr std::size_t SUFFIX_LENGTH = 6;  // mkostemp's XXXXXX
  if (!name.starts_with(PREFIX)) return 0;
  name.remove_prefix(PREFIX.size());
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || name.size() - dot - 1 != SUFFIX_LENGTH) return 0;
  long pid = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
    if (pid > INT_MAX) return 0;
  }
  for (char c : name.substr(dot + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool IsIndirectOrPseudoTerminal(unsigned major, unsigned minor, std::string_view drivers) {
  // Each line: driver name, node, major, minor or minor range, type.
  while (!drivers.empty()) {
    const std::size_t end = drivers.find('\n');
    const std::string line(drivers.substr(0, end));
    drivers.remove_prefix(end == std::string_view::npos ? drivers.size() : end + 1);
    char name[64], node[256], minors[64], type[64];
    unsigned lineMajor = 0;
    if (std::sscanf(line.c_str(), "%63s %255s %u %63s %63s", name, node, &lineMajor, minors, type) != 5)
      continue;
    unsigned first = 0, last = 0;
    const int got = std::sscanf(minors, "%u-%u", &first, &last);
    if (got < 1) continue;
    if (got == 1) last = first;
    if (lineMajor != major || minor < first || minor > last) continue;
    const std::string_view kind(type);
    if (kind.starts_with("pty") || kind.starts_with("system")) return true;
  }
  return false;
}

bool ExclusiveModeEndsWithHolder(int fd) {
#ifdef __linux__
  struct stat node = {};
  if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  const unsigned major = ::major(node.st_rdev);
  struct statfs where = {};
  constexpr long DEVPTS_MAGIC = 0x1cd1;  // a node on a devpts file system
  if (::fstatfs(fd, &where) == 0 && static_cast<long>(where.f_type) == DEVPTS_MAGIC) return false;
  std::string drivers;
  if (int table = ::open("/proc/tty/drivers", O_RDONLY | O_CLOEXEC); table >= 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(table, chunk, sizeof chunk)) > 0) drivers.append(chunk, static_cast<std::size_t>(n));
    ::close(table);
  }
  // Without the table: the kernel's fixed numbers for /dev/tty and
  // /dev/ptmx (5), the old BSD ptys (2, 3) and the UNIX98 ones (128-143).
  if (drivers.empty()) return major != 5 && major != 2 && major != 3 && (major < 128 || major > 143);
  return !IsIndirectOrPseudoTerminal(major, ::minor(node.st_rdev), drivers);
#else
  // Elsewhere flock and the lock file alone keep the port.
  (void)fd;
  return false;
#endif
}

PosixSerialDevice::~PosixSerialDevice() { close(); }

// The lock file and the device's flock are taken so that copies of the
// program racing for one port never leave the holder without its lock file:
// where there is no lock file, one is linked into place before the device is
// opened, as the convention has it (link fails when another came first); a
// stale one is removed only by the copy that holds the device's flock,
// which no other copy can hold at the same time, and that then puts its own
// in place. A copy without the flock removes nothing but its own.
int PosixSerialDevice::open(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  refusal_.clear();
  notice_.clear();
  // The lock file is named after the device node itself, whatever link
  // the port was reached through.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return errno;
  const std::string lock = lockDirectory_ + "/" + LockFileName(resolved);

  if (int error = takeFreeLockFile(lock); error != 0) {
    dropTempFile();
    return error;
  }
  // O_NONBLOCK: a port whose carrier is down must not block the open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno;  // EWOULDBLOCK: another program has it
      if (Tracing()) traceStep("flock refused" + Because(error) + ": another program has the device");
    } else if (Tracing()) {
      traceStep("flock taken");
    }
  }
  if (error == 0 && lockFile_.empty()) error = takeLockFileUnderFlock(lock);
  dropTempFile();
  if (error != 0) {
    // The lock file goes before the flock, so no copy finds the port free
    // with this copy's lock still on it.
    removeLockFile();
    if (fd >= 0) {
      ::close(fd);
      if (Tracing()) traceStep("device closed");
    }
    return error;
  }
  if (lockFile_.empty()) {
    notice_ = "no lock file could be made in " + lockDirectory_ + " (" +
              std::strerror(tempError_ ? tempError_ : EIO) + "), so the port was used under flock alone";
  }
  fd_ = fd;
  // Exclusive mode keeps further opens by other programs out, but only
  // where the kernel ends it when the holder dies: a pseudo-terminal keeps
  // it for as long as its other side is open, so a program killed there
  // would lock every ordinary user out. There flock and the lock file,
  // which die with the holder or are seen to be stale, keep the port.
  if (!ExclusiveModeEndsWithHolder(fd_)) {
    if (Tracing()) {
#ifdef __linux__
      traceStep(
          "no exclusive mode: a killed holder would leave it on this device (a pseudo-terminal, "
          "/dev/tty or /dev/console)");
#else
      traceStep("no exclusive mode: this system would not end it with a killed holder");
#endif
    }
  } else if (::ioctl(fd_, TIOCEXCL) == 0) {
    exclusive_ = true;
    if (Tracing()) traceStep("exclusive mode set");
  } else if (Tracing()) {
    traceStep("exclusive mode refused" + Because(errno));
  }
  // A crash must still drop DTR and give the port up: the handler releases
  // what is registered.
  RegisterPortForEmergency(fd_, lockFile_, exclusive_);
  sweepEndedTempFiles();
  return 0;
}

// A copy killed between making its private file and linking it into place
// leaves it behind, and nothing else would ever remove it. Only the files
// of processes that have ended go: a running copy's is in use. Each process
// is asked for just before its file is removed; a new process given that
// number since makes a file of another name. Where a file may not be
// removed (another user's in a sticky lock folder) it stays, and where no
// descriptor is left for the listing nothing is swept: neither fails the
// open.
void PosixSerialDevice::sweepEndedTempFiles() {
  DIR* dir = ::opendir(lockDirectory_.c_str());
  if (dir == nullptr) {
    if (Tracing()) traceStep("lock folder not swept: it cannot be listed" + Because(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    if (LockTempFilePid(item->d_name) != 0) names.emplace_back(item->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  int kept = 0;  // an ended copy's that may not be removed
  for (const std::string& name : names) {
    const pid_t owner = LockTempFilePid(name);
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    if (::unlink((lockDirectory_ + "/" + name).c_str()) == 0) {
      ++removed;
    } else {
      ++kept;
    }
  }
  if (Tracing()) {
    traceStep("lock folder swept of ended copies' private lock files: " + std::to_string(removed) +
              " removed" +
              (kept > 0 ? ", " + std::to_string(kept) + " that may not be removed left" : std::string()));
  }
}

// A lock folder's or device's name may hold any byte.
void PosixSerialDevice::traceStep(std::string_view step) const {
  Trace(traceName_ + ": " + TraceBytes(step));
}

PosixSerialDevice::LockState PosixSerialDevice::judgeLockFile(const std::string& lock, pid_t& owner) {
  owner = 0;
  if (int error = ReadLockFile(lock, owner); error != 0) {
    if (error == ENOENT) {
      if (Tracing()) traceStep("the lock file " + lock + " is not there");
      return LockState::Absent;
    }
    // Whoever made a lock that cannot be read holds the port, as far as can
    // be told: it is left alone, and so is the port.
    refusal_ = "the lock file " + lock + " cannot be read (" + std::strerror(error) +
               "), so the port counts as in use";
    if (Tracing()) traceStep(refusal_);
    return LockState::Held;
  }
  // Left by a program that has ended, or holding no pid at all. (One with
  // this program's pid was left by an earlier process of that number.)
  if (owner == ::getpid() || owner == 0 || (::kill(owner, 0) != 0 && errno == ESRCH)) {
    if (Tracing()) {
      const std::string said =
          owner == 0 ? " names no process (it is empty or garbled)"
          : owner == ::getpid()
              ? " names this process, " + std::to_string(owner) + ", so an earlier one of that number left it"
              : " names process " + std::to_string(owner) + ", which has ended";
      traceStep("the lock file " + lock + said + ": stale");
    }
    return LockState::Stale;
  }
  refusal_ = "the lock file " + lock + " names process " + std::to_string(owner) + ", which is running";
  if (Tracing()) traceStep(refusal_);
  return LockState::Held;
}

int PosixSerialDevice::takeFreeLockFile(const std::string& lock) {
  // The pid is written to a private file first and linked into place, so
  // that nobody ever reads a half-written lock. The name is made unique:
  // in a lock directory anyone may write, another user's file at a name
  // of ours must not keep the lock file from being made.
  tempError_ = 0;
  std::string temp = lockDirectory_ + "/LTMP." + std::to_string(::getpid()) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    tempError_ = errno;
    if (Tracing()) traceStep("no private lock file could be made in " + lockDirectory_ + Because(tempError_));
  } else {
    tempFile_ = temp;
    if (::fchmod(fd, 0644) != 0) {
      tempError_ = errno;
    } else if (const int error = WriteAll(fd, LockContent(::getpid())).error; error != 0) {
      tempError_ = error;
    }
    ::close(fd);
    if (Tracing()) {
      traceStep("the private lock file " + tempFile_ +
                (tempError_ != 0 ? " could not be written" + Because(tempError_) : std::string(" made")));
    }
    if (tempError_ != 0) dropTempFile();
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!tempFile_.empty()) {
      if (::link(tempFile_.c_str(), lock.c_str()) == 0) {
        lockFile_ = lock;
        if (Tracing()) traceStep("the private lock file linked into place as " + lock);
        return 0;
      }
      if (errno != EEXIST) {
        // A lock directory that takes no hard link: the port goes without.
        tempError_ = errno;
        if (Tracing())
          traceStep("the private lock file could not be linked into place" + Because(tempError_));
        dropTempFile();
      }
    }
    pid_t owner = 0;
    switch (judgeLockFile(lock, owner)) {
      case LockState::Held: return EBUSY;
      case LockState::Stale: return 0;  // cleared once the flock is ours
      case LockState::Absent:
        if (tempFile_.empty()) return 0;
        break;  // gone meanwhile: try again
    }
  }
  return 0;
}

int PosixSerialDevice::takeLockFileUnderFlock(const std::string& lock) {
  // No other copy of the program can get here while this one holds the
  // flock, and no other copy removes a lock file it did not make: the stale
  // one judged here is still the one unlinked. One that another copy put in
  // place meanwhile (having found none) is that copy's, and the port is its.
  for (int attempt = 0; attempt < 3; ++attempt) {
    pid_t owner = 0;
    switch (judgeLockFile(lock, owner)) {
      case LockState::Held: return EBUSY;
      case LockState::Stale:
        if (::unlink(lock.c_str()) != 0 && errno != ENOENT) {
          // Another user's in a sticky lock directory, say: going on without
          // a lock file would let a program that honours only lock files
          // take the port in the middle of the call.
          const int error = errno;
          refusal_ = "the lock file " + lock +
                     (owner == 0 ? std::string(" names no process")
                                 : " names process " + std::to_string(owner) + ", which has ended,") +
                     " and cannot be removed (" + std::strerror(error) + ")";
          if (Tracing())
            traceStep("the stale lock file could not be removed under the flock" + Because(error));
          return EBUSY;
        }
        if (Tracing()) traceStep("the stale lock file " + lock + " removed under the flock");
        break;
      case LockState::Absent: break;
    }
    if (tempFile_.empty()) return 0;  // the port goes under flock alone
    if (::link(tempFile_.c_str(), lock.c_str()) == 0) {
      lockFile_ = lock;
      if (Tracing()) traceStep("the private lock file linked into place as " + lock);
      return 0;
    }
    if (errno != EEXIST) {
      tempError_ = errno;
      if (Tracing()) traceStep("the private lock file could not be linked into place" + Because(tempError_));
      return 0;
    }
  }
  refusal_ = "the lock file " + lock + " keeps coming back, so the port counts as in use";
  return EBUSY;
}

void PosixSerialDevice::dropTempFile() {
  if (tempFile_.empty()) return;
  ::unlink(tempFile_.c_str());
  if (Tracing()) traceStep("the private lock file " + tempFile_ + " removed");
  tempFile_.clear();
}

void PosixSerialDevice::removeLockFile() {
  if (lockFile_.empty()) return;
  // Only a lock file naming this program is removed: no other copy takes
  // the place of a lock whose process runs, so the one read is the one
  // unlinked.
  pid_t owner = 0;
  const int error = ReadLockFile(lockFile_, owner);
  if (error == 0 && owner == ::getpid()) {
    const int unlinkError = ::unlink(lockFile_.c_str()) == 0 ? 0 : errno;
    if (Tracing()) {
      traceStep(
          "the lock file " + lockFile_ +
          (unlinkError == 0 ? std::string(" removed") : " could not be removed" + Because(unlinkError)));
    }
  } else if (Tracing()) {
    traceStep("the lock file " + lockFile_ + " left alone: " +
              (error == ENOENT ? std::string("it is gone")
               : error != 0    ? "it cannot be read" + Because(error)
                               : "it names process " + std::to_string(owner) + ", not this one"));
  }
  lockFile_.clear();
}

void SetLineDefaults(termios& line) {
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY | INPCK);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
  line.c_cflag |= CS7 | PARENB | CREAD | CLOCAL | HUPCL;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  ::cfsetispeed(&line, B300);
  ::cfsetospeed(&line, B300);
}

int PosixSerialDevice::configure() {
  termios line{};
  if (::tcgetattr(fd_, &line) != 0) return errno;
  SetLineDefaults(line);
  if (::tcsetattr(fd_, TCSANOW, &line) != 0) {
    // A pseudo-terminal has no character framing and keeps 8 bits without
    // parity; when that was all that could not be set, the call fails
    // although the line is as good as it gets.
    const int error = errno;
    termios now{};
    constexpr tcflag_t FRAMING = CSIZE | PARENB | PARODD;
    if (error != EINVAL || ::tcgetattr(fd_, &now) != 0 || now.c_iflag != line.c_iflag ||
        now.c_oflag != line.c_oflag || now.c_lflag != line.c_lflag ||
        (now.c_cflag & ~FRAMING) != (line.c_cflag & ~FRAMING) || ::cfgetospeed(&now) != B300) {
      return error;
    }
  }
  ::tcflush(fd_, TCIOFLUSH);
  return 0;
}

int PosixSerialDevice::modemLines(ModemLines& lines) {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    if (!NotSupported(errno)) return errno;
    lines = {false, true, true};
    return 0;
  }
  lines = {true, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CTS) != 0};
  return 0;
}

int PosixSerialDevice::setDtrRts(bool on) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && !NotSupported(errno)) return errno;
  return 0;
}

int PosixSerialDevice::write(const char* data, std::size_t size, std::size_t& written) {
  // As much as the port takes now, never waiting: the serial port waits in
  // waitWritable, where it also watches CTS.
  const WriteResult result = WriteAll(fd_, std::string_view(data, size), 0, clock_);
  written = result.written;
  return result.stalled() ? 0 : result.error;
}

WaitResult PosixSerialDevice::waitWritable(int timeoutMs, int& error) {
  error = 0;
  const std::int64_t deadline = clock_.nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    pollfd entry{fd_, POLLOUT, 0};
    const std::int64_t left = deadline - clock_.nowMs();
    int n = clock_.poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return WaitResult::Failed;
    }
    if (n == 0) return WaitResult::TimedOut;
    if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      error = EIO;  // hung up, or a USB adapter pulled out
      return WaitResult::Failed;
    }
    return WaitResult::Ready;
  }
}

int PosixSerialDevice::outputQueued(std::size_t& bytes) {
  bytes = 0;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
    if (!NotSupported(errno)) return errno;
  } else if (queued > 0) {
    bytes = static_cast<std::size_t>(queued);
  }
#ifdef TIOCSERGETLSR
  // The queue is empty before the UART's own FIFO and shift register are.
  unsigned int status = 0;
  if (::ioctl(fd_, TIOCSERGETLSR, &status) == 0 && (status & TIOCSER_TEMT) == 0) ++bytes;
#endif
  return 0;
}

void PosixSerialDevice::discardOutput() {
  if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

void PosixSerialDevice::discardInput() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

// The line is set to return at once (VMIN and VTIME 0) and the descriptor
// does not block: a read takes what is there and never waits.
int PosixSerialDevice::readInput(std::string& into, std::size_t limit) {
  if (fd_ < 0) return EBADF;
  char buffer[256];
  while (into.size() < limit) {
    const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, limit - into.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    if (n == 0) return 0;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

void PosixSerialDevice::close() {
  if (fd_ < 0) return;
  if (exclusive_) {
    const int error = ::ioctl(fd_, TIOCNXCL) == 0 ? 0 : errno;
    if (Tracing())
      traceStep(error == 0 ? std::string("exclusive mode ended")
                           : "exclusive mode not ended" + Because(error));
  }
  exclusive_ = false;
  removeLockFile();
  const int unlockError = ::flock(fd_, LOCK_UN) == 0 ? 0 : errno;
  if (Tracing())
    traceStep(unlockError == 0 ? std::string("flock released") : "flock not released" + Because(unlockError));
  // Registered until here: a crash half-way through still finds the port.
  UnregisterPortForEmergency(fd_);
  ::close(fd_);
  fd_ = -1;
  if (Tracing()) traceStep("device closed");
}

}  // namespace rs
