// ncurses_start CELLS: an ncurses program that paints one screen and waits
// for a key, the peer the program's start-up and memory are measured
// against. CELLS holds the 25 rows of 80 cells the program showed first, as
// bench/start_against_ncurses wrote them (glyph, foreground, background and
// blink of each, 8 bytes a cell). Written as a careful ncurses program is:
// the user's locale, the terminal's own grey and black (use_default_colors),
// keypad mode, no echo, the key wait in poll(). Only the C library and
// ncurses are used, so that nothing else is loaded at start.
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstring>

namespace {

constexpr int HEIGHT = 25;
constexpr int WIDTH = 80;

struct StoredCell {
  std::uint32_t glyph;
  std::int8_t fg, bg;  // IBM colour numbers 0-15, or -1 for the terminal's own
  std::uint8_t blink, unused;
};

// The PC palette counts blue, green, red; ANSI counts red, green, blue.
constexpr int IBM_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int Colour(int ibm, bool background) {
  if (ibm < 0 || ibm == (background ? 0 : 7)) return -1;
  return IBM_TO_ANSI[ibm & 7] + (COLORS >= 16 ? (ibm & 8) : 0);
}

StoredCell cells[HEIGHT * WIDTH];
short pairOf[16 * 17 + 17];  // (fg + 1) * 17 + (bg + 1) -> pair, 0 for none yet

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || read(fd, cells, sizeof cells) != static_cast<ssize_t>(sizeof cells)) return 2;
  close(fd);
  std::setlocale(LC_ALL, "");
  initscr();
  start_color();
  use_default_colors();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  short pairs = 0;
  for (int row = 0; row < HEIGHT; ++row) {
    for (int col = 0; col < WIDTH; ++col) {
      const StoredCell& c = cells[row * WIDTH + col];
      short& pair = pairOf[(c.fg + 1) * 17 + (c.bg + 1)];
      if (pair == 0) {
        pair = ++pairs;
        init_pair(pair, static_cast<short>(Colour(c.fg, false)), static_cast<short>(Colour(c.bg, true)));
      }
      const wchar_t glyph[2] = {static_cast<wchar_t>(c.glyph), 0};
      attr_t attrs = c.blink ? A_BLINK : A_NORMAL;
      if (COLORS < 16 && c.fg >= 8) attrs |= A_BOLD;
      cchar_t cc;
      setcchar(&cc, glyph, attrs, pair, nullptr);
      mvadd_wch(row, col, &cc);
    }
  }
  refresh();
  // The wait for the key blocks in poll(), as the program's own waits do.
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, -1) < 0) {
  }
  getch();
  endwin();
  return 0;
}
