/*
 * Prices in bytes the cheapest way to turn one screen into the next, without producing any output.
 * paint holds the modelled terminal (cells, pen and cursor) in state_, and paintCells walks the
 * changed cells, adding colour, move and glyph or erase costs while it updates that state. Each
 * frame is priced from what the one before left, so frames must be passed in display order.
 */
#include "lower_bound.h"

#include <algorithm>
#include <climits>
#include <set>

#include "ncurses_painter.h"
#include "terminal/cp437.h"

namespace rs::bench {
namespace {

constexpr int COLS = Frame::COLS;
constexpr int ROWS = Frame::ROWS;

// Decimal length of a non-negative number; 0 has one digit.
long Digits(int n) {
  long d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// CSI n <final> with a parameter of 1 left out.
long CsiCount(int n) { return 3 + (n == 1 ? 0 : Digits(n)); }

// Code 0 counts as a blank like the space, so cells of either kind may be erased.
bool IsBlank(const Cell& c) { return c.ch == ' ' || c.ch == 0; }

// 0xAA5500 is "38;2;170;85;0", 13 bytes; a background (48) is as long.
long RgbParam(int rgb) {  // "38;2;r;g;b"
  return 5 + Digits(rgb >> 16) + 1 + Digits((rgb >> 8) & 255) + 1 + Digits(rgb & 255);
}

}  // namespace

// An empty table entry is counted as one byte, so no glyph is free.
int LowerBound::glyphBytes(std::uint8_t ch) const {
  const std::size_t bytes = options_.glyphs[ch].size();
  return bytes == 0 ? 1 : static_cast<int>(bytes);
}

LowerBound::Pen LowerBound::penFor(std::uint8_t attr) const {
  Pen p;
  p.known = true;
  p.fg = attr & 15;
  p.bg = (attr >> 4) & 7;
  p.blink = (attr & 0x80) != 0;
  // With eight colours the intensity bit becomes bold: attribute 0x1E is foreground 14 on 1
  // elsewhere, but bold 6 on 1 here.
  if (options_.colours == ColourMode::Ansi8) {
    p.bold = (p.fg & 8) != 0;
    p.fg &= 7;
  }
  return p;
}

long LowerBound::penCost(const Pen& from, const Pen& to) const {
  if (from.known && from.fg == to.fg && from.bg == to.bg && from.blink == to.blink && from.bold == to.bold)
    return 0;
  // Grey and black may be the terminal's own colours (39, 49), whichever
  // painter has them so.
  auto length = [&](int ibm, bool isDefault) -> long {
    if (options_.colours == ColourMode::Direct && (exact_ || !isDefault))
      return RgbParam(VGA_RGB[static_cast<std::size_t>(ibm)]);
    if (options_.colours == ColourMode::Indexed256 && exact_) return 5 + Digits(PaletteEntry(ibm));  // 38;5;n
    // The remaining colours are two-digit codes; a background is at most 7, so it never needs the
    // three-digit bright ones.
    return 2;
  };
  auto fgLength = [&](int fg) { return length(fg, fg == 7); };
  auto bgLength = [&](int bg) { return length(bg, bg == 0); };
  // From the reset (an empty first parameter): what differs from the defaults.
  long reset = 0;
  // Starts at 1 for the empty parameter that resets. Foreground 14 on background 1 as theme
  // colours is CSI ;93;44m: 3 + 4 + 2 separators = 9 bytes.
  int params = 1;
  auto add = [](long& sum, int& n, long length) {
    sum += length;
    ++n;
  };
  if (exact_ || to.fg != 7) add(reset, params, fgLength(to.fg));
  if (exact_ || to.bg != 0) add(reset, params, bgLength(to.bg));
  if (to.blink) add(reset, params, 1);
  if (to.bold) add(reset, params, 1);
  long best = 3 + reset + (params - 1);
  // Changing only what differs needs a known pen. Equal pens have returned already, so n is at
  // least 1 here. Blink and bold take one digit to set and two to clear.
  if (from.known) {
    long change = 0;
    int n = 0;
    if (from.fg != to.fg) add(change, n, fgLength(to.fg));
    if (from.bg != to.bg) add(change, n, bgLength(to.bg));
    if (from.blink != to.blink) add(change, n, to.blink ? 1 : 2);
    if (from.bold != to.bold) add(change, n, to.bold ? 1 : 2);
    best = std::min(best, 3 + change + (n - 1));
  }
  return best;
}

long LowerBound::horizontalCost(const State& s, const Frame& frame, int row, int from, int to) const {
  if (from == to) return 0;
  long best = CsiCount(to);  // HPA
  if (to > from) {
    best = std::min(best, CsiCount(to - from));  // CUF
    // Writing the cells in between again, in the colours set.
    long again = 0;
    // Writing over the gap is allowed only if each cell already shows its final content in the
    // current pen. Going from column 10 to 12 over ASCII then costs 2 bytes, against 4 for CUF and
    // 5 for HPA.
    bool same = s.pen.known;
    for (int c = from; same && c < to; ++c) {
      const Cell& cell = frame.at(row, c);
      const Pen p = penFor(cell.attr);
      same = p.fg == s.pen.fg && p.bg == s.pen.bg && p.blink == s.pen.blink && p.bold == s.pen.bold &&
             s.shown.at(row, c) == cell;
      again += glyphBytes(cell.ch);
    }
    if (same) best = std::min(best, again);
  } else {
    if (to == 1) best = 1;                       // CR
    best = std::min<long>(best, from - to);      // BS
    best = std::min(best, CsiCount(from - to));  // CUB
  }
  return best;
}

long LowerBound::moveCost(const State& s, const Frame& frame, int row, int col, bool forGlyph) const {
  const Cursor& c = s.cursor;
  const long cup = 3 + ((row == 1 && col == 1) ? 0 : Digits(row)) + (col != 1 ? 1 + Digits(col) : 0);
  // Relative moves need a known start, so only the absolute address is left.
  if (!c.known) return cup;
  // After a write into the last column the next glyph wraps by itself; an erase or a final cursor
  // placement does not trigger that, hence forGlyph.
  if (c.pending && forGlyph && col == 1 && row == c.row + 1) return 0;  // the terminal's own wrap
  if (!c.pending && c.row == row && c.col == col) return 0;
  long best = cup;
  if (c.row == row) return std::min(best, horizontalCost(s, frame, row, c.col, col));
  const int rows = row > c.row ? row - c.row : c.row - row;
  long vertical = std::min(CsiCount(row), CsiCount(rows));     // VPA, CUD/CUU
  if (row > c.row) vertical = std::min<long>(vertical, rows);  // LF
  // The row changes first, so the sideways part is judged by the cells of the target row.
  best = std::min(best, vertical + horizontalCost(s, frame, row, c.col, col));
  // To the row's start first: CR LF..., CNL, CPL.
  long toStart = CsiCount(rows);
  if (row > c.row) toStart = std::min<long>(toStart, 1 + rows);
  best = std::min(best, toStart + horizontalCost(s, frame, row, 1, col));
  return best;
}

long LowerBound::paintCells(State& s, const Frame& frame, bool shownKnown) const {
  long cost = 0;
  // With shownKnown false every cell counts as changed, whatever s.shown holds.
  auto changed = [&](int row, int col) { return !shownKnown || s.shown.at(row, col) != frame.at(row, col); };
  for (int i = 0; i < ROWS * COLS;) {
    const int row = i / COLS + 1;
    const int col = i % COLS + 1;
    if (!changed(row, col)) {
      ++i;
      continue;
    }
    const Cell& cell = frame.at(row, col);
    // The run of this same cell, and its last cell that changes.
    int runEnd = col;
    while (runEnd < COLS && frame.at(row, runEnd + 1) == cell) ++runEnd;
    // Unchanged cells between two changes of the run are painted along, and those after the last
    // change are left: changes at 10 and 14 in a run to 20 end at 14.
    int end = col;
    for (int c = col + 1; c <= runEnd; ++c) {
      if (changed(row, c)) end = c;
    }
    const Pen pen = penFor(cell.attr);
    cost += penCost(s.pen, pen);
    // Set before the move is priced, because moveCost compares the cells it could write again with
    // this pen.
    s.pen = pen;

    const long glyph = glyphBytes(cell.ch);
    const long toGlyph = moveCost(s, frame, row, col, true);
    long best = toGlyph + (end - col + 1) * glyph;
    bool erased = false;
    const bool ascii = Cp437ToUnicode(cell.ch) < 0x80;
    // REP repeats the glyph just written: ten one-byte cells cost 1 + 4 instead of 10.
    if (end > col && (options_.repeat == RepeatMode::Any || (options_.repeat == RepeatMode::Ascii && ascii)))
      best = std::min(best, toGlyph + glyph + CsiCount(end - col));
    // Without background-colour erase, only grey on black may be erased, and only when those are
    // the terminal's defaults.
    if (IsBlank(cell) && (options_.bce || (!exact_ && cell.attr == 0x07))) {
      const long toErase = moveCost(s, frame, row, col, false);
      long erase = toErase + CsiCount(end - col + 1);            // ECH
      // EL clears to the row's end, so the same blank must reach that far, changed or not.
      if (runEnd == COLS) erase = std::min(erase, toErase + 3);  // EL
      // A tie goes to writing, which also carries the cursor past the run.
      if (erase < best) {
        best = erase;
        erased = true;
      }
    }
    cost += best;
    for (int c = col; c <= end; ++c) s.shown.at(row, c) = cell;
    if (erased) {
      // Erasing leaves the cursor in place; writing moves it on, or leaves the wrap pending in the
      // last column.
      s.cursor = Cursor{true, false, row, col};
    } else if (end < COLS) {
      s.cursor = Cursor{true, false, row, end + 1};
    } else {
      s.cursor = Cursor{true, true, row, COLS};
    }
    // end counts from 1, so it is already the index of the next cell: row 1, end 5 gives 5, which
    // is column 6.
    i = (row - 1) * COLS + end;
  }
  return cost;
}

long LowerBound::paint(const Frame& frame, bool last) {
  long cost = 0;
  if (!started_) {
    started_ = true;
    // Cell by cell, or the whole screen erased first in one of the colours
    // its blanks have.
    State plain;
    long best = paintCells(plain, frame, false);
    State chosen = plain;
    std::set<std::uint8_t> blanks;
    for (const Cell& c : frame.cells) {
      if (IsBlank(c) && (options_.bce || (!exact_ && c.attr == 0x07))) blanks.insert(c.attr);
    }
    for (const std::uint8_t attr : blanks) {
      State s;
      s.pen = penFor(attr);
      // The colour is set before the erase so that it fills the screen. The cursor stays unknown,
      // so the first move is an absolute one.
      long n = penCost(Pen{}, s.pen) + 4;  // CSI 2 J
      s.shown.cells.fill(Cell{' ', attr});
      n += paintCells(s, frame, true);
      if (n < best) {
        best = n;
        chosen = s;
      }
    }
    cost += best;
    state_ = chosen;
  } else {
    cost += paintCells(state_, frame, true);
  }
  const bool visible = last || frame.cursorVisible;
  if (!visible) {
    // CSI ?25l and CSI ?25h are 6 bytes each. The initial -1 matches neither state, so the first
    // frame pays for one of them.
    if (cursorVisible_ != 0) cost += 6;
    cursorVisible_ = 0;
  } else {
    const CursorShape shape = last ? CursorShape::Initial : frame.cursorShape;
    if (options_.cursorShapes && shape != shape_) cost += shape == CursorShape::Initial ? 4 : 5;  // DECSCUSR
    shape_ = shape;
    const int row = std::clamp(frame.cursorRow, 1, ROWS);
    const int col = std::clamp(frame.cursorCol, 1, COLS);
    cost += moveCost(state_, frame, row, col, false);
    state_.cursor = Cursor{true, false, row, col};
    if (cursorVisible_ != 1) cost += 6;
    cursorVisible_ = 1;
  }
  const bool penDefault =
      state_.pen.known && state_.pen.fg == 7 && state_.pen.bg == 0 && !state_.pen.blink && !state_.pen.bold;
  // Exact colours are never the terminal's own, so even grey on black has to be given back.
  if (last && (exact_ || !penDefault)) cost += 3;  // CSI m
  return cost;
}

}  // namespace rs::bench
