/*
 * Measures what termbox writes to a terminal, and how long it takes, when it paints a frame. The
 * painter gives termbox the slave side of a pseudo-terminal while a reader thread drains the
 * master. After each paint a mark is written behind termbox's output, and the byte count is taken
 * once the reader has met that mark. The mutex guards the collected bytes, the mark count and the
 * stop flag, which both threads use.
 */
#ifdef RINGSMITH_HAVE_TERMBOX

#include "termbox_painter.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termbox.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2e/support/pty_pair.h"

namespace rs::bench {
namespace {

// Written to the terminal after each paint; the reader stops counting there.
constexpr std::string_view kMark = "\x1b_bench-mark\x1b\\";

}  // namespace

struct TermboxPainter::Reader {
  e2e::PtyPair pty = e2e::OpenPtyPair();
  std::mutex mutex;
  std::condition_variable marked;
  std::string bytes;  // everything but the marks
  int marks = 0;
  bool stop = false;
  std::thread thread;
  std::string pending;

  Reader() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(pty.slave.get(), TIOCSWINSZ, &size);
    // Started in the body, not the initializer list, so that pending, declared after thread,
    // exists before run() uses it.
    thread = std::thread([this] { run(); });
  }
  ~Reader() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    // Joined with the mutex released: run() needs it to see stop, which it does after at most one
    // 50 ms poll.
    thread.join();
  }

  void run() {
    char buffer[4096];
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stop) return;
      }
      pollfd fd{pty.master.get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const ssize_t n = ::read(pty.master.get(), buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex);
      pending.append(buffer, static_cast<std::size_t>(n));
      // A mark may be split between two reads, so its first part waits in pending; output moves to
      // bytes only when a mark follows it.
      for (std::size_t at; (at = pending.find(kMark)) != std::string::npos;) {
        bytes += pending.substr(0, at);
        pending.erase(0, at + kMark.size());
        ++marks;
        marked.notify_all();
      }
    }
  }

  // Everything written before now has been read.
  void sync() {
    int want;
    {
      std::lock_guard lock(mutex);
      // Taken before the write, since the reader may count the new mark before the wait begins.
      want = marks + 1;
    }
    (void)!::write(pty.slave.get(), kMark.data(), kMark.size());
    std::unique_lock lock(mutex);
    if (!marked.wait_for(lock, std::chrono::seconds(10), [&] { return marks >= want; }))
      Fail("termbox's output did not arrive");
  }
  long size() {
    std::lock_guard lock(mutex);
    return static_cast<long>(bytes.size());
  }
};

TermboxPainter::TermboxPainter(const char* term, bool indexed256, bool defaultColours)
    : reader_(std::make_unique<Reader>()),
      indexed256_(indexed256),
      defaultColours_(defaultColours && !indexed256) {
  // Set before tb_init_fd, which picks its escape sequences by TERM.
  setenv("TERM", term, 1);
  // termbox keeps the descriptor and closes it at the end.
  const int fd = ::dup(reader_->pty.slave.get());
  if (const int r = tb_init_fd(fd); r < 0) Fail("tb_init_fd failed: " + std::to_string(r));
  tb_select_output_mode(indexed256 ? TB_OUTPUT_256 : TB_OUTPUT_NORMAL);
}

TermboxPainter::~TermboxPainter() {
  if (!ended_) tb_shutdown();
}

// paint() keeps three bits of background, so bit 7 of the attribute would be lost.
bool TermboxPainter::CanShow(const Frame& frame) {
  for (const Cell& cell : frame.cells) {
    if (cell.attr & 0x80) return false;
  }
  return true;
}

long TermboxPainter::paint(const Frame& frame, bool last) {
  const long before = written_;
  for (int row = 1; row <= Frame::ROWS; ++row) {
    for (int col = 1; col <= Frame::COLS; ++col) {
      const Cell& cell = frame.at(row, col);
      // For example, 0x1F gives foreground 15 and background 1.
      const int fg = cell.attr & 15;
      const int bg = (cell.attr >> 4) & 7;
      std::uint16_t f, b;
      if (indexed256_) {
        // Index 0 is termbox's "default"; black is 16, the first of the
        // colour cube.
        f = static_cast<std::uint16_t>(IBM_TO_ANSI[static_cast<std::size_t>(fg & 7)] + (fg & 8));
        b = static_cast<std::uint16_t>(IBM_TO_ANSI[static_cast<std::size_t>(bg)]);
        if (f == 0) f = 16;
        if (b == 0) b = 16;
      } else {
        // Colours 1-8 are the ANSI ones; 0 is the terminal's own.
        f = (defaultColours_ && fg == 7)
                ? TB_DEFAULT
                : static_cast<std::uint16_t>(IBM_TO_ANSI[static_cast<std::size_t>(fg & 7)] + 1);
        if (fg & 8) f |= TB_BOLD;
        b = (defaultColours_ && bg == 0)
                ? TB_DEFAULT
                : static_cast<std::uint16_t>(IBM_TO_ANSI[static_cast<std::size_t>(bg)] + 1);
      }
      tb_change_cell(col - 1, row - 1, rs::Cp437ToUnicode(cell.ch), f, b);
    }
  }
  if (frame.cursorVisible || last) {
    // A cursor column of 81, past the last cell, becomes termbox's 79.
    tb_set_cursor(std::min(frame.cursorCol, 80) - 1, frame.cursorRow - 1);
  } else {
    tb_set_cursor(TB_HIDE_CURSOR, TB_HIDE_CURSOR);
  }
  const auto t0 = Clock::now();
  tb_present();
  micros_ = Seconds(Clock::now() - t0) * 1e6;
  if (last) {
    // Shut down before sync(), so the closing sequences count towards this paint, though not
    // towards micros_.
    tb_shutdown();
    ended_ = true;
  }
  reader_->sync();
  written_ = reader_->size();
  return written_ - before;
}

std::string TermboxPainter::output() const {
  std::lock_guard lock(reader_->mutex);
  return reader_->bytes;
}

}  // namespace rs::bench

#endif
