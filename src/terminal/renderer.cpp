#include "terminal/renderer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/renderer_sequences.h"

namespace rs {
namespace {

using namespace renderer_sequences;

constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
// SGR with its parameter left at the default, 0: the terminal's own colours.
constexpr std::string_view RESET_COLOURS = "\x1b[m";
// Written in a fatal-signal handler after CAN, where the spelled-out form is
// the one every terminal has read for decades.
constexpr std::string_view EMERGENCY_RESET_COLOURS = "\x1b[0m";
// Erases the whole window to the terminal's default colours. SGR 0 first, so
// that the erase needs no background colour erase to come out in them.
constexpr std::string_view ERASE_WINDOW = "\x1b[m\x1b[H\x1b[J";

// Updates longer than this go out between synchronized-output marks. A
// shorter one is one write() that the kernel passes to the terminal in one
// piece (Linux's tty layer splits writes into chunks of 2048 bytes), so the
// terminal reads and shows it whole anyway, and marks would only add 16
// bytes to a key echo. Half a chunk leaves room for a terminal that reads
// less at a time.
constexpr std::size_t SYNC_THRESHOLD = 1024;

// The byte the terminal's line-drawing set shows the glyph with, if any.
std::optional<char> LineSetGlyph(const LineDrawing& set, std::uint8_t code) {
  const char letter = Cp437LineDrawingLetter(code);
  if (letter == 0 || !set.usable()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < set.acsc.size(); i += 2) {
    if (set.acsc[i] == letter) return set.acsc[i + 1];
  }
  return std::nullopt;
}

// Breaks the notice into lines of at most `width` characters, at blanks
// where it can.
std::vector<std::string> WrapWords(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (width < 1) return lines;
  const auto w = static_cast<std::size_t>(width);
  while (!text.empty()) {
    if (text.size() <= w) {
      lines.emplace_back(text);
      break;
    }
    std::size_t cut = text.rfind(' ', w);
    std::size_t skip = 1;
    if (cut == std::string_view::npos || cut == 0) {
      cut = w;
      skip = 0;
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut + skip);
  }
  return lines;
}

}  // namespace

bool ShowsScreen(TerminalSize size) { return size.cols >= COLS && size.rows >= ROWS - 1; }

std::string SmallTerminalNotice(TerminalSize size, NoticeKeys keys) {
  std::string text = "ringsmith needs a terminal of 80x25 (or 80x24); this one is " +
                     std::to_string(size.cols) + "x" + std::to_string(size.rows) + ".";
  switch (keys) {
    case NoticeKeys::Ignored: text += " Until then keys are ignored; Ctrl-C quits."; break;
    case NoticeKeys::HangUp: text += " Any key hangs up."; break;
    case NoticeKeys::None: break;
  }
  return text;
}

Renderer::Renderer(DisplayOptions options) : options_(std::move(options)) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    if (!options_.glyphs[c].empty()) {
      glyphs_[c] = options_.glyphs[c];
    } else if (auto line = LineSetGlyph(options_.lineDrawing, c)) {
      glyphs_[c] = std::string(1, *line);
      inLineSet_[c] = true;
      usesLineSet_ = true;
    } else {
      glyphs_[c] = std::string(1, Cp437AsciiFallback(c));
    }
  }
  updateEmergencyBytes();
}

std::string Renderer::render(const Frame& frame, TerminalSize size) { return update(frame, size, false); }

std::string Renderer::finish(const Frame& frame, TerminalSize size) { return update(frame, size, true); }

void Renderer::invalidate() {
  sentValid_ = false;
  noticeShown_ = false;
  cursor_ = Cursor{};
  foregroundLost_.reset();
  penKnown_ = false;
  cursorVisible_ = -1;
  shapeKnown_ = false;
  lineSetEnabled_ = false;
}

void Renderer::setColourMode(ColourMode mode) {
  options_.colours = mode;
  penKnown_ = false;
}

void Renderer::setInitialCursorStyle(int ps) {
  initialStyle_ = (ps >= 0 && ps <= 6) ? ps : 0;
  updateEmergencyBytes();
}

void Renderer::updateEmergencyBytes() {
  // CAN first: it abandons an escape sequence cut off half-way.
  std::string bytes = "\x18";
  bytes += SYNC_END;
  bytes += EMERGENCY_RESET_COLOURS;
  bytes += WRAP_ON;
  if (usesLineSet_) bytes += options_.lineDrawing.leave;
  if (shapeChanged_) bytes += shapeSequence(CursorShape::Initial);
  bytes += SHOW_CURSOR;
  emergencyBytes_ = std::move(bytes);
}

// The DECSCUSR parameter a shape is set with: two shapes with the same one
// look alike, and a change between them is not sent.
int Renderer::styleOf(CursorShape shape) const {
  switch (shape) {
    case CursorShape::Underline: return 4;
    case CursorShape::Block: return 2;
    case CursorShape::Initial: break;
  }
  return initialStyle_;
}

std::string Renderer::shapeSequence(CursorShape shape) const {
  if (options_.consoleCursorSizes) {
    // Underline, lower half, or the console's default size.
    switch (shape) {
      case CursorShape::Underline: return "\x1b[?2c";
      case CursorShape::Block: return "\x1b[?4c";
      case CursorShape::Initial: return "\x1b[?0c";
    }
  }
  std::string s = "\x1b[";
  AppendNumber(s, styleOf(shape));
  s += " q";
  return s;
}

std::string Renderer::update(const Frame& frame, TerminalSize size, bool last) {
  std::string out;
  if (size != size_) {
    size_ = size;
    invalidate();
  }
  if (!ShowsScreen(size)) {
    // Once the program has ended, the notice no longer speaks of keys.
    std::string text = SmallTerminalNotice(size, last ? NoticeKeys::None : noticeKeys_);
    if (!noticeShown_ || text != noticeText_) renderNotice(out, size, text);
    if (last) {
      out += RESET_COLOURS;
      out += WRAP_ON;
      if (styleOf(shapeSent_) != initialStyle_ || (!shapeKnown_ && shapeChanged_))
        out += shapeSequence(CursorShape::Initial);
      shapeSent_ = CursorShape::Initial;
      shapeKnown_ = true;
      out += Cup(std::clamp(noticeLines_ + 1, 1, std::max(size.rows, 1)), 1);
      out += SHOW_CURSOR;
      cursorVisible_ = 1;
      cursor_ = Cursor{};
    }
  } else {
    rowOffset_ = size.rows == ROWS - 1 ? 1 : 0;
    const bool full = !sentValid_;
    bool changed = full;
    for (std::size_t i = static_cast<std::size_t>(rowOffset_ * COLS); !changed && i < frame.cells.size();
         ++i) {
      changed = frame.cells[i] != sent_.cells[i];
    }
    std::string body;
    // A cursor that is to be hidden goes before the drawing, not after it.
    if (changed && !last && !frame.cursorVisible && cursorVisible_ != 0) {
      body += HIDE_CURSOR;
      cursorVisible_ = 0;
    }
    if (full) {
      // Whatever the window showed around the screen (the shell's text, what
      // a resize reflowed) goes; on a window the screen fills, the paint
      // covers every cell anyway.
      if (size.cols != COLS || size.rows > ROWS) {
        body += ERASE_WINDOW;
        penKnown_ = false;
        cursor_ = Cursor{true, false, 1, 1};
      }
      // Rows are continued by the terminal's own wrap, so make sure it wraps.
      body += WRAP_ON;
    }
    if (changed) drawCells(body, frame, full);
    if (last || frame.cursorVisible) repaintCursorCell(body, frame);
    // Autowrap needs no turning on at the end: every paint from scratch
    // turns it on, and the bottom right cell turns it back on at once.
    if (last) {
      body += RESET_COLOURS;
      penKnown_ = false;
    }
    placeCursor(body, frame, last);
    const bool marked = options_.syncOutput && changed && body.size() > SYNC_THRESHOLD;
    if (marked) out += SYNC_BEGIN;
    out += body;
    if (marked) out += SYNC_END;
    sent_ = frame;
    sentValid_ = true;
  }
  // A burst of bells is one bell's worth of noise; a few are enough.
  if (frame.bells > bellsSent_) out.append(std::min<std::uint32_t>(frame.bells - bellsSent_, 3), '\a');
  bellsSent_ = frame.bells;
  return out;
}

void Renderer::renderNotice(std::string& out, TerminalSize size, const std::string& text) {
  if (options_.syncOutput) out += SYNC_BEGIN;
  out += HIDE_CURSOR;
  out += RESET_COLOURS;
  out += "\x1b[H\x1b[2J";
  auto lines = WrapWords(text, size.cols);
  if (static_cast<int>(lines.size()) > size.rows)
    lines.resize(static_cast<std::size_t>(std::max(size.rows, 0)));
  // The bottom right cell is left alone so that nothing can scroll.
  if (static_cast<int>(lines.size()) == size.rows && !lines.empty() &&
      static_cast<int>(lines.back().size()) >= size.cols) {
    lines.back().resize(static_cast<std::size_t>(size.cols - 1));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += Cup(static_cast<int>(i) + 1, 1);
    out += lines[i];
  }
  if (options_.syncOutput) out += SYNC_END;
  noticeShown_ = true;
  noticeText_ = text;
  noticeLines_ = static_cast<int>(lines.size());
  sentValid_ = false;
  penKnown_ = false;
  cursor_ = Cursor{};
  cursorVisible_ = 0;
}

int Renderer::cursorTermRow(const Frame& frame) const {
  return std::clamp(termRow(std::clamp(frame.cursorRow, 1, ROWS)), 1, size_.rows);
}

// The cursor is about to be shown. Where the terminal draws it in the
// foreground of its cell and an erase left that cell in another one (the
// Linux console: light grey on light grey after white on light grey was
// erased), it could not be seen: the cell is written again.
void Renderer::repaintCursorCell(std::string& out, const Frame& frame) {
  const int trow = cursorTermRow(frame);
  const int tcol = std::clamp(frame.cursorCol, 1, COLS);
  const auto index = static_cast<std::size_t>((frameRow(trow) - 1) * COLS + tcol - 1);
  if (!foregroundLost_.test(index)) return;
  const Cell& cell = frame.cells[index];
  setPen(out, cell.attr);
  out += moveTo(cursor_, trow, tcol, true, frame);
  putGlyph(out, cell, trow, tcol);
}

void Renderer::placeCursor(std::string& out, const Frame& frame, bool last) {
  const bool visible = last || frame.cursorVisible;
  if (!visible) {
    if (cursorVisible_ != 0) out += HIDE_CURSOR;
    cursorVisible_ = 0;
    return;
  }
  const CursorShape shape = last ? CursorShape::Initial : frame.cursorShape;
  // After invalidate() the shape is sent again unless it was never changed.
  if ((options_.cursorShapes || options_.consoleCursorSizes) &&
      (styleOf(shape) != styleOf(shapeSent_) ||
       (!shapeKnown_ && (shapeChanged_ || styleOf(shape) != initialStyle_)))) {
    out += shapeSequence(shape);
    shapeSent_ = shape;
    shapeKnown_ = true;
    if (!shapeChanged_) {
      shapeChanged_ = true;
      updateEmergencyBytes();
    }
  }
  const int trow = cursorTermRow(frame);
  const int tcol = std::clamp(frame.cursorCol, 1, COLS);
  out += moveTo(cursor_, trow, tcol, false, frame);
  cursor_ = Cursor{true, false, trow, tcol};
  if (cursorVisible_ != 1) out += SHOW_CURSOR;
  cursorVisible_ = 1;
}

}  // namespace rs
