#include "platform/terminal_display.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/signals.h"
#include "platform/wakeup.h"
#include "support/vterm_probe.h"
#include "terminal/cp437.h"

namespace rs {
namespace {

using test::VtermProbe;

// Written to the terminal after the display's own bytes, so that a read at
// the master knows when it has everything; the display never sends ENQ.
constexpr std::string_view MARKER = "\x05\x05";

class Pty {
 public:
  Pty(int rows, int cols) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    resize(rows, cols);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }
  int master() const { return master_; }
  const std::string& name() const { return name_; }
  void closeMaster() {
    ::close(master_);
    master_ = -1;
  }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  // Everything the display wrote since the last call.
  std::string take() {
    EXPECT_EQ(::write(slave_, MARKER.data(), MARKER.size()), static_cast<ssize_t>(MARKER.size()));
    std::string got = readUntil(MARKER);
    if (got.size() >= MARKER.size()) got.resize(got.size() - MARKER.size());
    return got;
  }

  // Reads at the master until the output ends with `suffix`.
  std::string readUntil(std::string_view suffix) {
    std::string got;
    while (got.size() < suffix.size() ||
           got.compare(got.size() - suffix.size(), suffix.size(), suffix) != 0) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) {
        ADD_FAILURE() << "terminal output did not arrive";
        break;
      }
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

Frame Pattern(std::uint8_t ch, std::uint8_t attr) {
  Frame f;
  f.cells.fill(Cell{ch, attr});
  for (int col = 1; col <= 80; ++col) f.at(25, col) = Cell{static_cast<std::uint8_t>('A' + col % 26), 0x7F};
  return f;
}

::testing::AssertionResult Shows(const VtermProbe& vt, const Frame& frame) {
  const int offset = vt.rows() == 24 ? 1 : 0;
  for (int row = 1 + offset; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      if (vt.cell(row - offset, col).ch != Cp437ToUnicode(frame.at(row, col).ch))
        return ::testing::AssertionFailure() << "frame cell (" << row << "," << col << ") differs";
  return ::testing::AssertionSuccess();
}

void Resize(Pty& pty, VtermProbe& vt, int rows, int cols) {
  pty.resize(rows, cols);
  vt.resize(rows, cols);
  InstallWakeup();
  std::raise(SIGWINCH);
}

// The keys ask whether the screen shows: not once the window is too small,
// even before the notice is drawn, and again only once the screen has been
// drawn after the window grew.
TEST(TerminalDisplay, ShowsTheScreenOnlyWhileItIsDrawnOnAWindowLargeEnough) {
  struct Step {
    int rows, cols;
    bool present;  // an update after the resize
    bool shows;
  };
  const Step steps[] = {
      {25, 80, false, true},  {25, 80, true, true},  {20, 71, false, false}, {20, 71, true, false},
      {25, 80, false, false}, {25, 80, true, true},  {23, 80, true, false},  {24, 80, false, false},
      {24, 80, true, true},   {30, 100, true, true}, {30, 79, false, false},
  };
  Pty pty(25, 80);
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{});
  ASSERT_NE(display, nullptr);
  VtermProbe vt(25, 80);
  const Frame frame = Pattern(178, 0x75);
  for (const Step& step : steps) {
    Resize(pty, vt, step.rows, step.cols);
    if (step.present) {
      display->present(frame);
      vt.feed(pty.take());
    }
    EXPECT_EQ(display->showsScreen(), step.shows) << step.rows << "x" << step.cols << " " << step.present;
  }
  TakeResizeFlag();
}

TEST(TerminalDisplay, DrawsOnlyChangesAndRedrawsAfterAResize) {
  Pty pty(25, 80);
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{.bce = true});
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->size(), (TerminalSize{25, 80}));
  VtermProbe vt(25, 80);
  Frame frame = Pattern(178, 0x75);

  display->present(frame);
  vt.feed(pty.take());
  EXPECT_TRUE(Shows(vt, frame));
  display->present(frame);
  EXPECT_EQ(pty.take(), "");
  frame.at(12, 40).ch = 'x';
  display->present(frame);
  const std::string change = pty.take();
  EXPECT_LT(change.size(), 40u);
  vt.feed(change);
  EXPECT_TRUE(Shows(vt, frame));

  // Each resize repaints whole, even to the same picture.
  Resize(pty, vt, 24, 80);
  display->present(frame);
  vt.feed(pty.take());
  EXPECT_EQ(display->size(), (TerminalSize{24, 80}));
  EXPECT_TRUE(Shows(vt, frame));

  Resize(pty, vt, 20, 70);
  display->present(frame);
  vt.feed(pty.take());
  EXPECT_EQ(vt.rowText(1).substr(0, 9), U"ringsmith");

  Resize(pty, vt, 30, 100);
  display->present(frame);
  vt.feed(pty.take());
  EXPECT_TRUE(Shows(vt, frame));
  EXPECT_EQ(vt.cell(1, 81).ch, U' ');  // outside the screen nothing is drawn
  EXPECT_EQ(vt.scrolledLines(), 0);
}

TEST(TerminalDisplay, FinishShowsTheCursorWhereTheProgramLeftIt) {
  Pty pty(25, 80);
  auto display =
      TerminalDisplay::Create(pty.slave(), DisplayOptions{.colours = ColourMode::Direct, .bce = true});
  std::string restoreBytes;
  display->onRestoreBytesChanged([&restoreBytes](std::string_view bytes) { restoreBytes = bytes; });
  VtermProbe vt(25, 80);
  Frame frame = Pattern(' ', 0x1F);
  frame.cursorVisible = true;
  frame.cursorShape = CursorShape::Block;
  display->present(frame);
  frame.cursorRow = 24;
  frame.cursorCol = 1;
  frame.cursorShape = CursorShape::Initial;
  display->finish(frame);
  const std::string bytes = pty.take();
  vt.feed(bytes);
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 24);
  EXPECT_EQ(vt.cursorCol(), 1);
  EXPECT_TRUE(vt.penHasDefaultColours());
  EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
  EXPECT_EQ(restoreBytes, "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h");
}

// The signal handlers keep a copy of the restore bytes; the display tells
// them anew each time they change, and only then.
TEST(TerminalDisplay, TellsItsRestoreBytesWhenTheyChange) {
  Pty pty(25, 80);
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{});
  std::vector<std::string> told;
  display->onRestoreBytesChanged([&told](std::string_view bytes) { told.emplace_back(bytes); });
  const std::string plain = "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h";
  EXPECT_EQ(told, std::vector<std::string>{plain});
  Frame frame = Pattern(' ', 0x07);
  frame.cursorVisible = true;
  display->present(frame);
  EXPECT_EQ(told, std::vector<std::string>{plain});
  frame.cursorShape = CursorShape::Underline;
  display->present(frame);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told.back(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h");
  display->setInitialCursorStyle(1);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told.back(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[1 q\x1b[?25h");
  // The handlers write them ahead of the keyboard's own part, to the
  // terminal the keyboard set up.
  PrepareDisplayRestore(told.back());
  PrepareKeyboardRestore(-1, "\x1b[<u", "\x1b[>31u");
  EXPECT_EQ(PreparedRestoreBytes(), "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[1 q\x1b[?25h\x1b[<u");
  PrepareKeyboardRestore(-1, "", "");
  PrepareDisplayRestore("");
  pty.take();
}

// A terminal that takes its output slowly: partial writes and a descriptor
// that would block still deliver every byte in order.
TEST(TerminalDisplay, LargeFramesArriveWholeThroughPartialWrites) {
  Pty pty(25, 80);
  ::fcntl(pty.slave(), F_SETFL, ::fcntl(pty.slave(), F_GETFL) | O_NONBLOCK);
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{.colours = ColourMode::Direct});
  VtermProbe vt(25, 80);
  std::mt19937 rng(3);
  Frame frame;
  for (auto& cell : frame.cells)
    cell = Cell{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};

  std::string received;
  std::thread reader([&] { received = pty.readUntil("\x1b[?2026l"); });
  display->present(frame);
  reader.join();
  EXPECT_GT(received.size(), 20000u);
  vt.feed(received);
  EXPECT_TRUE(Shows(vt, frame));
}

// A terminal that takes nothing for five seconds is given up on for the
// frame, and the next frame is painted whole, though the picture is the same.
TEST(TerminalDisplay, AStalledTerminalIsGivenUpAfterFiveSecondsAndRepaintedWhole) {
  Pty pty(25, 80);
  ::fcntl(pty.slave(), F_SETFL, ::fcntl(pty.slave(), F_GETFL) | O_NONBLOCK);
  testing::FakeClock clock;
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{.colours = ColourMode::Direct}, clock);
  std::mt19937 rng(5);
  Frame frame;
  // Nobody reads the terminal: frames go on until its buffers are full.
  for (int i = 0; i < 50 && clock.waits.empty(); ++i) {
    for (auto& cell : frame.cells)
      cell = Cell{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    display->present(frame);
  }
  ASSERT_FALSE(clock.waits.empty());
  // Each wait is the whole limit: the terminal may still take a little as
  // its buffers move on, which starts the limit again, until one runs out.
  for (int wait : clock.waits) EXPECT_EQ(wait, 5000);
  const std::int64_t waited = clock.now - testing::FakeClock().now;
  EXPECT_GE(waited, 5000);
  EXPECT_EQ(waited % 5000, 0);

  // The terminal reads again: the cut-off output is drained.
  std::thread drain([&] { (void)pty.readUntil(MARKER); });
  pollfd writable{pty.slave(), POLLOUT, 0};
  ASSERT_EQ(::poll(&writable, 1, 10000), 1);
  ASSERT_EQ(::write(pty.slave(), MARKER.data(), MARKER.size()), static_cast<ssize_t>(MARKER.size()));
  drain.join();

  clock.duringWait = [&](int) {
    pollfd p{pty.slave(), POLLOUT, 0};
    ::poll(&p, 1, 10000);
  };
  std::string repaint;
  std::thread reader([&] { repaint = pty.readUntil("\x1b[?2026l"); });
  display->present(frame);
  reader.join();
  VtermProbe vt(25, 80);
  vt.feed(repaint);
  EXPECT_TRUE(Shows(vt, frame));
}

TEST(TerminalDisplay, GoneTerminalIsLeftAlone) {
  Pty pty(25, 80);
  auto display = TerminalDisplay::Create(pty.slave(), DisplayOptions{});
  pty.closeMaster();
  const Frame frame = Pattern('#', 0x07);
  display->present(frame);  // must neither hang nor fail
  display->finish(frame);
  EXPECT_EQ(TerminalDisplay::Create(-1, DisplayOptions{}), nullptr);
}

// Standard output when it is a terminal, else the controlling terminal,
// else none; run in children that have their own sessions.
TEST(TerminalDisplay, OutputTerminalIsStandardOutputOrTheControllingTerminal) {
  Pty pty(25, 80);
  enum Setup { StdoutIsTerminal, ControllingTerminalOnly, NoTerminal };
  for (Setup setup : {StdoutIsTerminal, ControllingTerminalOnly, NoTerminal}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setsid();
      if (setup != NoTerminal) {
        const int tty = ::open(pty.name().c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0) ::_exit(10);
        ::ioctl(tty, TIOCSCTTY, 0);
        if (setup == StdoutIsTerminal) ::dup2(tty, STDOUT_FILENO);
      }
      if (setup != StdoutIsTerminal) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
      }
      const int fd = OpenOutputTerminal();
      switch (setup) {
        case StdoutIsTerminal: ::_exit(fd == STDOUT_FILENO ? 0 : 1);
        case ControllingTerminalOnly:
          ::_exit(fd > STDERR_FILENO && ::isatty(fd) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 0 : 2);
        case NoTerminal: ::_exit(fd == -1 ? 0 : 3);
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "setup " << setup;
  }
}

}  // namespace
}  // namespace rs
