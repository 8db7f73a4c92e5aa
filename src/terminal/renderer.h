// Turns frames into the bytes that bring a terminal up to date with them.
// Pure: no I/O, so every byte it sends can be checked in a test.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/character_set.h"
#include "terminal/display.h"
#include "terminal/frame.h"

namespace rs {

// How colours go out. Direct sends the exact VGA colours; Indexed256 each
// as the nearest entry (16-255) of the standard 256-colour palette, since
// entries 0-15 are whatever the terminal's theme makes them; Ansi16 counts
// the light colours as SGR 90-97; Ansi8 is a terminal that has only SGR
// 30-37/40-47, where a light foreground is its dark colour in bold (which
// the Linux console shows light). Backgrounds have eight colours in every
// mode: the attribute's top bit is blink.
enum class ColourMode { Ansi8, Ansi16, Indexed256, Direct };

// Which glyphs the terminal repeats with REP (CSI n b): none, ASCII only
// (multiplexers), or any character.
enum class RepeatMode { None, Ascii, Any };

// The foreground an erased cell (ECH, EL) takes on besides the pen's
// background. It shows only where the terminal draws the cursor in the
// cell's foreground, as the Linux console does: a lost one can leave the
// cursor the colour of the background.
enum class ErasedForeground {
  Pen,      // the pen's (xterm and its kin)
  Dark,     // the pen's without bold, so a light one turns dark (the Linux console)
  Default,  // the terminal's own (tmux, GNU screen)
};

// The terminal's line-drawing set, as terminfo gives it (acsc, smacs,
// rmacs, enacs): where the character set has no box or shade glyph, it is
// drawn from this set. Empty where the terminal has none.
struct LineDrawing {
  std::string acsc;    // pairs: a VT100 line-drawing letter, the byte this terminal wants for it
  std::string enter;   // smacs
  std::string leave;   // rmacs
  std::string enable;  // enacs: makes the set available, once before it is first entered ("": not needed)
  bool usable() const { return !acsc.empty() && !enter.empty() && !leave.empty(); }
};

// What the terminal can do, as far as the renderer cares. Built once at
// start from terminfo and the environment; tests build it by hand.
struct DisplayOptions {
  ColourMode colours = ColourMode::Ansi16;
  // Glyphs go out in the terminal's character set: as this table has them,
  // from the line-drawing set for the box and shade glyphs it lacks, and
  // with an ASCII stand-in for the rest.
  GlyphTable glyphs = Utf8Glyphs();
  LineDrawing lineDrawing{};
  // The terminal erases (ECH, EL) in the current background colour, so runs
  // of blanks may be erased instead of written.
  bool bce = false;
  RepeatMode repeat = RepeatMode::None;
  ErasedForeground erasedForeground = ErasedForeground::Pen;
  // The terminal sets the cursor's shape (DECSCUSR); where it does not, the
  // shapes would be bytes that change nothing, or stray text.
  bool cursorShapes = true;
  // The Linux console's own cursor sizes (CSI ? n c) in place of DECSCUSR,
  // which it lacks. Only there: to other terminals CSI c is a device
  // attributes request.
  bool consoleCursorSizes = false;
  // Large updates go out between synchronized-output marks (mode 2026);
  // off where the terminal is known to paint as it reads whatever it is told.
  bool syncOutput = true;
};

// The entry (16-255) of the standard 256-colour palette that shows the VGA
// colour `ibm` (0-15) in ColourMode::Indexed256.
int PaletteEntry(int ibm);

struct TerminalSize {
  int rows = 24;
  int cols = 80;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Whether a terminal of this size shows the screen (80x25, or 80x24 without
// its first row); a smaller one shows the notice instead.
bool ShowsScreen(TerminalSize size);

// The text shown in place of the screen on a terminal too small for it,
// with a few words on what a key does meanwhile.
std::string SmallTerminalNotice(TerminalSize size, NoticeKeys keys = NoticeKeys::None);

class Renderer {
 public:
  explicit Renderer(DisplayOptions options);

  // The bytes that turn what was last sent into `frame`: nothing at all when
  // nothing changed, everything after start, invalidate() or a size change.
  std::string render(const Frame& frame, TerminalSize size);

  // The last update: `frame` up to date, colours back to the terminal's own,
  // autowrap on, the cursor shown at the frame's position in its start shape.
  std::string finish(const Frame& frame, TerminalSize size);

  // The terminal's contents are no longer known (resize, failed write).
  void invalidate();

  // What the notice says a key does while it shows (finish() says nothing).
  void setNoticeKeys(NoticeKeys keys) { noticeKeys_ = keys; }

  // The colours go out in this mode from now on (the terminal has been
  // found to have more than its type said).
  void setColourMode(ColourMode mode);

  // The DECSCUSR parameter of the shape the terminal had at start, once
  // known; until then the start shape is restored as the user's default (0).
  void setInitialCursorStyle(int ps);

  // What finish() would do to the terminal's modes, without drawing, for the
  // signal handlers to write in one go (the display hands them a copy). It
  // changes when the start shape is learnt or the shape is first changed.
  std::string_view emergencyRestoreBytes() const { return emergencyBytes_; }

 private:
  struct Cursor {
    bool known = false;
    // Written into the last column of an 80-column terminal: the terminal
    // may wait to wrap or may have wrapped, so only absolute moves are safe.
    bool pending = false;
    int row = 0;
    int col = 0;
  };

  std::string update(const Frame& frame, TerminalSize size, bool last);
  void renderNotice(std::string& out, TerminalSize size, const std::string& text);
  void drawCells(std::string& out, const Frame& frame, bool full);
  bool tryErase(std::string& out, const Frame& frame,
                const std::array<int, Frame::ROWS * Frame::COLS + 1>& nextChanged, int index, int& resume);
  void repaintCursorCell(std::string& out, const Frame& frame);
  void placeCursor(std::string& out, const Frame& frame, bool visible);
  int cursorTermRow(const Frame& frame) const;
  void setPen(std::string& out, std::uint8_t attr);
  std::string penSequence(std::uint8_t attr, bool fromReset) const;
  int putRun(std::string& out, const Frame& frame,
             const std::array<int, Frame::ROWS * Frame::COLS + 1>& nextChanged, int index);
  bool repeats(std::uint8_t code) const;
  void putGlyph(std::string& out, const Cell& cell, int trow, int tcol);
  std::string moveTo(const Cursor& from, int trow, int tcol, bool forGlyph, const Frame& frame) const;
  void horizontal(std::string& out, const Cursor& from, int tcol, int trow, const Frame& frame) const;
  bool eraseLosesForeground(std::uint8_t attr) const;
  void updateEmergencyBytes();
  std::string shapeSequence(CursorShape shape) const;
  int styleOf(CursorShape shape) const;
  void appendGlyph(std::string& out, std::uint8_t code);
  void leaveLineSet(std::string& out);

  int frameRow(int trow) const { return trow + rowOffset_; }
  int termRow(int frow) const { return frow - rowOffset_; }

  DisplayOptions options_;
  std::array<std::string, 256> glyphs_;
  // Glyphs that are drawn from the line-drawing set, between its enter and leave.
  std::array<bool, 256> inLineSet_{};
  bool usesLineSet_ = false;
  bool lineSetOn_ = false;       // the terminal is in the line-drawing set now
  bool lineSetEnabled_ = false;  // its enable string has been sent

  Frame sent_;
  bool sentValid_ = false;
  TerminalSize size_;
  int rowOffset_ = 0;  // 1 on a 24-row terminal: frame rows 2-25 are shown
  bool noticeShown_ = false;
  int noticeLines_ = 0;
  NoticeKeys noticeKeys_ = NoticeKeys::Ignored;
  std::string noticeText_;  // the text of the notice shown

  Cursor cursor_;
  // Cells shown erased in a foreground other than the frame's.
  std::bitset<Frame::ROWS * Frame::COLS> foregroundLost_;
  bool penKnown_ = false;
  std::uint8_t pen_ = 0;
  int cursorVisible_ = -1;  // -1 unknown, 0 hidden, 1 shown
  CursorShape shapeSent_ = CursorShape::Initial;
  bool shapeKnown_ = true;  // false after invalidate(): a stop may have reset it
  bool shapeChanged_ = false;
  int initialStyle_ = 0;
  std::uint32_t bellsSent_ = 0;

  std::string emergencyBytes_;
};

}  // namespace rs
