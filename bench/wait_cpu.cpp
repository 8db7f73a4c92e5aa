// Processor time the program uses while it waits for the user: the summary's
// ReadKey, the line editor, a menu's PollKey loop and the wait for a key once
// the call is dialled (the modem on a pseudo-terminal). Each wait is watched
// for WINDOW_MS with nothing typed; the program's CPU-time clock is read
// before and after, and the context switches show how often it woke.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace rs::bench {
namespace {

constexpr int WINDOW_MS = 5000;
// Time for the program to go from drawing to sleeping in its wait.
constexpr int ENTER_WAIT_MS = 200;

struct Sample {
  const char* wait;
  double cpuSeconds;
  long switches;
};

long Switches(pid_t pid) {
  return StatusField(pid, "voluntary_ctxt_switches") + StatusField(pid, "nonvoluntary_ctxt_switches");
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  // Which steps of the whole run end in which wait.
  const std::vector<std::pair<std::string, const char*>> watched = {
      {"summary (first frame: title and summary)", "summary: ReadKey"},
      {"line editor: echo of one key", "line editor: ReadLine in \"Who are you?\""},
      {"\"BAUD rate\" menu", "menu: PollKey loop in \"BAUD rate\""},
      {"status line (dialing)", "dial: WaitForKeyPress, modem on a pty"},
  };
  std::vector<Sample> samples;
  DriveWholeRun([&](const Step& step, rs::e2e::ProgramRun& run) {
    for (const auto& [name, wait] : watched) {
      if (name != step.name) continue;
      Idle(run, ENTER_WAIT_MS);
      const double cpu0 = CpuSeconds(run.pid());
      const long sw0 = Switches(run.pid());
      Idle(run, WINDOW_MS);
      const double cpu1 = CpuSeconds(run.pid());
      const long sw1 = Switches(run.pid());
      samples.push_back({wait, cpu1 - cpu0, sw1 - sw0});
    }
  });
  std::printf("## 2. Processor time while waiting\n\n");
  std::printf(
      "The program on a pseudo-terminal, brought to each wait and left alone for %d s. CPU is user + "
      "system time from the process's CPU-time clock (clock_getcpuclockid), read before and after; "
      "wake-ups are its context switches in that time (/proc/<pid>/status).\n\n",
      WINDOW_MS / 1000);
  std::printf("| wait | CPU in %d s (ms) | wake-ups |\n|---|---:|---:|\n", WINDOW_MS / 1000);
  double worst = 0;
  const char* worstName = "";
  for (const Sample& s : samples) {
    std::printf("| %s | %.3f | %ld |\n", s.wait, s.cpuSeconds * 1e3, s.switches);
    if (s.cpuSeconds >= worst) {
      worst = s.cpuSeconds;
      worstName = s.wait;
    }
  }
  std::printf("\n");
  Goal("CPU in a 5 s wait, worst of the four", Format("%.3f ms (%s)", worst * 1e3, worstName), "< 1 ms",
       worst < 1e-3);
  return samples.size() == watched.size() ? 0 : 1;
}
