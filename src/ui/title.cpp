/*
 * Paints the pattern before printing the banner, since the fill covers row 25 as well.
 */
#include "ui/title.h"

#include "state/statements.h"
#include "ui/drawing.h"

namespace rs {

void ShowTitle() {
  stmt::SetTextMode();
  stmt::SetColor(5, 7);
  stmt::ClearScreen();
  FillRect(1, 1, 80, 25, PATTERN_TEXT);
  stmt::SetColor(15);
  stmt::Locate(25, 1);
  stmt::PrintText(TITLE_BANNER, false);
}

}  // namespace rs
