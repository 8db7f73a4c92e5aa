/*
 * Switches a terminal to raw input and later puts back the modes it had before. The first
 * successful tcgetattr fills gSaved and gFd and sets gHaveSaved; further calls leave these alone,
 * so a second EnterRawMode cannot save raw modes as the ones to restore. The accessors go by that
 * flag and report nothing saved once a restore has cleared it.
 */
#include "platform/tty_modes.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace rs {
namespace {

struct termios gSaved = {};
struct termios gRaw = {};
int gFd = -1;
volatile std::sig_atomic_t gHaveSaved = 0;

}  // namespace

bool EnterRawMode(int fd) {
  struct termios modes = {};
  if (::tcgetattr(fd, &modes) != 0) return false;
  if (!gHaveSaved) {
    gSaved = modes;
    gFd = fd;
    gHaveSaved = 1;
  }
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // The screen is drawn with explicit cursor moves: a line feed sent to move
  // down one row must not gain a carriage return on the way.
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  // A blocking read returns as soon as one byte is there, with no timer.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  while (::tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  gRaw = modes;
  return true;
}

bool SavedModesTurnedCrIntoLf() {
  return gHaveSaved && (gSaved.c_iflag & ICRNL) != 0 && (gSaved.c_iflag & IGNCR) == 0;
}

std::size_t InputBytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

void RestoreTerminalModes() {
  if (!gHaveSaved) return;
  // Cleared first, so a second restore that interrupts this one returns at once.
  gHaveSaved = 0;
  const int saved = errno;
  while (::tcsetattr(gFd, TCSANOW, &gSaved) != 0 && errno == EINTR) {
  }
  errno = saved;
}

const struct termios* SavedTerminalModes() { return gHaveSaved ? &gSaved : nullptr; }
int SavedTerminalFd() { return gHaveSaved ? gFd : -1; }
const struct termios* RawTerminalModes() { return gHaveSaved ? &gRaw : nullptr; }

}  // namespace rs
