#include "console/console.h"

#include "runtime/runtime.h"

namespace rs {

void UpdateDisplay(Display* display, const Screen& screen) {
  // Nothing is drawn before the program's first screen operation.
  if (display != nullptr && screen.touched()) display->present(screen.frame());
}

void UpdateDisplay() {
  Runtime& runtime = CurrentRuntime();
  UpdateDisplay(runtime.display, runtime.screen);
}

void FinishDisplay() {
  Runtime& runtime = CurrentRuntime();
  if (runtime.display == nullptr) return;
  Frame last = runtime.screen.frame();
  last.cursorVisible = true;
  last.cursorShape = CursorShape::Initial;
  runtime.display->finish(last);
}

}  // namespace rs
