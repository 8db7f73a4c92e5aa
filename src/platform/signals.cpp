#include "platform/signals.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/wakeup.h"
#include "platform/write_all.h"

namespace rs {
namespace {

constexpr int MAX_PORTS = 4;
constexpr std::size_t MAX_BYTES = 256;
constexpr std::size_t MAX_LOCK_PATH = 256;
// A handler gives a terminal that takes no output this long before it goes
// on without it: a stalled terminal must not keep a killed program alive.
constexpr int WRITE_LIMIT_MS = 500;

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
// The display's part and the keyboard's part, and the two together as the
// handlers write them.
char gDisplayBytes[MAX_BYTES];
std::size_t gDisplayLength = 0;
char gKeyboardBytes[MAX_BYTES];
std::size_t gKeyboardLength = 0;
char gRestoreBytes[2 * MAX_BYTES];
std::size_t gRestoreLength = 0;
char gReenterBytes[MAX_BYTES];
std::size_t gReenterLength = 0;

struct EmergencyPort {
  std::atomic<int> fd{-1};
  char lockFile[MAX_LOCK_PATH] = {};  // "" when the port has none
  bool exclusive = false;             // exclusive mode was set by this program
};
EmergencyPort gPorts[MAX_PORTS];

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

// Writes without ever waiting longer than WRITE_LIMIT_MS for a terminal
// that takes nothing: the descriptor is made non-blocking for the write (it
// is shared with the shell, so its flags are put back after).
void WriteAllSafe(int fd, const char* bytes, std::size_t length) {
  if (fd < 0 || length == 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  WriteAll(fd, std::string_view(bytes, length), WRITE_LIMIT_MS);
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
  struct sigaction action = {};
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
  const std::size_t n = from.size() < MAX_BYTES ? from.size() : MAX_BYTES;
  std::memcpy(to, from.data(), n);
  return n;
}

// Pre: every signal is blocked.
void JoinRestoreBytes() {
  std::memcpy(gRestoreBytes, gDisplayBytes, gDisplayLength);
  std::memcpy(gRestoreBytes + gDisplayLength, gKeyboardBytes, gKeyboardLength);
  gRestoreLength = gDisplayLength + gKeyboardLength;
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

void PrepareKeyboardRestore(int outputFd, std::string_view restoreBytes, std::string_view reenterBytes) {
  SignalsBlocked blocked;
  gOutputFd = outputFd;
  gReenterLength = CopyBytes(gReenterBytes, reenterBytes);
  gKeyboardLength = CopyBytes(gKeyboardBytes, restoreBytes);
  JoinRestoreBytes();
}

void PrepareDisplayRestore(std::string_view restoreBytes) {
  SignalsBlocked blocked;
  gDisplayLength = CopyBytes(gDisplayBytes, restoreBytes);
  JoinRestoreBytes();
}

std::string PreparedRestoreBytes() {
  SignalsBlocked blocked;
  return {gRestoreBytes, gRestoreLength};
}

void RegisterPortForEmergency(int fd, std::string_view lockFile, bool exclusive) {
  SignalsBlocked blocked;
  for (auto& port : gPorts) {
    if (port.fd.load() >= 0) continue;
    // A path too long to keep is left alone rather than cut to another name.
    const bool fits = lockFile.size() < MAX_LOCK_PATH;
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
