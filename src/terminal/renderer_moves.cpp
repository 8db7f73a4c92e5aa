// The cursor moves: the shortest bytes that take the cursor from where it
// is to a cell.
#include <string>

#include "terminal/frame.h"
#include "terminal/renderer.h"
#include "terminal/renderer_sequences.h"

namespace rs {

using namespace renderer_sequences;

void Renderer::horizontal(std::string& out, const Cursor& from, int tcol, int trow,
                          const Frame& frame) const {
  const int a = from.col;
  const int b = tcol;
  if (a == b) return;
  std::string best;
  AppendMove(best, b, 'G');
  auto consider = [&](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (b > a) {
    std::string forward;
    AppendMove(forward, b - a, 'C');
    consider(std::move(forward));
    // Writing the cells in between again is shortest for short gaps in the
    // colours already set; they hold what the terminal already shows.
    if (penKnown_ && b - a <= 8) {
      std::string again;
      const int frow = frameRow(trow);
      bool same = true;
      for (int c = a; same && c < b; ++c) {
        const Cell& cell = frame.at(frow, c);
        // Only glyphs of the set the terminal is in now (a blank is in both).
        same = cell.attr == pen_ && !inLineSet_[cell.ch] && (!lineSetOn_ || glyphs_[cell.ch] == " ");
        again += glyphs_[cell.ch];
      }
      if (same) consider(std::move(again));
    }
  } else {
    if (b == 1) consider("\r");
    if (a - b <= 3) consider(std::string(static_cast<std::size_t>(a - b), '\b'));
    std::string back;
    AppendMove(back, a - b, 'D');
    consider(std::move(back));
  }
  out += best;
}

std::string Renderer::moveTo(const Cursor& from, int trow, int tcol, bool forGlyph,
                             const Frame& frame) const {
  if (from.known && !from.pending && from.row == trow && from.col == tcol) return {};
  std::string best = Cup(trow, tcol);
  if (!from.known) return best;
  if (from.pending) {
    // The terminal's own wrap carries the next glyph to the next row.
    if (forGlyph && tcol == 1 && trow == from.row + 1 && from.row < size_.rows) return {};
    return best;
  }
  auto consider = [&](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (from.row == trow) {
    std::string h;
    horizontal(h, from, tcol, trow, frame);
    consider(std::move(h));
    return best;
  }
  std::string vertical;
  AppendMove(vertical, trow, 'd');
  std::string relative;
  if (trow > from.row) {
    AppendMove(relative, trow - from.row, 'B');
  } else {
    AppendMove(relative, from.row - trow, 'A');
  }
  if (relative.size() < vertical.size()) vertical = std::move(relative);
  horizontal(vertical, from, tcol, trow, frame);
  consider(std::move(vertical));
  // CR LF: the line feed never scrolls, as the target row is on the screen.
  if (trow > from.row && trow - from.row <= 3) {
    std::string down = "\r";
    down.append(static_cast<std::size_t>(trow - from.row), '\n');
    horizontal(down, Cursor{true, false, trow, 1}, tcol, trow, frame);
    consider(std::move(down));
  }
  return best;
}

}  // namespace rs
