// Other libraries drawing the program's frames for the same terminal type:
// the painters the renderer's bytes are measured against. Every byte a
// painter writes counts, from its start-up to its end.
#pragma once

#include <curses.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_support.h"
#include "terminal/cp437.h"
#include "terminal/frame.h"

// curses.h defines timeout() as a macro, which would rewrite the key
// decoder's timeout(); the painters never call it.
#undef timeout

namespace rs::bench {

// The PC palette counts blue, green, red; ANSI counts red, green, blue.
inline constexpr std::array<int, 8> IBM_TO_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};
inline constexpr std::array<int, 16> VGA_RGB = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

class Painter {
 public:
  virtual ~Painter() = default;
  // The bytes written to bring the terminal to `frame` (the painter's
  // start-up included on the first call; its end after the last frame when
  // `last`).
  virtual long paint(const Frame& frame, bool last) = 0;
  // Microseconds the last paint spent in the library's update call alone
  // (refresh, present), not in putting the cells into its buffer.
  virtual double updateMicros() const = 0;
  // Everything written so far.
  virtual std::string output() const = 0;
};

class NcursesPainter final : public Painter {
 public:
  // The caller has set the locale (setlocale) before: a UTF-8 one, or the C
  // locale, where ncurses draws the box glyphs from the line-drawing set. With
  // defaultColours, grey text and black background are the terminal's own
  // colours (use_default_colors), as a careful ncurses program has them.
  NcursesPainter(const char* term, bool defaultColours) : defaultColours_(defaultColours) {
    out_ = std::tmpfile();
    in_ = std::fopen("/dev/null", "r");
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    screen_ = newterm(term, out_, in_);
    if (screen_ == nullptr) Fail(std::string("ncurses has no terminal type ") + term);
    set_term(screen_);
    // /dev/null always reads as ready: it would be taken for typeahead and
    // cut refreshes short.
    typeahead(-1);
    start_color();
    if (defaultColours_) use_default_colors();
    noecho();
    // As a program that reads keys has it: keypad transmit mode on (smkx)
    // and, at endwin, off again (rmkx).
    keypad(stdscr, TRUE);
    direct_ = COLORS >= 0x1000000;
    eightColours_ = COLORS < 16;
  }
  ~NcursesPainter() override {
    set_term(screen_);
    if (!ended_) endwin();
    delscreen(screen_);
    std::fclose(out_);
    std::fclose(in_);
  }
  NcursesPainter(const NcursesPainter&) = delete;
  NcursesPainter& operator=(const NcursesPainter&) = delete;

  // Whether this machine has a terminfo entry for the type.
  static bool Known(const char* term) {
    FILE* out = std::tmpfile();
    FILE* in = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm(term, out, in);
    if (screen != nullptr) {
      endwin();
      delscreen(screen);
    }
    std::fclose(out);
    std::fclose(in);
    return screen != nullptr;
  }

  // Every cell of `frame` put into the window, the cursor set, then the one
  // refresh that brings the terminal to it.
  long paint(const Frame& frame, bool last) override {
    set_term(screen_);
    const long before = written_;
    for (int row = 1; row <= Frame::ROWS; ++row) {
      for (int col = 1; col <= Frame::COLS; ++col) {
        const Cell& cell = frame.at(row, col);
        const wchar_t glyph[2] = {static_cast<wchar_t>(rs::Cp437ToUnicode(cell.ch)), 0};
        int pair = pairFor(cell.attr);
        attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
        if (eightColours_ && (cell.attr & 8)) attrs |= A_BOLD;
        cchar_t cc;
        setcchar(&cc, glyph, attrs, 0, &pair);
        // The bottom right cell is stored even though the cursor cannot
        // move past it.
        mvadd_wch(row - 1, col - 1, &cc);
      }
    }
    // curs_set writes at once, outside refresh: counted all the same.
    if (frame.cursorVisible || last) {
      leaveok(stdscr, FALSE);
      curs_set(1);
      move(frame.cursorRow - 1, std::min(frame.cursorCol, 80) - 1);
    } else {
      curs_set(0);
      leaveok(stdscr, TRUE);
    }
    const auto t0 = Clock::now();
    refresh();
    micros_ = Seconds(Clock::now() - t0) * 1e6;
    if (last) {
      endwin();
      ended_ = true;
    }
    written_ = written();
    return written_ - before;
  }

  double updateMicros() const override { return micros_; }

  std::string output() const override {
    std::fflush(out_);
    std::string s(static_cast<std::size_t>(written()), '\0');
    std::rewind(out_);
    const std::size_t n = std::fread(s.data(), 1, s.size(), out_);
    s.resize(n);
    std::fseek(out_, 0, SEEK_END);
    return s;
  }

  // For timing a whole repaint: the next refresh draws every cell again.
  void forceRepaint() { clearok(curscr, TRUE); }

 private:
  int colour(int ibm, bool background) const {
    if (defaultColours_ && ibm == (background ? 0 : 7)) return -1;
    if (direct_) return VGA_RGB[static_cast<std::size_t>(ibm)];
    const int ansi = IBM_TO_ANSI[static_cast<std::size_t>(ibm & 7)];
    return eightColours_ ? ansi : ansi + (ibm & 8);
  }

  int pairFor(std::uint8_t attr) {
    const int key = attr & 0x7F;
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    const int pair = static_cast<int>(pairs_.size()) + 1;
    if (init_extended_pair(pair, colour(attr & 15, false), colour((attr >> 4) & 7, true)) == ERR)
      Fail("ncurses refused a colour pair");
    pairs_[key] = pair;
    return pair;
  }

  long written() const {
    std::fflush(out_);
    struct stat st = {};
    fstat(fileno(out_), &st);
    return static_cast<long>(st.st_size);
  }

  bool defaultColours_;
  bool direct_ = false;
  bool eightColours_ = false;
  bool ended_ = false;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::map<int, int> pairs_;
  long written_ = 0;
  double micros_ = 0;
};

}  // namespace rs::bench
