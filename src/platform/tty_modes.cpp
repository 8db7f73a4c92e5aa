#include "platform/tty_modes.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

namespace rs {

bool TerminalModes::enterRaw(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return false;
  if (!haveSaved_) {
    saved_ = modes;
    fd_ = fd;
    haveSaved_ = true;
  }
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // The screen is drawn with explicit cursor moves: a line feed sent to move
  // down one row must not gain a carriage return on the way.
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  while (::tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  raw_ = modes;
  return true;
}

bool TerminalModes::savedTurnedCrIntoLf() const {
  return haveSaved_ && (saved_.c_iflag & ICRNL) != 0 && (saved_.c_iflag & IGNCR) == 0;
}

void TerminalModes::restore() {
  if (!haveSaved_) return;
  haveSaved_ = false;
  const int saved = errno;
  while (::tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  errno = saved;
}

std::size_t InputBytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

}  // namespace rs
