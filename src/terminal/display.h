// What the program needs of the terminal it draws on.
#pragma once

#include <cstdint>

namespace rs {

struct Frame;

// What the notice shown on a terminal too small for the screen says a key
// does meanwhile: nothing (Ctrl-C ends the program), or hang up (the wait
// after dialling); none at all once the program has ended.
enum class NoticeKeys : std::uint8_t { Ignored, HangUp, None };

class Display {
 public:
  virtual ~Display() = default;
  // Brings the terminal up to date with the frame, sending only what changed.
  virtual void present(const Frame& frame) = 0;
  // The last update at any end of the program: the cursor is shown again at
  // the frame's cursor position, with the shape it had at start.
  virtual void finish(const Frame& frame) = 0;
  // False while the terminal is too small for the screen and shows the
  // notice of its size instead (or is about to, at the next update).
  virtual bool showsScreen() const { return true; }
  // What the notice says a key does, from the next update on.
  virtual void setNoticeKeys(NoticeKeys /*keys*/) {}
};

}  // namespace rs
