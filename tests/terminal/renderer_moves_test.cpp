// The cursor moves.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/renderer_checks.h"

namespace rs {
namespace {

using namespace test;

// Moves take the shortest form that is safe from where the cursor is.
TEST(Renderer, CursorMovesAreShort) {
  struct Case {
    int fromRow, fromCol, toRow, toCol;
    std::string move;
  };
  // Going from column 10 to 8 takes two backspaces, but to 3 it would take seven, so the four
  // bytes of ESC[3G win. Blanks can move the cursor right because the cells passed over are blank
  // already. An omitted row in ESC[;30H means row 1.
  const Case cases[] = {
      {5, 10, 5, 10, ""},          {5, 10, 5, 11, " "},       {5, 10, 5, 13, "   "},
      {5, 10, 5, 30, "\x1b[30G"},  {5, 10, 5, 1, "\r"},       {5, 10, 5, 8, "\b\b"},
      {5, 10, 5, 3, "\x1b[3G"},    {5, 10, 6, 1, "\r\n"},     {5, 10, 7, 1, "\r\n\n"},
      {5, 10, 6, 10, "\x1b[B"},    {5, 10, 1, 1, "\x1b[H"},   {5, 10, 20, 40, "\x1b[20;40H"},
      {5, 10, 9, 1, "\x1b[9H"},    {5, 10, 3, 10, "\x1b[3d"}, {5, 10, 4, 10, "\x1b[A"},
      {5, 10, 1, 30, "\x1b[;30H"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{});
    Frame frame;
    frame.cursorVisible = true;
    frame.cursorRow = c.fromRow;
    frame.cursorCol = c.fromCol;
    // Output dropped: this paint only leaves the renderer's cursor at the starting cell.
    renderer.render(frame, {25, 80});
    frame.at(c.toRow, c.toCol).ch = 'Z';
    const std::string bytes = renderer.render(frame, {25, 80});
    // Bytes after the Z, which take the cursor back to its place, are not compared.
    EXPECT_EQ(bytes.substr(0, bytes.find('Z')), c.move)
        << "from (" << c.fromRow << "," << c.fromCol << ") to (" << c.toRow << "," << c.toCol << ")";
  }
}

}  // namespace
}  // namespace rs
