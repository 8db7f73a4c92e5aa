// What the program needs of the terminal it draws on.
#pragma once

#include "terminal/frame.h"

namespace rs {

class Display {
 public:
  virtual ~Display() = default;
  // Brings the terminal up to date with the frame, sending only what changed.
  virtual void present(const Frame& frame) = 0;
  // The last update at any end of the program: the cursor is shown again at
  // the frame's cursor position, with the shape it had at start.
  virtual void finish(const Frame& frame) = 0;
};

}  // namespace rs
