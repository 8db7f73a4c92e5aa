#include "ui/drawing.h"

#include "console/screen.h"
#include "state/statements.h"

namespace rs {

// The loops below count over single-precision values and stop once the
// counter is greater than the end, so fractional coordinates step by whole
// units from where they start, and an empty range does nothing.

void FillRect(float x1, float y1, float x2, float y2, std::string_view text) {
  // With no rows the column loop paints nothing either; leaving at once keeps
  // huge columns, where adding 1 no longer changes a float, from spinning.
  if (!(y1 <= y2)) return;
  for (float c = x1; c <= x2; c += 1.0f) {
    for (float r = y1; r <= y2; r += 1.0f) {
      stmt::Locate(ToInteger(r), ToInteger(c));
      stmt::PrintText(text, false);
    }
  }
}

namespace {

void PutGlyph(float row, float col, std::string_view glyph) {
  stmt::Locate(ToInteger(row), ToInteger(col));
  stmt::PrintText(glyph, true);
}

}  // namespace

void DrawFrame(float x1, float y1, float x2, float y2) {
  for (float c = x1 + 1.0f; c <= x2 - 1.0f; c += 1.0f) {
    PutGlyph(y1, c, HORIZONTAL_EDGE);
    PutGlyph(y2, c, HORIZONTAL_EDGE);
  }
  for (float r = y1 + 1.0f; r <= y2 - 1.0f; r += 1.0f) {
    PutGlyph(r, x1, VERTICAL_EDGE);
    PutGlyph(r, x2, VERTICAL_EDGE);
  }
  PutGlyph(y1, x1, TOP_LEFT_CORNER);
  PutGlyph(y2, x1, BOTTOM_LEFT_CORNER);
  PutGlyph(y1, x2, TOP_RIGHT_CORNER);
  PutGlyph(y2, x2, BOTTOM_RIGHT_CORNER);
}

int TitleColumn(float x1, float x2, std::string_view title) {
  // Single-precision arithmetic, as the coordinates themselves are.
  const float length = static_cast<float>(title.size());
  return ToInteger(x1 + (x2 - x1) / 2.0f - length / 2.0f);
}

void DrawBox(float x1, float y1, float x2, float y2, std::string_view title) {
  for (float c = x1 + 1.0f; c <= x2 - 1.0f && y1 + 1.0f <= y2 - 1.0f; c += 1.0f) {
    for (float r = y1 + 1.0f; r <= y2 - 1.0f; r += 1.0f) {
      stmt::Locate(ToInteger(r), ToInteger(c));
      stmt::PrintText(" ", true);
    }
  }
  DrawFrame(x1, y1, x2, y2);
  stmt::Locate(ToInteger(y1), TitleColumn(x1, x2, title));
  stmt::PrintText(title, false);
}

}  // namespace rs
