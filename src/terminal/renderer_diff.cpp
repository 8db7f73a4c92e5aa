// The frame comparison: the cells that changed since the last frame sent,
// and how each run of them goes out (written, erased, repeated).
#include <array>
#include <string>

#include "terminal/frame.h"
#include "terminal/renderer.h"
#include "terminal/renderer_sequences.h"

namespace rs {
namespace {

using namespace renderer_sequences;

bool IsBlank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0; }

}  // namespace

void Renderer::drawCells(std::string& out, const Frame& frame, bool full) {
  // nextChanged[i]: the first changed cell at or after i, -1 when none.
  std::array<int, ROWS * COLS + 1> nextChanged;
  nextChanged[ROWS * COLS] = -1;
  const int first = rowOffset_ * COLS;
  for (int i = ROWS * COLS - 1; i >= 0; --i) {
    const auto u = static_cast<std::size_t>(i);
    const bool changed = i >= first && (full || frame.cells[u] != sent_.cells[u]);
    nextChanged[u] = changed ? i : nextChanged[u + 1];
  }
  for (int i = nextChanged[static_cast<std::size_t>(first)]; i >= 0;) {
    const Cell& cell = frame.cells[static_cast<std::size_t>(i)];
    const int trow = termRow(i / COLS + 1);
    const int tcol = i % COLS + 1;
    setPen(out, cell.attr);
    int resume = i;
    if (!(options_.bce && IsBlank(cell) && tryErase(out, frame, nextChanged, i, resume))) {
      out += moveTo(cursor_, trow, tcol, true, frame);
      resume = putRun(out, frame, nextChanged, i);
    }
    i = nextChanged[static_cast<std::size_t>(resume + 1)];
  }
  // Whatever comes after (the shell's text after a crash, a notice) is
  // plain text.
  leaveLineSet(out);
}

void Renderer::appendGlyph(std::string& out, std::uint8_t code) {
  const std::string& glyph = glyphs_[code];
  if (inLineSet_[code]) {
    if (!lineSetOn_) {
      if (!lineSetEnabled_) out += options_.lineDrawing.enable;
      lineSetEnabled_ = true;
      out += options_.lineDrawing.enter;
      lineSetOn_ = true;
    }
  } else if (lineSetOn_ && glyph != " ") {
    // A blank is a blank in either set; anything else would be a line glyph.
    leaveLineSet(out);
  }
  out += glyph;
}

void Renderer::leaveLineSet(std::string& out) {
  if (!lineSetOn_) return;
  out += options_.lineDrawing.leave;
  lineSetOn_ = false;
}

bool Renderer::tryErase(std::string& out, const Frame& frame,
                        const std::array<int, Frame::ROWS * Frame::COLS + 1>& nextChanged, int index,
                        int& resume) {
  const int frow = index / COLS + 1;
  const int col = index % COLS + 1;
  const int trow = termRow(frow);
  const std::uint8_t attr = frame.cells[static_cast<std::size_t>(index)].attr;
  int end = col;
  while (end < COLS && IsBlank(frame.at(frow, end + 1)) && frame.at(frow, end + 1).attr == attr) ++end;
  // The last cell of the run that needs painting.
  int lastChanged = col;
  for (int c = col + 1; c <= end; ++c) {
    if (nextChanged[static_cast<std::size_t>(index + c - col)] == index + c - col) lastChanged = c;
  }
  const int count = lastChanged - col + 1;
  const bool toLineEnd = end == COLS && size_.cols == COLS;
  if (count < 4 && !toLineEnd) return false;

  std::string erase;
  if (toLineEnd) {
    erase = "\x1b[K";
  } else {
    AppendMove(erase, count, 'X');
  }
  const Cursor here{true, false, trow, col};
  const Cursor afterBlanks = lastChanged < size_.cols ? Cursor{true, false, trow, lastChanged + 1}
                                                      : Cursor{true, true, trow, lastChanged};
  std::size_t costWrite = moveTo(cursor_, trow, col, true, frame).size() + static_cast<std::size_t>(count);
  const std::string start = moveTo(cursor_, trow, col, false, frame);
  std::size_t costErase = start.size() + erase.size();
  const int next = nextChanged[static_cast<std::size_t>(index + count)];
  if (next >= 0) {
    const int nrow = termRow(next / COLS + 1);
    const int ncol = next % COLS + 1;
    costWrite += moveTo(afterBlanks, nrow, ncol, true, frame).size();
    costErase += moveTo(here, nrow, ncol, true, frame).size();
  }
  if (costErase >= costWrite) return false;
  out += start;
  out += erase;
  cursor_ = here;
  resume = index + count - 1;
  if (eraseLosesForeground(attr)) {
    const int erasedTo = toLineEnd ? COLS : lastChanged;
    for (int i = index; i <= index + erasedTo - col; ++i) foregroundLost_.set(static_cast<std::size_t>(i));
  }
  return true;
}

bool Renderer::eraseLosesForeground(std::uint8_t attr) const {
  switch (options_.erasedForeground) {
    case ErasedForeground::Pen: return false;
    case ErasedForeground::Dark: return (attr & 8) != 0;
    case ErasedForeground::Default: return true;
  }
  return true;
}

bool Renderer::repeats(std::uint8_t code) const {
  const std::string& glyph = glyphs_[code];
  switch (options_.repeat) {
    case RepeatMode::None: return false;
    // A multiplexer's own REP may not know that its last character came
    // from the line-drawing set.
    case RepeatMode::Ascii:
      return glyph.size() == 1 && glyph[0] >= 0x20 && glyph[0] < 0x7F && !inLineSet_[code];
    case RepeatMode::Any: return true;
  }
  return false;
}

int Renderer::putRun(std::string& out, const Frame& frame,
                     const std::array<int, Frame::ROWS * Frame::COLS + 1>& nextChanged, int index) {
  const Cell& cell = frame.cells[static_cast<std::size_t>(index)];
  const std::string& glyph = glyphs_[cell.ch];
  const int frow = index / COLS + 1;
  const int col = index % COLS + 1;
  const int trow = termRow(frow);
  int last = col;
  if (repeats(cell.ch)) {
    // The run of the same cell on this row, up to its last cell to paint;
    // cells in it that are already shown are written again, unchanged.
    int lastChanged = col;
    for (int c = col + 1; c <= COLS && frame.at(frow, c) == cell; ++c) {
      if (nextChanged[static_cast<std::size_t>(index + c - col)] == index + c - col) lastChanged = c;
    }
    if (lastChanged > col) {
      std::string rep;
      AppendMove(rep, lastChanged - col, 'b');
      // What the cells after the first would cost without it: each changed
      // one written, with the moves between them.
      std::size_t plain = 0;
      Cursor at{true, false, trow, col + 1};
      for (int c = col + 1; c <= lastChanged; ++c) {
        if (nextChanged[static_cast<std::size_t>(index + c - col)] != index + c - col) continue;
        std::string move;
        horizontal(move, at, c, trow, frame);
        plain += move.size() + glyph.size();
        at.col = c + 1;
      }
      if (rep.size() < plain) {
        const bool bottomRight = trow == size_.rows && lastChanged == size_.cols;
        if (bottomRight) out += WRAP_OFF;
        appendGlyph(out, cell.ch);
        out += rep;
        if (bottomRight) out += WRAP_ON;
        last = lastChanged;
      }
    }
  }
  if (last == col) putGlyph(out, cell, trow, col);
  for (int i = index; i <= index + last - col; ++i) foregroundLost_.reset(static_cast<std::size_t>(i));
  cursor_ = last < size_.cols ? Cursor{true, false, trow, last + 1} : Cursor{true, true, trow, last};
  return index + last - col;
}

void Renderer::putGlyph(std::string& out, const Cell& cell, int trow, int tcol) {
  // The bottom right cell of the terminal is written with autowrap off, so
  // that no terminal can take it as a reason to scroll.
  const bool bottomRight = trow == size_.rows && tcol == size_.cols;
  if (bottomRight) out += WRAP_OFF;
  appendGlyph(out, cell.ch);
  if (bottomRight) out += WRAP_ON;
  foregroundLost_.reset(static_cast<std::size_t>((frameRow(trow) - 1) * COLS + tcol - 1));
  cursor_ = tcol < size_.cols ? Cursor{true, false, trow, tcol + 1} : Cursor{true, true, trow, tcol};
}

}  // namespace rs
