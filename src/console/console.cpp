#include "console/console.h"

#include "runtime/runtime.h"

namespace rs {

void UpdateDisplay() {
  Runtime& runtime = CurrentRuntime();
  // Nothing is drawn before the program's first screen operation.
  if (runtime.display != nullptr && runtime.screen.touched())
    runtime.display->present(runtime.screen.frame());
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
