#include "console/console.h"

#include "console/screen.h"

namespace rs {
namespace {
Display* gDisplay = nullptr;
}

void AttachDisplay(Display* display) { gDisplay = display; }

void UpdateDisplay() {
  // Nothing is drawn before the program's first screen operation.
  if (gDisplay != nullptr && TheScreen().touched()) gDisplay->present(TheScreen().frame());
}

void FinishDisplay() {
  if (gDisplay == nullptr) return;
  Frame last = TheScreen().frame();
  last.cursorVisible = true;
  last.cursorShape = CursorShape::Initial;
  gDisplay->finish(last);
}

}  // namespace rs
