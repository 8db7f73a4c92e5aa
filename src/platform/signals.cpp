#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/wakeup.h"

namespace rs {
namespace {

constexpr int kMaxPorts = 4;
constexpr std::size_t kMaxBytes = 256;
constexpr std::size_t kMaxPath = 256;
// A handler gives a terminal that takes no output this long before it goes
// on without it: a stalled terminal must not keep a killed program alive.
constexpr std::int64_t kWriteLimitMs = 500;

static_assert(std::atomic<int>::is_always_lock_free, "the handlers take ports with atomic exchanges");

volatile std::sig_atomic_t gPendingSignal = 0;
volatile std::sig_atomic_t gShuttingDown = 0;

// Changed only with every signal blocked (SignalsBlocked), so that a handler
// never sees them half-written.
int gInputFd = -1;
termios gStartModes{};
termios gRawModes{};
bool gHaveModes = false;
bool gHaveRawModes = false;
int gOutputFd = -1;
char gRestoreBytes[kMaxBytes];
std::size_t gRestoreLength = 0;
char gReenterBytes[kMaxBytes];
std::size_t gReenterLength = 0;

struct EmergencyPort {
  std::atomic<int> fd{-1};
  char lockFile[kMaxPath] = {};  // "" when the port has none
  bool exclusive = false;        // exclusive mode was set by this program
};
EmergencyPort gPorts[kMaxPorts];

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes without ever blocking for longer than kWriteLimitMs: the descriptor
// is made non-blocking for the write (it is shared with the shell, so its
// flags are put back after).
void WriteAllSafe(int fd, const char* bytes, std::size_t length) {
  if (fd < 0 || length == 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::int64_t deadline = NowMs() + kWriteLimitMs;
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags);
}

void SetModesSafe(const termios& modes) {
  // TCSANOW: nothing waits for output to drain, and keys typed ahead stay
  // queued for the shell, as at a normal end.
  while (::tcsetattr(gInputFd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

void EmergencyRestore() {
  const int saved = errno;
  for (auto& port : gPorts) {
    const int fd = port.fd.exchange(-1);
    if (fd >= 0) {
      int lines = TIOCM_DTR | TIOCM_RTS;
      ::ioctl(fd, TIOCMBIC, &lines);
      // Left exclusive, the port would refuse every later open but root's
      // until its last close; only what the program set is undone.
      if (port.exclusive) ::ioctl(fd, TIOCNXCL);
      if (port.lockFile[0] != '\0') ::unlink(port.lockFile);
      ::close(fd);  // HUPCL drops DTR too where the ioctl is not supported
    }
  }
  WriteAllSafe(gOutputFd, gRestoreBytes, gRestoreLength);
  if (gHaveModes) SetModesSafe(gStartModes);
  errno = saved;
}

void OnStop(int);

// No handler of ours runs inside another: a stop in the middle of a crash's
// restore would take raw mode back half-way through it.
void Install(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP}) sigaddset(&action.sa_mask, other);
  action.sa_flags = flags;
  ::sigaction(number, &action, nullptr);
}

void OnEndingSignal(int number) {
  if (gShuttingDown || gPendingSignal) {
    // A second signal while the steps run: do not leave the terminal raw.
    EmergencyRestore();
    ReraiseSignal(gPendingSignal ? gPendingSignal : number);
  }
  gPendingSignal = number;
  NotifyWakeup();
  ::alarm(SHUTDOWN_LIMIT_S);
}

void OnFatalSignal(int number) {
  EmergencyRestore();
  ReraiseSignal(number);
}

// A signal to end was not acted on in time (see SHUTDOWN_LIMIT_S): end as a
// second signal would.
void OnShutdownOverdue(int) {
  EmergencyRestore();
  ReraiseSignal(gPendingSignal ? gPendingSignal : SIGALRM);
}

void OnStop(int) {
  const int saved = errno;
  WriteAllSafe(gOutputFd, gRestoreBytes, gRestoreLength);
  if (gHaveModes) SetModesSafe(gStartModes);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Continued: take the terminal back and have the screen drawn anew.
  Install(SIGTSTP, OnStop, SA_RESTART);
  if (gHaveRawModes) SetModesSafe(gRawModes);
  WriteAllSafe(gOutputFd, gReenterBytes, gReenterLength);
  ::raise(SIGWINCH);  // the resize path redraws every cell
  errno = saved;
}

std::size_t CopyBytes(char* to, std::string_view from) {
  const std::size_t n = from.size() < kMaxBytes ? from.size() : kMaxBytes;
  std::memcpy(to, from.data(), n);
  return n;
}

}  // namespace

void InstallSignalHandlers() {
  for (int number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) Install(number, OnEndingSignal, SA_RESTART);
  for (int number : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) Install(number, OnFatalSignal, SA_RESETHAND);
  Install(SIGTSTP, OnStop, SA_RESTART);
  Install(SIGALRM, OnShutdownOverdue, 0);
  // Writing to a terminal that has gone away must give EIO, not kill us
  // before the port is released.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must give "Disk full" on the write, not kill the
  // program with the old settings file still in place and the modem held.
  std::signal(SIGXFSZ, SIG_IGN);
}

void PrepareTerminalRestore(int inputFd, const termios* startModes, const termios* rawModes) {
  SignalsBlocked blocked;
  gInputFd = inputFd;
  gHaveModes = startModes != nullptr;
  if (startModes) gStartModes = *startModes;
  gHaveRawModes = rawModes != nullptr;
  if (rawModes) gRawModes = *rawModes;
}

void PrepareRestoreBytes(int outputFd, std::string_view restoreBytes, std::string_view reenterBytes) {
  SignalsBlocked blocked;
  gOutputFd = outputFd;
  gReenterLength = CopyBytes(gReenterBytes, reenterBytes);
  gRestoreLength = CopyBytes(gRestoreBytes, restoreBytes);
}

void RegisterPortForEmergency(int fd, std::string_view lockFile, bool exclusive) {
  SignalsBlocked blocked;
  for (auto& port : gPorts) {
    if (port.fd.load() >= 0) continue;
    // A path too long to keep is left alone rather than cut to another name.
    const bool fits = lockFile.size() < kMaxPath;
    std::memcpy(port.lockFile, lockFile.data(), fits ? lockFile.size() : 0);
    port.lockFile[fits ? lockFile.size() : 0] = '\0';
    port.exclusive = exclusive;
    port.fd.store(fd);
    return;
  }
}

void UnregisterPortForEmergency(int fd) {
  SignalsBlocked blocked;
  for (auto& port : gPorts) {
    int expected = fd;
    port.fd.compare_exchange_strong(expected, -1);
  }
}

int PendingTerminationSignal() { return gPendingSignal; }

void CheckTerminationSignal() {
  if (gPendingSignal && !gShuttingDown) throw TerminationSignal{gPendingSignal};
}

void BeginShutdown() { gShuttingDown = 1; }

void ReraiseSignal(int number) {
  std::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

}  // namespace rs
