#include "platform/wakeup.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "platform/stdio.h"
#include "platform/write_all.h"

namespace rs {
namespace {

int gPipe[2] = {-1, -1};
// Descriptors that must stay free once the pipe is made: the terminal, the
// settings file held from the load to the save, and the port or the new
// settings file.
constexpr int WAKEUP_SPARE_DESCRIPTORS = 3;
volatile std::sig_atomic_t gResized = 0;

void OnResize(int) {
  gResized = 1;
  NotifyWakeup();
}

}  // namespace

void InstallWakeup() {
  if (gPipe[0] >= 0) return;
  if (::pipe(gPipe) != 0) return;
  // Under a small limit of open files (ulimit -n) the pipe must not take
  // what the run itself needs (the terminal, a file): then the waits go
  // without it, woken by the signal alone.
  if (FreeDescriptors(WAKEUP_SPARE_DESCRIPTORS) < WAKEUP_SPARE_DESCRIPTORS) {
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  for (int fd : gPipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction action = {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

int WakeupFd() { return gPipe[0]; }

void NotifyWakeup() {
  if (gPipe[1] < 0) return;
  // A full pipe is already readable: nothing is waited for.
  const int saved = errno;
  WriteAll(gPipe[1], std::string_view("\1", 1));
  errno = saved;
}

void DrainWakeup() {
  if (gPipe[0] < 0) return;
  char buffer[64];
  while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool TakeResizeFlag() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

}  // namespace rs
