/*
 * Opens pseudo-terminals and moves bytes through them under a time limit. OpenPtyPair makes the
 * master non-blocking, and the reading loops rest on that: ReadWaiting drains what is there until
 * EAGAIN, then WaitReadable sleeps in poll() for more. ReadAllWritten combines the two with
 * WriteAll, and OpenModemLine puts a pair into raw mode and links it by name. System calls that
 * fail during setup throw, while reads and writes report failure by returning false.
 */
#include "e2e/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace rs::e2e {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Must not be given the descriptor already held: that one is closed first and would then be stored
// closed.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Reads errno, so it has to follow the failed call directly.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPair OpenPtyPair() {
  PtyPair pair;
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) Fail("posix_openpt");
  if (::grantpt(pair.master.get()) != 0) Fail("grantpt");
  // The slave can be opened only after the master is unlocked.
  if (::unlockpt(pair.master.get()) != 0) Fail("unlockpt");
  char name[128];
  if (::ptsname_r(pair.master.get(), name, sizeof name) != 0) Fail("ptsname_r");
  pair.slavePath = name;
  pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) Fail("open pty slave");
  const int flags = ::fcntl(pair.master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pair.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl O_NONBLOCK");
  return pair;
}

int Deadline::remainingMs() const {
  const auto left = end_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // With 0.3 ms left this gives 1, so 0 means the time is really over and poll() is not called in
  // a busy loop.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool ReadWaiting(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool WriteAll(int fd, std::string_view bytes, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Also reached after a write of 0 bytes. An interrupted poll() returns -1 and simply leads to
    // another write.
    pollfd p{fd, POLLOUT, 0};
    if (deadline.passed() || ::poll(&p, 1, deadline.remainingMs()) == 0) return false;
  }
  return true;
}

bool ReadAllWritten(const PtyPair& pty, std::string& into, int timeoutMs) {
  // An application program command string: a terminal shows nothing for it,
  // and no output processing of the slave changes its bytes.
  static constexpr std::string_view SETTLED_MARKER = "\x1b_ringsmith-e2e-settled\x1b\\";
  const Deadline deadline(timeoutMs);
  std::string read;
  if (!WriteAll(pty.slave.get(), SETTLED_MARKER, timeoutMs)) return false;
  for (;;) {
    // Searching all bytes gathered so far finds a marker split across two reads. If "ab", the
    // marker and "c" arrive, into gets "abc".
    ReadWaiting(pty.master.get(), read);
    const std::size_t at = read.find(SETTLED_MARKER);
    if (at != std::string::npos) {
      into.append(read, 0, at);
      into.append(read, at + SETTLED_MARKER.size());
      return true;
    }
    if (!WaitReadable(pty.master.get(), deadline)) {
      into += read;
      return false;
    }
  }
}

bool WaitReadable(int fd, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The time left is computed again on each turn, so signals do not lengthen the wait. A hangup
    // or error also counts as readable; the next read tells which it was.
    const int r = ::poll(&p, 1, deadline.remainingMs());
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

PtyPair OpenModemLine(const std::filesystem::path& directory, std::string_view linkName) {
  PtyPair pair = OpenPtyPair();
  termios t{};
  if (::tcgetattr(pair.slave.get(), &t) != 0) Fail("tcgetattr");
  ::cfmakeraw(&t);
  // Raw mode is set before the link exists, so whoever opens the line by its name finds it raw.
  if (::tcsetattr(pair.slave.get(), TCSANOW, &t) != 0) Fail("tcsetattr");
  std::filesystem::create_symlink(pair.slavePath, directory / linkName);
  return pair;
}

}  // namespace rs::e2e
