// Peak memory of the whole process: the program runs as the child of a small
// wrapper (rusage_exec) that reports its maxrss from wait4 once it has ended,
// through a whole run (every dialog shown, the number dialled) and through a
// run ending with an error at its closing prompt. For the split of the
// resident set, /proc/<pid>/status is also read at the last wait.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"

namespace rs::bench {
namespace {

struct Memory {
  long hwm, rss, anon, file;
};

Memory Read(pid_t wrapper) {
  const pid_t pid = WrappedChild(wrapper);
  return {StatusField(pid, "VmHWM"), StatusField(pid, "VmRSS"), StatusField(pid, "RssAnon"),
          StatusField(pid, "RssFile")};
}

e2e::ProgramOptions Wrapped(const e2e::ScratchDir& dir) {
  e2e::ProgramOptions o;
  o.program = RINGSMITH_RUSAGE_EXEC;
  o.args = {(dir / "rusage.txt").string(), RINGSMITH_TESTBIN};
  return o;
}

void Row(const char* what, const Memory& m, double maxrss) {
  std::printf("| %s | %.0f | %ld | %ld | %ld | %ld |\n", what, maxrss, m.hwm, m.rss, m.anon, m.file);
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  rs::e2e::ScratchDir wholeDir;  // where the whole run's figures go
  Memory whole{};
  DriveWholeRun(
      [&](const Step& step, rs::e2e::ProgramRun& run) {
        if (step.row == 25) whole = Read(run.pid());  // the dial wait, the last one
      },
      nullptr, Wrapped(wholeDir));
  const double wholeMax = RusageFigures(wholeDir / "rusage.txt")["maxrss"];

  rs::e2e::ScratchDir dir;
  Memory error{};
  {
    rs::e2e::ProgramRun run(dir, Wrapped(dir));
    WaitForFrame(run, 24, 1, "Hit any key to return to system", "closing prompt");
    error = Read(run.pid());
    if (run.pressKeyUntilExit("k", 5000) != rs::e2e::ExitStatus::Exited(53))
      Fail("the error run did not end");
    CheckHarness("memory");
  }
  const double errorMax = RusageFigures(dir / "rusage.txt")["maxrss"];

  // What the wrapper's own copy before exec can reach: the floor of the figure.
  const std::string floorFile = (dir / "floor.txt").string();
  const std::string command = std::string(RINGSMITH_RUSAGE_EXEC) + " " + floorFile + " /bin/true";
  if (std::system(command.c_str()) != 0) Fail("rusage_exec /bin/true failed");
  const double floor = RusageFigures(floorFile)["maxrss"];

  std::printf("## 5. Peak memory\n\n");
  std::printf(
      "*maxrss* is the peak resident set of the whole program process, from wait4 after it ended (it ran "
      "as the child of bench/rusage_exec, which only forks, execs and waits; that wrapper over /bin/true "
      "reaches %.0f KiB, the floor of this figure). The other columns are /proc/<pid>/status at the "
      "program's last wait (KiB).\n\n",
      floor);
  std::printf(
      "| run | maxrss (wait4) | VmHWM at the last wait | VmRSS | RssAnon (own) | RssFile (program, "
      "libraries) |\n|---|---:|---:|---:|---:|---:|\n");
  Row("whole run, ended by a key at the dial wait", whole, wholeMax);
  Row("no transfer.set, ended at the closing prompt", error, errorMax);
  std::printf("\n");
  // The kernel's maxrss follows a high-water mark it updates only now and
  // then, so it can read lower than VmHWM seen earlier: the larger counts.
  const double peak = std::max({wholeMax, errorMax, double(whole.hwm), double(error.hwm)});
  std::printf(
      "wait4's maxrss comes from a high-water mark the kernel brings up to date only at some points, so it "
      "can read a little below a VmHWM seen before the end; the goal takes the larger of all four.\n\n");
  Goal("peak memory of the whole process (wait4 maxrss, VmHWM)",
       Format("%.0f KiB (%.2f MiB)", peak, peak / 1024.0), "< 4 MiB", peak < 4096);
  return 0;
}
