#include "platform/signals.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/wakeup.h"

namespace rs {
namespace {

constexpr int kMaxPorts = 4;
constexpr std::size_t kMaxBytes = 256;

volatile std::sig_atomic_t gPendingSignal = 0;
volatile std::sig_atomic_t gShuttingDown = 0;

// Written only outside handlers, before the state they describe exists.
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
std::atomic<int> gPorts[kMaxPorts] = {-1, -1, -1, -1};

void WriteAllSafe(int fd, const char* bytes, std::size_t length) {
  while (fd >= 0 && length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void EmergencyRestore() {
  const int saved = errno;
  for (auto& port : gPorts) {
    const int fd = port.exchange(-1);
    if (fd >= 0) {
      int lines = TIOCM_DTR | TIOCM_RTS;
      ::ioctl(fd, TIOCMBIC, &lines);
      ::close(fd);  // HUPCL drops DTR too where the ioctl is not supported
    }
  }
  WriteAllSafe(gOutputFd, gRestoreBytes, gRestoreLength);
  if (gHaveModes) ::tcsetattr(gInputFd, TCSAFLUSH, &gStartModes);
  errno = saved;
}

void OnEndingSignal(int number) {
  if (gShuttingDown || gPendingSignal) {
    // A second signal while the steps run: do not leave the terminal raw.
    EmergencyRestore();
    ReraiseSignal(gPendingSignal ? gPendingSignal : number);
  }
  gPendingSignal = number;
  NotifyWakeup();
}

void OnFatalSignal(int number) {
  EmergencyRestore();
  ReraiseSignal(number);
}

void OnStop(int) {
  const int saved = errno;
  WriteAllSafe(gOutputFd, gRestoreBytes, gRestoreLength);
  if (gHaveModes) ::tcsetattr(gInputFd, TCSADRAIN, &gStartModes);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Continued: take the terminal back and have the screen drawn anew.
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &action, nullptr);
  if (gHaveRawModes) ::tcsetattr(gInputFd, TCSADRAIN, &gRawModes);
  WriteAllSafe(gOutputFd, gReenterBytes, gReenterLength);
  ::raise(SIGWINCH);  // the resize path redraws every cell
  errno = saved;
}

void Install(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(number, &action, nullptr);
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
  // Writing to a terminal that has gone away must give EIO, not kill us
  // before the port is released.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must give "Disk full" on the write, not kill the
  // program with the old settings file still in place and the modem held.
  std::signal(SIGXFSZ, SIG_IGN);
}

void PrepareTerminalRestore(int inputFd, const termios* startModes, const termios* rawModes) {
  gInputFd = inputFd;
  gHaveModes = startModes != nullptr;
  if (startModes) gStartModes = *startModes;
  gHaveRawModes = rawModes != nullptr;
  if (rawModes) gRawModes = *rawModes;
}

void PrepareRestoreBytes(int outputFd, std::string_view restoreBytes, std::string_view reenterBytes) {
  gRestoreLength = 0;
  gOutputFd = outputFd;
  gReenterLength = CopyBytes(gReenterBytes, reenterBytes);
  gRestoreLength = CopyBytes(gRestoreBytes, restoreBytes);
}

void RegisterPortForEmergency(int fd) {
  for (auto& port : gPorts) {
    int expected = -1;
    if (port.compare_exchange_strong(expected, fd)) return;
  }
}

void UnregisterPortForEmergency(int fd) {
  for (auto& port : gPorts) {
    int expected = fd;
    port.compare_exchange_strong(expected, -1);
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
