// Peak resident memory: VmHWM from /proc/<pid>/status at the last wait
// before the program ends (a whole run: every dialog has been shown and the
// number dialled; and a run ending with an error, at its closing prompt),
// with the resident set split into what is the program's own (anonymous)
// and what is mapped from files (the program and its shared libraries).
#include <cstdio>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"

namespace rs::bench {
namespace {

struct Memory {
  long hwm, rss, anon, file, shmem;
};

Memory Read(pid_t pid) {
  return {StatusField(pid, "VmHWM"), StatusField(pid, "VmRSS"), StatusField(pid, "RssAnon"),
          StatusField(pid, "RssFile"), StatusField(pid, "RssShmem")};
}

void Row(const char* what, const Memory& m) {
  std::printf("| %s | %ld | %ld | %ld | %ld |\n", what, m.hwm, m.rss, m.anon, m.file);
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  Memory whole{};
  DriveWholeRun([&](const Step& step, rs::e2e::ProgramRun& run) {
    if (step.row == 25) whole = Read(run.pid());  // the dial wait, the last one
  });

  rs::e2e::ScratchDir dir;
  rs::e2e::ProgramRun run(dir);
  WaitForFrame(run, 24, 1, "Hit any key to return to system", "closing prompt");
  const Memory error = Read(run.pid());
  if (run.pressKeyUntilExit("k", 5000) != rs::e2e::ExitStatus::Exited(53)) Fail("the error run did not end");
  CheckHarness("memory");

  std::printf("## 5. Peak memory\n\n");
  std::printf("Read from /proc/<pid>/status at the program's last wait before it ends (KiB).\n\n");
  std::printf(
      "| run | VmHWM (peak) | VmRSS | RssAnon (own) | RssFile (program, libraries) |\n"
      "|---|---:|---:|---:|---:|\n");
  Row("whole run, at the dial wait", whole);
  Row("no transfer.set, at the closing prompt", error);
  std::printf("\n");
  const long peak = whole.hwm > error.hwm ? whole.hwm : error.hwm;
  Goal("peak resident memory (VmHWM)", Format("%ld KiB (%.2f MiB)", peak, double(peak) / 1024.0), "< 4 MiB",
       peak < 4096);
  return 0;
}
