// The bytes a screen needs at the least: the glyphs of the cells that
// change, the shortest moves between them and the shortest colour changes,
// with the terminal's erase and repeat where they are shorter. Counted by a
// model painter that goes through the changed cells in reading order and
// at each one takes the cheapest of writing, repeating (REP) and erasing
// (ECH, EL; the whole screen at the start), and the cheapest way there
// (absolute and relative moves, CR, LF, BS, or writing the cells between
// again). It writes no guards, marks or mode changes the cells do not need.
// It is a model, not a proof: a painter that paints out of reading order, or
// takes a longer step now to save more later, could come in under it by a
// few bytes (the benchmark says where any painter does).
#pragma once

#include "terminal/frame.h"
#include "terminal/renderer.h"

namespace rs::bench {

class LowerBound {
 public:
  // With exactColours every colour goes out as the colour tier shows that
  // VGA colour (the palette entry, the RGB value), never as the terminal's
  // own default: the bound of a painter that shows these very colours.
  // Without, grey and black may be the terminal's defaults and 256-colour
  // terminals take the 16 theme colours (SGR 30-37, 90-97), as the ncurses
  // painters have them.
  explicit LowerBound(DisplayOptions options, bool exactColours = false)
      : options_(options), exact_(exactColours) {}

  // The bytes from what the terminal shows (nothing known before the first
  // call) to `frame`; when `last`, also the colours given back and the
  // cursor shown in its start shape.
  long paint(const Frame& frame, bool last);

 private:
  struct Pen {
    bool known = false;
    int fg = 7, bg = 0;
    bool blink = false, bold = false;
  };
  struct Cursor {
    bool known = false;
    bool pending = false;  // written into the last column
    int row = 0, col = 0;
  };
  struct State {
    Pen pen;
    Cursor cursor;
    Frame shown;  // what the terminal shows
  };

  long paintCells(State& s, const Frame& frame, bool shownKnown) const;
  Pen penFor(std::uint8_t attr) const;
  long penCost(const Pen& from, const Pen& to) const;
  long moveCost(const State& s, const Frame& frame, int row, int col, bool forGlyph) const;
  long horizontalCost(const State& s, const Frame& frame, int row, int from, int to) const;
  int glyphBytes(std::uint8_t ch) const;

  DisplayOptions options_;
  bool exact_;
  State state_;
  bool started_ = false;
  int cursorVisible_ = -1;
  CursorShape shape_ = CursorShape::Initial;
};

}  // namespace rs::bench
