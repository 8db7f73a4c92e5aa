#include "platform/terminal_display.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/wakeup.h"
#include "platform/write_all.h"

namespace rs {
namespace {

// A terminal that takes no output for this long is given up on for the
// frame; the next one is painted whole.
constexpr int WRITE_STALL_MS = 5000;

}  // namespace

int OpenOutputTerminal() {
  if (::isatty(STDOUT_FILENO) == 1) return STDOUT_FILENO;
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && ::isatty(fd) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<TerminalDisplay> TerminalDisplay::Create(int fd, DisplayOptions options, Clock& clock) {
  if (fd < 0) return nullptr;
  return std::unique_ptr<TerminalDisplay>(new TerminalDisplay(fd, std::move(options), clock));
}

TerminalDisplay::TerminalDisplay(int fd, DisplayOptions options, Clock& clock)
    : fd_(fd), clock_(clock), renderer_(std::move(options)) {
  readSize();
  handRestoreBytes();
}

void TerminalDisplay::readSize() { size_ = currentSize(); }

TerminalSize TerminalDisplay::currentSize() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) return {ws.ws_row, ws.ws_col};
  // A terminal that does not know its size (a serial line): assume the
  // classic 80x24, on which nothing is written below the last row.
  return {24, 80};
}

bool TerminalDisplay::showsScreen() const { return !noticeShown_ && ShowsScreen(currentSize()); }

void TerminalDisplay::setInitialCursorStyle(int ps) {
  renderer_.setInitialCursorStyle(ps);
  handRestoreBytes();
}

void TerminalDisplay::onRestoreBytesChanged(RestoreBytesChanged told) {
  restoreBytesChanged_ = std::move(told);
  handedRestoreBytes_ = renderer_.emergencyRestoreBytes();
  if (restoreBytesChanged_) restoreBytesChanged_(handedRestoreBytes_);
}

// Whoever keeps a copy of the bytes that undo the display's modes is told
// when they change, and only then.
void TerminalDisplay::handRestoreBytes() {
  if (renderer_.emergencyRestoreBytes() == handedRestoreBytes_) return;
  handedRestoreBytes_ = renderer_.emergencyRestoreBytes();
  if (restoreBytesChanged_) restoreBytesChanged_(handedRestoreBytes_);
}

void TerminalDisplay::present(const Frame& frame) {
  if (broken_) return;
  if (TakeResizeFlag()) {
    readSize();
    renderer_.invalidate();
  }
  send(renderer_.render(frame, size_));
  noticeShown_ = !ShowsScreen(size_);
  handRestoreBytes();
}

void TerminalDisplay::finish(const Frame& frame) {
  if (broken_) return;
  if (TakeResizeFlag()) {
    readSize();
    renderer_.invalidate();
  }
  send(renderer_.finish(frame, size_));
  noticeShown_ = !ShowsScreen(size_);
  handRestoreBytes();
}

void TerminalDisplay::send(const std::string& bytes) {
  const WriteResult result = WriteAll(fd_, bytes, WRITE_STALL_MS, clock_);
  if (result.error == 0) return;
  if (result.stalled()) {
    // What the terminal shows is no longer known.
    renderer_.invalidate();
  } else {
    // The terminal is gone (hung up, closed): the model goes on undrawn.
    broken_ = true;
  }
}

}  // namespace rs
