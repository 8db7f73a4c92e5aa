#include "console/console.h"

#include "console/screen.h"
#include "terminal/display.h"
#include "terminal/frame.h"

namespace rs {

void UpdateDisplay(Display* display, const Screen& screen) {
  // Nothing is drawn before the program's first screen operation.
  if (display != nullptr && screen.touched()) display->present(screen.frame());
}

void FinishDisplay(Display* display, const Screen& screen) {
  if (display == nullptr) return;
  Frame last = screen.frame();
  last.cursorVisible = true;
  last.cursorShape = CursorShape::Initial;
  display->finish(last);
}

}  // namespace rs
