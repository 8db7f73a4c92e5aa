// How many bytes the renderer sends for the title screen and for a dialog
// box drawn over it and painted away again, against ncurses painting the
// same cells for the same terminal type; and how long rendering takes,
// against ncurses' refresh alone.
#include <benchmark/benchmark.h>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ncurses_painter.h"
#include "term_types.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace {

using rs::Cell;
using rs::Frame;
using rs::bench::NcursesPainter;

// The terminal type ncurses is opened with, in the table and in the timed refresh, so both measure
// the same sequences.
constexpr const char* TERM = "xterm-256color";

Frame TitleFrame() {
  Frame f;
  f.cells.fill(Cell{178, 0x75});
  // The loop below reads 80 characters, so the pieces must add up to a full row: 35 + 25 + 20 =
  // 80. A shorter banner would be read past its end.
  const std::string banner =
      std::string("           Ringsmith for DOS v1.0  ") + "(c) 1991 R. Smith Telecom" + std::string(20, ' ');
  for (int col = 1; col <= 80; ++col) f.at(25, col) = Cell{static_cast<std::uint8_t>(banner[col - 1]), 0x7F};
  return f;
}

// A framed box with a question in it, as the settings summary draws one.
Frame WithDialog(Frame f) {
  constexpr int top = 8, bottom = 16, left = 20, right = 60;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      std::uint8_t ch = ' ';
      if (r == top || r == bottom) ch = 205;
      // Later tests override earlier ones, so the corners must come last: the cell at (8,20) gets
      // 205, then 186, and ends as 201.
      if (c == left || c == right) ch = 186;
      if (r == top && c == left) ch = 201;
      if (r == top && c == right) ch = 187;
      if (r == bottom && c == left) ch = 200;
      if (r == bottom && c == right) ch = 188;
      f.at(r, c) = Cell{ch, 0x1F};
    }
  }
  const std::string question = "Are these correct?(Y/n)";
  for (std::size_t i = 0; i < question.size(); ++i)
    f.at(12, 24 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(question[i]), 0x1E};
  f.cursorVisible = true;
  f.cursorRow = 12;
  // Just behind the question: its 23 characters fill columns 24 to 46, so the cursor waits in
  // column 47.
  f.cursorCol = 24 + static_cast<int>(question.size());
  return f;
}

struct Step {
  const char* name;
  Frame frame;
};

// The order matters, since a painter that remembers its last frame sends just the difference from
// the step before. The last step repeats the third one's frame and so gives the cost of an idle
// update.
std::vector<Step> Steps() {
  const Frame title = TitleFrame();
  return {{"title screen, first paint", title},
          {"dialog box drawn over it", WithDialog(title)},
          {"dialog box painted away", title},
          {"nothing changed", title}};
}

void PrintTable() {
  const auto steps = Steps();
  // The options of xterm-256color, screen-256color and xterm-direct.
  rs::Renderer ansi(rs::bench::TermTypes()[0].options);
  rs::Renderer direct(rs::bench::TermTypes()[1].options);
  rs::Renderer noBce(rs::bench::TermTypes()[2].options);
  NcursesPainter curses(TERM, true);
  std::printf(
      "TERM=%s, 80x25, UTF-8; ncurses with default colours, its start-up counted in the first row\n\n", TERM);
  std::printf("%-28s %9s %9s %9s %9s %8s\n", "bytes", "ours", "ours-scr", "ours-24b", "ncurses", "ratio");
  long ours = 0, theirs = 0;
  // Each renderer and ncurses live through all the steps. The totals and the ratio compare ncurses
  // with the first renderer alone, and a ratio below 1 means that renderer sent fewer bytes.
  for (const Step& step : steps) {
    const long a = static_cast<long>(ansi.render(step.frame, {25, 80}).size());
    const long b = static_cast<long>(noBce.render(step.frame, {25, 80}).size());
    const long c = static_cast<long>(direct.render(step.frame, {25, 80}).size());
    const long n = curses.paint(step.frame, false);
    ours += a;
    theirs += n;
    // ncurses may send nothing for an unchanged frame; a dash then replaces the division by zero.
    if (n > 0) {
      std::printf("%-28s %9ld %9ld %9ld %9ld %8.3f\n", step.name, a, b, c, n, double(a) / double(n));
    } else {
      std::printf("%-28s %9ld %9ld %9ld %9ld %8s\n", step.name, a, b, c, n, "-");
    }
  }
  std::printf("%-28s %9ld %9s %9s %9ld %8.3f\n\n", "total", ours, "", "", theirs,
              double(ours) / double(theirs));
  std::fflush(stdout);
}

void BM_RenderTitleFirstPaint(benchmark::State& state) {
  const Frame title = TitleFrame();
  rs::Renderer renderer(rs::bench::TermTypes()[state.range(0) != 0 ? 1 : 0].options);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Forgets what the terminal shows. Without this, every iteration after the first would time an
    // unchanged frame.
    renderer.invalidate();
    const std::string out = renderer.render(title, {25, 80});
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderTitleFirstPaint)->Arg(0)->Arg(1)->ArgNames({"truecolor"});

void BM_RenderDialogDiff(benchmark::State& state) {
  const Frame title = TitleFrame();
  const Frame dialog = WithDialog(title);
  rs::Renderer renderer(rs::bench::TermTypes()[0].options);
  // Paints the title outside the timed loop, so that the first iteration is a difference too.
  renderer.render(title, {25, 80});
  // One iteration is two updates, the box drawn and painted away, and it ends on the title where
  // the next begins. The reported time covers the pair.
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.render(dialog, {25, 80}).data());
    benchmark::DoNotOptimize(renderer.render(title, {25, 80}).data());
  }
}
BENCHMARK(BM_RenderDialogDiff);

void BM_RenderUnchanged(benchmark::State& state) {
  const Frame title = TitleFrame();
  rs::Renderer renderer(rs::bench::TermTypes()[0].options);
  renderer.render(title, {25, 80});
  for (auto _ : state) benchmark::DoNotOptimize(renderer.render(title, {25, 80}).size());
}
BENCHMARK(BM_RenderUnchanged);

// The refresh alone, timed by hand: putting the cells in is not counted.
void BM_NcursesTitleRefresh(benchmark::State& state) {
  const Frame title = TitleFrame();
  NcursesPainter curses(TERM, true);
  for (auto _ : state) {
    curses.forceRepaint();
    benchmark::DoNotOptimize(curses.paint(title, false));
    // The library wants seconds: 250 microseconds become 0.00025.
    state.SetIterationTime(curses.updateMicros() * 1e-6);
  }
}
// Without manual time the library would report its own clock, which includes putting the cells in.
BENCHMARK(BM_NcursesTitleRefresh)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before the first ncurses painter is made, because ncurses takes its character
  // encoding from the locale.
  std::setlocale(LC_ALL, "C.UTF-8");
  PrintTable();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
