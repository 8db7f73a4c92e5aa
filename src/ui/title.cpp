#include "ui/title.h"

#include "console/screen.h"
#include "state/statements.h"
#include "ui/drawing.h"

namespace rs {

void ShowTitle() {
  SetTextMode();
  SetColor(5, 7);
  ClearScreen();
  FillRect(1, 1, 80, 25, PATTERN_TEXT);
  SetColor(15);
  Locate(25, 1);
  PrintText(TITLE_BANNER, false);
}

}  // namespace rs
