/*
 * Runs the program on a pseudo-terminal beside a modem pseudo-terminal and turns what comes back
 * into figures and table lines. DriveWholeRun types the keys of each row of the step table, lets
 * WaitForFrame confirm the expected text, and then hands the live run to the caller, which can use
 * the processor-time and /proc readers there. A run that goes wrong ends the process through Fail,
 * so callers have no error results to pass on.
 */
#include "bench_support.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "e2e/support/modem_pty.h"
#include "e2e/support/scratch_dir.h"

namespace rs::bench {

void Fail(const std::string& why) {
  std::fprintf(stderr, "benchmark failed: %s\n", why.c_str());
  std::exit(1);
}

// HasFailure covers everything recorded so far, so step names the checkpoint where a failure was
// noticed, which may be later than where it arose.
void CheckHarness(const char* step) {
  if (::testing::Test::HasFailure()) Fail(std::string("the harness reported a failure at: ") + step);
}

void WaitForFrame(e2e::ProgramRun& run, int row, int col, std::string_view utf8, const char* step,
                  int settleMs) {
  const bool shown =
      run.waitUntil([&](const e2e::VirtualTerminal& s) { return s.showsAt(row, col, utf8); }, 5000);
  if (!shown)
    Fail(std::string("no complete frame for ") + step + "; the screen was:\n" + run.screen().dump());
  // Settling comes before the harness check, so a failure reported while late bytes arrive is
  // still pinned to this step.
  Idle(run, settleMs);
  CheckHarness(step);
}

void Idle(e2e::ProgramRun& run, int ms) {
  run.waitForCondition([] { return false; }, ms);
}

// The value is a running total; the cost of a stretch is the difference of two readings.
double CpuSeconds(pid_t pid) {
  clockid_t clock;
  if (::clock_getcpuclockid(pid, &clock) != 0) Fail("no CPU-time clock for the program");
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) Fail("cannot read the program's CPU-time clock");
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long StatusField(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so "Vm" does not match "VmHWM:". strtol then skips
    // the blanks and stops at the unit.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  // Also reached when the status file cannot be opened, as for a process that is gone.
  return -1;
}

const std::vector<Step>& WholeRunSteps() {
  // Each row's keys act on the screen the row before left, so rows cannot be reordered alone. The
  // 123 in the last text is the number in SETTINGS.
  static const std::vector<Step> steps = {
      {"summary (first frame: title and summary)", "", 10, 7, "Are these correct?(Y/n)"},
      {"\"Who are you?\" dialog", "n", 10, 24, "Who are you?"},
      {"line editor: echo of one key", "A", 12, 22, "A__"},
      {"\"Phone number to call\" dialog", "\r", 10, 20, "Phone number to call"},
      {"\"BAUD rate\" menu", "\r", 10, 16, "BAUD rate"},
      {"\"COM port\" menu", "3", 10, 11, "COM port"},
      {"summary again (menu painted away)", "1", 10, 7, "Are these correct?(Y/n)"},
      {"status line (dialing)", "y", 25, 9, "Dialing 123..."},
  };
  return steps;
}

void DriveWholeRun(const std::function<void(const Step&, e2e::ProgramRun&)>& atWait,
                   const std::function<void(e2e::ProgramRun&)>& atEnd, const e2e::ProgramOptions& options) {
  // Locals are destroyed in reverse order: the run goes first, then the modem, then the directory
  // both were given.
  e2e::ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  e2e::ModemPty modem(dir.path(), "com1");
  e2e::ProgramRun run(dir, options);
  run.watch(modem);
  CheckHarness("start");
  for (const Step& step : WholeRunSteps()) {
    if (*step.keys != '\0') run.sendKeys(step.keys);
    WaitForFrame(run, step.row, step.col, step.text, step.name);
    // atWait must hold a callable; only atEnd may be empty.
    atWait(step, run);
  }
  // The dial wait takes only keys pressed after it began.
  const auto status = run.pressKeyUntilExit("k", 5000);
  if (!status || *status != e2e::ExitStatus::Exited(0)) Fail("the run did not end normally");
  // Compared whole, so one extra or missing byte fails the run.
  if (modem.received() != "ATDT123\r+++ATH\r") Fail("the modem got " + modem.received());
  CheckHarness("end");
  if (atEnd) atEnd(run);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The rank counts from 1: four values at p = 0.5 give rank 2, index 1. The clamp turns the rank
  // 0 of p = 0 into the smallest value.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// With an even count this is the lower middle value, not a mean: 1, 2, 3, 4 gives 2.
double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

void Goal(std::string_view what, std::string_view measured, std::string_view goal, bool met) {
  std::printf("GOAL|%.*s|%.*s|%.*s|%s\n", static_cast<int>(what.size()), what.data(),
              static_cast<int>(measured.size()), measured.data(), static_cast<int>(goal.size()), goal.data(),
              met ? "met" : "**missed**");
}

void Note(std::string_view text) { std::printf("NOTE|%.*s\n", static_cast<int>(text.size()), text.data()); }

std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Longer results are cut to 511 characters and still end in a null.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

pid_t WrappedChild(pid_t wrapper) {
  std::ifstream in("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
  long pid = 0;
  // Only the first pid listed is read, and the list is empty before the child starts, so call this
  // while it runs.
  if (!(in >> pid)) Fail("the wrapper has no child");
  return static_cast<pid_t>(pid);
}

std::map<std::string, double> RusageFigures(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::map<std::string, double> out;
  std::string key;
  double value;
  while (in >> key >> value) out[key] = value;
  // A file that is absent or empty leaves the map empty and is caught here.
  if (out.count("maxrss") == 0) Fail("rusage_exec wrote no figures to " + file.string());
  return out;
}

}  // namespace rs::bench
