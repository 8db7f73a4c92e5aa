#include "terminal/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "terminal/cp437.h"

namespace rs {
namespace {

constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view WRAP_OFF = "\x1b[?7l";
constexpr std::string_view WRAP_ON = "\x1b[?7h";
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

constexpr int COLS = Frame::COLS;
constexpr int ROWS = Frame::ROWS;

// The PC palette counts blue, green, red; ANSI counts red, green, blue.
constexpr std::array<int, 8> IBM_TO_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 16> VGA_COLOURS = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// An entry 16-255 of the standard 256-colour palette: the 6x6x6 cube on the
// levels 0, 95, 135, 175, 215, 255, then the grey ramp 8, 18, ... 238.
constexpr Rgb XtermPaletteColour(int index) {
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  const int i = index - 16;
  constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
  return {LEVELS[i / 36], LEVELS[i / 6 % 6], LEVELS[i % 6]};
}

// The palette entry nearest to each VGA colour, by squared distance in RGB
// (ties to the lower index). Entries 0-15 are left out: each terminal sets
// those to colours of its own, which is why this tier exists.
constexpr std::array<int, 16> NearestPaletteEntries() {
  std::array<int, 16> nearest{};
  for (std::size_t c = 0; c < VGA_COLOURS.size(); ++c) {
    int best = -1;
    long bestDistance = 0;
    for (int index = 16; index < 256; ++index) {
      const Rgb p = XtermPaletteColour(index);
      const long dr = p.r - VGA_COLOURS[c].r, dg = p.g - VGA_COLOURS[c].g, db = p.b - VGA_COLOURS[c].b;
      const long distance = dr * dr + dg * dg + db * db;
      if (best < 0 || distance < bestDistance) {
        best = index;
        bestDistance = distance;
      }
    }
    nearest[c] = best;
  }
  return nearest;
}
constexpr std::array<int, 16> PALETTE_ENTRY = NearestPaletteEntries();
static_assert(PALETTE_ENTRY[7] == 248, "light grey is A8A8A8 on the grey ramp");

void AppendNumber(std::string& out, int n) {
  char buffer[12];
  int len = 0;
  do {
    buffer[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buffer[--len];
}

// CSI n <final>, leaving out a parameter of 1 (the default of every move).
void AppendMove(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

// CUP; a row of 1 is left out too (ESC [ ; col H).
std::string Cup(int row, int col) {
  std::string s = "\x1b[";
  if (row != 1) AppendNumber(s, row);
  if (col != 1) {
    s += ';';
    AppendNumber(s, col);
  }
  s += 'H';
  return s;
}

// The byte the terminal's line-drawing set shows the glyph with, if any.
std::optional<char> LineSetGlyph(const LineDrawing& set, std::uint8_t code) {
  const char letter = Cp437LineDrawingLetter(code);
  if (letter == 0 || !set.usable()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < set.acsc.size(); i += 2) {
    if (set.acsc[i] == letter) return set.acsc[i + 1];
  }
  return std::nullopt;
}

bool IsBlank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0; }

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

int PaletteEntry(int ibm) { return PALETTE_ENTRY[static_cast<std::size_t>(ibm & 15)]; }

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

void Renderer::setPen(std::string& out, std::uint8_t attr) {
  if (penKnown_ && pen_ == attr) return;
  // From what is set, only what changes; or everything from a reset (an
  // empty first parameter is SGR 0, which also drops whatever the shell left
  // set), which is shorter where bold or blink go off as both colours change.
  if (!penKnown_) {
    out += penSequence(attr, true);
  } else {
    std::string change = penSequence(attr, false);
    std::string reset = penSequence(attr, true);
    out += reset.size() < change.size() ? reset : change;
  }
  penKnown_ = true;
  pen_ = attr;
}

std::string Renderer::penSequence(std::uint8_t attr, bool fromReset) const {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  const bool blink = (attr & 0x80) != 0;
  const bool eight = options_.colours == ColourMode::Ansi8;
  // With eight colours a light foreground is the dark one in bold, which
  // the Linux console and most terminals show in the light colour.
  const bool bright = (fg & 8) != 0;
  const bool fgChange = fromReset || (eight ? (fg & 7) != (pen_ & 7) : fg != (pen_ & 15));
  const bool bgChange = fromReset || bg != ((pen_ >> 4) & 7);
  const bool blinkChange = fromReset ? blink : blink != ((pen_ & 0x80) != 0);
  const bool boldChange = eight && (fromReset ? bright : bright != ((pen_ & 8) != 0));
  std::string out = "\x1b[";
  bool any = fromReset;
  auto separate = [&] {
    if (any) out += ';';
    any = true;
  };
  if (blinkChange) {
    separate();
    out += blink ? "5" : "25";
  }
  if (boldChange) {
    separate();
    out += bright ? "1" : "22";
  }
  auto colour = [&](int ibm, bool foreground) {
    separate();
    const Rgb& rgb = VGA_COLOURS[static_cast<std::size_t>(ibm)];
    switch (options_.colours) {
      case ColourMode::Direct:
        out += foreground ? "38;2;" : "48;2;";
        AppendNumber(out, rgb.r);
        out += ';';
        AppendNumber(out, rgb.g);
        out += ';';
        AppendNumber(out, rgb.b);
        break;
      case ColourMode::Indexed256:
        out += foreground ? "38;5;" : "48;5;";
        AppendNumber(out, PALETTE_ENTRY[static_cast<std::size_t>(ibm)]);
        break;
      case ColourMode::Ansi16:
        AppendNumber(
            out, (foreground ? (ibm < 8 ? 30 : 90) : 40) + IBM_TO_ANSI[static_cast<std::size_t>(ibm & 7)]);
        break;
      case ColourMode::Ansi8:
        AppendNumber(out, (foreground ? 30 : 40) + IBM_TO_ANSI[static_cast<std::size_t>(ibm & 7)]);
        break;
    }
  };
  if (fgChange) colour(fg, true);
  if (bgChange) colour(bg, false);
  out += 'm';
  return out;
}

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
