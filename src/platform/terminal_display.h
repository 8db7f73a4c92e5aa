// The display on a POSIX terminal: the renderer's bytes written to the
// terminal, the size read from it, and resizes noticed at the next update.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "terminal/display.h"
#include "terminal/renderer.h"

namespace rs {

struct Frame;

// The terminal to draw on: standard output when it is one, otherwise the
// controlling terminal (/dev/tty); -1 when there is none. The descriptor
// stays open for the rest of the run.
int OpenOutputTerminal();

class TerminalDisplay final : public Display {
 public:
  // A display on `fd` (not taken over: the caller keeps it open); nullptr
  // when fd is -1. A terminal that takes no output is waited for on clock.
  static std::unique_ptr<TerminalDisplay> Create(int fd, DisplayOptions options,
                                                 Clock& clock = SystemClock());

  void present(const Frame& frame) override;
  void finish(const Frame& frame) override;
  // Asks the terminal its size now: a window made too small since the last
  // update hides the screen already, and one made large enough again shows
  // it only once it has been drawn.
  bool showsScreen() const override;
  void setNoticeKeys(NoticeKeys keys) override { renderer_.setNoticeKeys(keys); }

  // The DECSCUSR parameter of the terminal's own cursor shape, from its
  // reply to a DECRQSS query, for the shape to be restored at the end.
  void setInitialCursorStyle(int ps);
  // The colours go out in this mode from the next update on.
  void setColourMode(ColourMode mode) { renderer_.setColourMode(mode); }

  // Told the bytes that undo what the display sent (colours, wrap, cursor)
  // now, and again each time they change: what a crash or a stop must
  // write, ready in advance.
  using RestoreBytesChanged = std::function<void(std::string_view)>;
  void onRestoreBytesChanged(RestoreBytesChanged told);

  int fd() const { return fd_; }
  TerminalSize size() const { return size_; }

 private:
  TerminalDisplay(int fd, DisplayOptions options, Clock& clock);
  void readSize();
  TerminalSize currentSize() const;
  void send(const std::string& bytes);
  void handRestoreBytes();

  int fd_;
  Clock& clock_;
  Renderer renderer_;
  TerminalSize size_;
  bool noticeShown_ = false;  // the last update drew the notice of the size
  bool broken_ = false;
  std::string handedRestoreBytes_;  // what was last told
  RestoreBytesChanged restoreBytesChanged_;
};

}  // namespace rs
