// Bytes and render time for each screen of a whole run, against an ncurses
// painter of the same cells.
//
// The real program runs on a pseudo-terminal (TERM=xterm-256color, UTF-8,
// 16 colours) and is driven through a whole run; the bytes it writes between
// one wait and the next are one screen's frame. The frame's cells are read
// back through libvterm, and ncurses paints the same sequence of frames for
// the same terminal type. For the times, the renderer is fed the frames read
// back (it reproduces the program's own bytes from them, which is checked)
// and timed on each, as is ncurses on each.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"
#include "ncurses_painter.h"
#include "platform/cp437.h"
#include "platform/renderer.h"

namespace rs::bench {
namespace {

constexpr const char* kTerm = "xterm-256color";
constexpr int kRendererReps = 2000;
constexpr int kCursesReps = 200;

struct Screen {
  std::string name;
  std::string bytes;  // what the program wrote for it
  Frame frame;        // its cells, as the terminal shows them
  bool last = false;  // the final update at the end of the program
};

// The cursor shape the bytes leave: the last DECSCUSR in them, if any.
CursorShape ShapeAfter(std::string_view bytes, CursorShape before) {
  CursorShape shape = before;
  for (std::size_t at = bytes.find(" q"); at != std::string_view::npos; at = bytes.find(" q", at + 1)) {
    if (at < 3 || bytes[at - 3] != '\x1b' || bytes[at - 2] != '[') continue;
    const char ps = bytes[at - 1];
    shape = ps == '4' ? CursorShape::Underline : ps == '2' ? CursorShape::Block : CursorShape::Initial;
  }
  return shape;
}

Frame FrameFrom(const e2e::VirtualTerminal& vt, CursorShape shape) {
  Frame f;
  for (int r = 1; r <= Frame::ROWS; ++r) {
    for (int c = 1; c <= Frame::COLS; ++c) {
      const e2e::ScreenCell cell = vt.cell(r, c);
      const auto code = UnicodeToCp437(cell.glyph);
      const int fg = cell.fg >= 0 ? cell.fg : 7;
      const int bg = cell.bg >= 0 ? cell.bg : 0;
      f.at(r, c) = Cell{code.value_or('?'),
                        static_cast<std::uint8_t>((fg & 15) | ((bg & 7) << 4) | (cell.blink ? 0x80 : 0))};
    }
  }
  f.cursorVisible = vt.cursorVisible();
  f.cursorRow = vt.cursorRow();
  f.cursorCol = vt.cursorCol();
  f.cursorShape = shape;
  return f;
}

// The frame bytes of an output: from the first frame on, without what the
// keyboard layer writes at the very end.
std::string FrameBytes(std::string_view output) {
  const std::size_t first = output.find(SYNC_BEGIN);
  if (first == std::string_view::npos) return {};
  output.remove_prefix(first);
  if (output.ends_with(KEYBOARD_END)) output.remove_suffix(KEYBOARD_END.size());
  return std::string(output);
}

// The title alone: a run without transfer.set whose report goes to a file,
// so that the terminal shows the title screen and nothing else.
Screen TitleScreen() {
  e2e::ScratchDir dir;
  e2e::ProgramOptions o;
  o.term = kTerm;
  o.stdoutFile = dir / "report.txt";
  e2e::ProgramRun run(dir, o);
  if (run.waitForExit(5000) != e2e::ExitStatus::Exited(53)) Fail("the title run did not end with error 53");
  CheckHarness("title");
  Screen s{"title (alone, the last frame of a run without transfer.set)", FrameBytes(run.output()),
           FrameFrom(run.screen(), CursorShape::Initial), true};
  return s;
}

std::vector<Screen> RunScreens() {
  std::vector<Screen> screens;
  std::size_t from = 0;
  CursorShape shape = CursorShape::Initial;
  auto take = [&](e2e::ProgramRun& run, std::string name, bool last) {
    std::string_view out = run.output();
    if (from == 0) {
      from = out.find(SYNC_BEGIN);
      if (from == std::string_view::npos) Fail("no frame in the output");
    }
    std::string_view bytes = out.substr(from);
    if (last && bytes.ends_with(KEYBOARD_END)) bytes.remove_suffix(KEYBOARD_END.size());
    from = out.size();
    shape = ShapeAfter(bytes, shape);
    screens.push_back(Screen{std::move(name), std::string(bytes), FrameFrom(run.screen(), shape), last});
  };
  DriveWholeRun(
      [&](const Step& step, e2e::ProgramRun& run) { take(run, step.name, false); },
      [&](e2e::ProgramRun& run) { take(run, "the end (last frame: cursor and colours given back)", true); });
  return screens;
}

std::size_t Render(Renderer& r, const Screen& s) {
  return (s.last ? r.finish(s.frame, {25, 80}) : r.render(s.frame, {25, 80})).size();
}

// Each screen's bytes from a renderer with these options fed the screens in
// order.
std::vector<std::size_t> ReplayBytes(const std::vector<Screen>& screens, DisplayOptions options) {
  Renderer r(options);
  std::vector<std::size_t> out;
  for (const Screen& s : screens) out.push_back(Render(r, s));
  return out;
}

volatile std::size_t sink;  // keeps the timed calls from being optimised away

// Median microseconds per screen, each rep from a fresh renderer.
std::vector<double> RendererMicros(const std::vector<Screen>& screens) {
  std::vector<std::vector<double>> samples(screens.size());
  for (int rep = 0; rep < kRendererReps; ++rep) {
    Renderer r(DisplayOptions{.bce = true});
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const auto t0 = Clock::now();
      const std::size_t n = Render(r, screens[i]);
      const auto t1 = Clock::now();
      sink = n;
      samples[i].push_back(Seconds(t1 - t0) * 1e6);
    }
  }
  std::vector<double> out;
  for (auto& s : samples) out.push_back(Median(std::move(s)));
  return out;
}

std::vector<long> CursesBytes(const std::vector<Screen>& screens, long* initBytes = nullptr) {
  NcursesPainter curses(kTerm);
  if (initBytes != nullptr) *initBytes = curses.initBytes();
  std::vector<long> out;
  for (const Screen& s : screens) out.push_back(curses.paint(s.frame));
  return out;
}

std::vector<double> CursesMicros(const std::vector<Screen>& screens) {
  std::vector<std::vector<double>> samples(screens.size());
  for (int rep = 0; rep < kCursesReps; ++rep) {
    NcursesPainter curses(kTerm);
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const auto t0 = Clock::now();
      curses.paint(screens[i].frame);
      const auto t1 = Clock::now();
      samples[i].push_back(Seconds(t1 - t0) * 1e6);
    }
  }
  std::vector<double> out;
  for (auto& s : samples) out.push_back(Median(std::move(s)));
  return out;
}

std::string Visible(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == 0x1b) {
      out += "\\e";
    } else if (b < 0x20) {
      out += Format("\\x%02x", b);
    } else {
      out += ch;
    }
  }
  return out.size() > 400 ? out.substr(0, 200) + " ... " + out.substr(out.size() - 200) : out;
}

// The terminal's output processing (ONLCR, which the program leaves on)
// turns each line feed into CR LF, so a CR LF the renderer sends arrives as
// CR CR LF: the CRs added.
std::size_t OnlcrAdded(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find("\r\r\n"); at != std::string_view::npos; at = bytes.find("\r\r\n", at + 1))
    ++n;
  return n;
}

struct Table {
  std::vector<Screen> screens;
  std::vector<std::size_t> ours, noBce, truecolor;
  std::vector<long> curses;
  std::vector<double> oursUs, cursesUs;
  long cursesInit = 0;
  int reproduced = 0;
  std::size_t onlcr = 0;
};

Table Measure(std::vector<Screen> screens) {
  Table t;
  t.screens = std::move(screens);
  const auto replay = ReplayBytes(t.screens, DisplayOptions{.bce = true});
  for (std::size_t i = 0; i < t.screens.size(); ++i) {
    t.ours.push_back(t.screens[i].bytes.size());
    const std::size_t added = OnlcrAdded(t.screens[i].bytes);
    t.onlcr += added;
    if (replay[i] + added == t.screens[i].bytes.size()) {
      ++t.reproduced;
    } else if (std::getenv("RINGSMITH_BENCH_DEBUG") != nullptr) {
      Renderer r(DisplayOptions{.bce = true});
      std::string mine;
      for (std::size_t j = 0; j <= i; ++j)
        mine = t.screens[j].last ? r.finish(t.screens[j].frame, {25, 80})
                                 : r.render(t.screens[j].frame, {25, 80});
      std::fprintf(stderr, "%s: run %zu, replay %zu\n  run:    %s\n  replay: %s\n", t.screens[i].name.c_str(),
                   t.screens[i].bytes.size(), replay[i], Visible(t.screens[i].bytes).c_str(),
                   Visible(mine).c_str());
    }
  }
  t.noBce = ReplayBytes(t.screens, DisplayOptions{});
  t.truecolor = ReplayBytes(t.screens, DisplayOptions{.colours = ColourMode::Direct, .bce = true});
  t.curses = CursesBytes(t.screens, &t.cursesInit);
  t.oursUs = RendererMicros(t.screens);
  t.cursesUs = CursesMicros(t.screens);
  return t;
}

void PrintRows(const Table& t, double& worstRatio, std::string& worstName) {
  for (std::size_t i = 0; i < t.screens.size(); ++i) {
    std::string ratio = "-";
    if (t.curses[i] > 0) {
      const double r = double(t.ours[i]) / double(t.curses[i]);
      ratio = Format("%.3f", r);
      if (r > worstRatio) {
        worstRatio = r;
        worstName = t.screens[i].name;
      }
    }
    std::printf("| %s | %zu | %ld | %s | %zu | %zu | %.1f | %.1f |\n", t.screens[i].name.c_str(), t.ours[i],
                t.curses[i], ratio.c_str(), t.noBce[i], t.truecolor[i], t.oursUs[i], t.cursesUs[i]);
  }
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  std::setlocale(LC_ALL, "C.UTF-8");
  const Table title = Measure({TitleScreen()});
  const Table run = Measure(RunScreens());

  std::printf("## 1. Bytes and render time per screen\n\n");
  std::printf(
      "The program on a pseudo-terminal, TERM=%s, UTF-8, 16 colours; ncurses (%s) paints the same cells "
      "for the same terminal type, one refresh per screen, in the same order. *ours* is what the program "
      "wrote; the bce-off and 24-bit columns are the renderer with those options fed the same frames "
      "(bce off is what the program does inside screen/tmux). Times are medians per screen: the renderer "
      "over %d runs of the sequence, ncurses (putting all 2000 cells, then refresh) over %d.\n\n",
      kTerm, curses_version(), kRendererReps, kCursesReps);
  std::printf(
      "| screen | ours (bytes) | ncurses (bytes) | ratio | ours, bce off | ours, 24-bit | ours (µs) | "
      "ncurses "
      "(µs) |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
  double worst = 0;
  std::string worstName;
  PrintRows(title, worst, worstName);
  PrintRows(run, worst, worstName);
  std::size_t ours = 0;
  long theirs = 0;
  for (std::size_t i = 0; i < run.ours.size(); ++i) {
    ours += run.ours[i];
    theirs += run.curses[i];
  }
  const double total = double(ours) / double(theirs);
  std::printf("| **whole run** (all but the title row) | %zu | %ld | %.3f | | | | |\n\n", ours, theirs,
              total);
  std::printf(
      "ncurses's start-up output before its first refresh (%ld bytes) is not counted; the program's "
      "terminal queries and mode changes at start and end are not counted either. *ours* is counted as "
      "the bytes arrive at the terminal: the pseudo-terminal's output processing (ONLCR, left on by the "
      "program's raw mode) turns each CR LF the renderer sends into CR CR LF, which added %zu bytes to the "
      "whole run (%zu to the title). The frames read back and fed to the renderer reproduced the program's "
      "own bytes, those CRs aside, for %d of %zu screens. For the last screen ncurses writes nothing (no "
      "cell changed; its endwin() is not counted), while the program gives the cursor and colours back.\n\n",
      run.cursesInit, run.onlcr, title.onlcr, run.reproduced + title.reproduced,
      run.screens.size() + title.screens.size());
  Goal("bytes, whole run vs ncurses", Format("ratio %.3f", total), "< 1.0", total < 1.0);
  Goal("bytes, worst single screen vs ncurses", Format("ratio %.3f (%s)", worst, worstName.c_str()), "< 1.0",
       worst < 1.0);
  return 0;
}
