// Start-up to the first frame: from just before the program is forked and
// started on its pseudo-terminal until its first complete frame (the title
// with the summary over it: nothing is shown before the first wait) has
// arrived at the master side. The harness answers the terminal queries at
// once, as a local terminal does.
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"

int main() {
  using namespace rs::bench;
  constexpr int RUNS = 20;
  rs::e2e::ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  std::vector<double> wall, cpu;
  for (int i = 0; i < RUNS + 1; ++i) {
    const auto t0 = Clock::now();
    rs::e2e::ProgramRun run(dir);
    const bool ok = run.waitUntil(
        [&](const rs::e2e::VirtualTerminal& s) { return s.showsAt(10, 7, "Are these correct?(Y/n)"); }, 5000);
    const auto t1 = Clock::now();
    if (!ok) Fail("no first frame; the screen was:\n" + run.screen().dump());
    const double used = CpuSeconds(run.pid());
    if (i == 0) continue;  // the first start warms the page cache
    wall.push_back(Seconds(t1 - t0) * 1e3);
    cpu.push_back(used * 1e3);
  }
  CheckHarness("start-up");
  std::printf("## 4. Start-up to the first frame\n\n");
  std::printf(
      "%d starts (after one more to warm the caches), each from fork/exec to the first complete "
      "frame at the master; CPU is what the program had used by then.\n\n",
      RUNS);
  std::printf("| | median (ms) | 90th percentile (ms) | max (ms) |\n|---|---:|---:|---:|\n");
  std::printf("| wall time to the first frame | %.2f | %.2f | %.2f |\n", Median(wall), Percentile(wall, 0.9),
              Percentile(wall, 1.0));
  std::printf("| program CPU by then | %.2f | %.2f | %.2f |\n\n", Median(cpu), Percentile(cpu, 0.9),
              Percentile(cpu, 1.0));
  // Not worse than before the repeat work: 2.78 ms of CPU (median) on this
  // machine; CPU rather than wall time, which follows the machine's load.
  Goal("start-up CPU to the first frame, median", Format("%.2f ms", Median(cpu)),
       "not worse than 2.78 ms (+25% for noise)", Median(cpu) <= 2.78 * 1.25);
  return 0;
}
