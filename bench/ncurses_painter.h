// ncurses drawing frames on a file standing in for the terminal: the
// painter the renderer's bytes are measured against.
#pragma once

#include <curses.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/cp437.h"
#include "platform/frame.h"

namespace rs::bench {

class NcursesPainter {
 public:
  // The caller has set a UTF-8 locale (setlocale) before.
  explicit NcursesPainter(const char* term) {
    out_ = std::tmpfile();
    in_ = std::fopen("/dev/null", "r");
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    screen_ = newterm(term, out_, in_);
    set_term(screen_);
    start_color();
    noecho();
    initBytes_ = written();
  }
  ~NcursesPainter() {
    set_term(screen_);
    endwin();
    delscreen(screen_);
    std::fclose(out_);
    std::fclose(in_);
  }
  NcursesPainter(const NcursesPainter&) = delete;
  NcursesPainter& operator=(const NcursesPainter&) = delete;

  // Every cell of `frame` put into the window, then the one refresh that
  // brings the terminal to it; returns the bytes that refresh wrote.
  long paint(const Frame& frame) {
    set_term(screen_);
    for (int row = 1; row <= Frame::ROWS; ++row) {
      for (int col = 1; col <= Frame::COLS; ++col) {
        const Cell& cell = frame.at(row, col);
        const wchar_t glyph[2] = {static_cast<wchar_t>(rs::Cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, glyph, (cell.attr & 0x80) ? A_BLINK : A_NORMAL, pairFor(cell.attr), nullptr);
        // The bottom right cell is stored even though the cursor cannot
        // move past it.
        mvadd_wch(row - 1, col - 1, &cc);
      }
    }
    if (frame.cursorVisible) {
      leaveok(stdscr, FALSE);
      curs_set(1);
      move(frame.cursorRow - 1, std::min(frame.cursorCol, 80) - 1);
    } else {
      curs_set(0);
      leaveok(stdscr, TRUE);
    }
    const long before = written();
    refresh();
    return written() - before;
  }

  void forceRepaint() { clearok(curscr, TRUE); }
  // What newterm wrote before the first refresh (not counted by paint).
  long initBytes() const { return initBytes_; }

 private:
  short pairFor(std::uint8_t attr) {
    const int key = attr & 0x7F;
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    static constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = kAnsi[static_cast<std::size_t>(attr & 7)] + (attr & 8);
    const int bg = kAnsi[static_cast<std::size_t>((attr >> 4) & 7)];
    const auto pair = static_cast<short>(pairs_.size() + 1);
    init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
    pairs_[key] = pair;
    return pair;
  }

  long written() const {
    std::fflush(out_);
    struct stat st {};
    fstat(fileno(out_), &st);
    return static_cast<long>(st.st_size);
  }

  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::map<int, short> pairs_;
  long initBytes_ = 0;
};

}  // namespace rs::bench
