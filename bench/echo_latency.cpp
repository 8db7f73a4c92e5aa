// Key-to-echo latency in the line editor: in the "Who are you?" dialog one
// character is written to the terminal's master side, and the time taken
// until the frame that shows it has arrived there (read, complete) is
// measured. A Backspace after each sample keeps the line short; its own
// latency is measured too.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"

namespace rs::bench {
namespace {

constexpr int SAMPLES = 400;
constexpr int WARM_UP = 20;
constexpr int FIELD_ROW = 12;
constexpr int FIELD_COL = 22;

// Types key and returns the seconds until a complete frame showing shown at
// the start of the field has arrived.
double Echo(rs::e2e::ProgramRun& run, std::string_view key, std::string_view shown, int cursorCol) {
  const std::size_t before = run.output().size();
  const auto t0 = Clock::now();
  run.sendKeys(key);
  const bool ok = run.waitUntil(
      [&](const rs::e2e::VirtualTerminal& s) {
        // The cursor is placed last: once it is there, the echo is complete
        // (small updates carry no synchronized-output marks to wait for).
        return run.output().size() > before && s.showsAt(FIELD_ROW, FIELD_COL, shown) &&
               s.cursorRow() == FIELD_ROW && s.cursorCol() == cursorCol;
      },
      3000);
  const auto t1 = Clock::now();
  if (!ok) Fail("no echo; the screen was:\n" + run.screen().dump());
  return Seconds(t1 - t0);
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  rs::e2e::ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  rs::e2e::ProgramRun run(dir);
  WaitForFrame(run, 10, 7, "Are these correct?(Y/n)", "summary");
  run.sendKeys("n");
  WaitForFrame(run, 10, 24, "Who are you?", "name dialog");
  std::vector<double> keys, backspaces;
  for (int i = 0; i < WARM_UP + SAMPLES; ++i) {
    const double k = Echo(run, "a", "a_", FIELD_COL + 1);
    const double b = Echo(run, "\x7f", " _", FIELD_COL);  // the key erased leaves a blank
    if (i < WARM_UP) continue;
    keys.push_back(k * 1e6);
    backspaces.push_back(b * 1e6);
  }
  CheckHarness("echo");
  std::printf("## 3. Key-to-echo latency in the line editor\n\n");
  std::printf(
      "\"Who are you?\" dialog; %d samples after %d for warming up. Timed from the write of the key "
      "at the pseudo-terminal's master until the complete frame showing it has been read there (the "
      "harness's libvterm has taken it in, as a terminal would).\n\n",
      SAMPLES, WARM_UP);
  std::printf("| key | median (µs) | 99th percentile (µs) | max (µs) |\n|---|---:|---:|---:|\n");
  std::printf("| a character | %.0f | %.0f | %.0f |\n", Median(keys), Percentile(keys, 0.99),
              Percentile(keys, 1.0));
  std::printf("| Backspace | %.0f | %.0f | %.0f |\n\n", Median(backspaces), Percentile(backspaces, 0.99),
              Percentile(backspaces, 1.0));
  // Not worse than before the repeat work: a median of 68 us on this machine.
  Goal("key-to-echo latency, median of a character", Format("%.0f us", Median(keys)),
       "not worse than 68 us (+25% for noise)", Median(keys) <= 68 * 1.25);
  if (Median(keys) > 68 * 1.25) {
    Note(
        "The latency goal compares with one figure measured before (68 us), not with the program before "
        "this work in the same run. When this note was written, the commit before the work on terminal "
        "modes and colours, run back to back with it by hand, read the same (84-91 us against 82-87 us); "
        "the program's own part of an echo is one poll, one read and a one-byte write (strace). Where the "
        "rest of the time goes is not settled here.");
  }
  return 0;
}
