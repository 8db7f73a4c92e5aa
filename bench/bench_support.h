// Pieces the benchmarks that run the real program on a pseudo-terminal
// share: frames told apart in its output, the clock, the child's processor
// time and memory from /proc, percentiles, and the lines bench/run gathers
// into the table of goals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/program_run.h"

namespace rs::bench {

using Clock = std::chrono::steady_clock;

// Every frame the renderer sends with changes is bracketed by these.
inline constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
inline constexpr std::string_view SYNC_END = "\x1b[?2026l";
// The renderer's last update ends with the cursor shown; what the keyboard
// layer writes at the very end (the keyboard modes given back) follows it.
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Ends the benchmark with a message when the harness has reported a failure
// (the program did not start, a wait ran out).
void CheckHarness(const char* step);
[[noreturn]] void Fail(const std::string& why);

// Waits until the terminal shows utf8 at (row, col) outside an unfinished
// synchronized update, then lets stragglers arrive for settleMs (small
// updates carry no marks that say they are complete).
void WaitForFrame(e2e::ProgramRun& run, int row, int col, std::string_view utf8, const char* step,
                  int settleMs = 20);
// Reads the terminal for ms milliseconds without waiting for anything.
void Idle(e2e::ProgramRun& run, int ms);

// The processor time (user + system) the process has used so far, from its
// CPU-time clock (nanosecond resolution, unlike the ticks of /proc/<pid>/stat).
double CpuSeconds(pid_t pid);
// A numeric field of /proc/<pid>/status ("VmHWM", "voluntary_ctxt_switches"),
// -1 when absent.
long StatusField(pid_t pid, std::string_view name);

// A whole run as a person makes it: the summary, "n", a name of one letter,
// Enter for the number, 2400 bps, port 1, the summary again, "y", the dial,
// and a key once connected. Each step is the keys typed and the text that
// shows once the program waits again.
struct Step {
  const char* name;
  const char* keys;  // typed to get here ("" for the first screen)
  int row, col;
  const char* text;  // shown at (row, col) once the step's frame is complete
};
const std::vector<Step>& WholeRunSteps();
inline constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";

// Runs the program through WholeRunSteps() (transfer.set written, a modem
// pseudo-terminal on COM1), calling atWait once each step's frame is
// complete; then presses a key at the dial wait and waits for the end,
// calling atEnd after the program has ended (with the run still readable).
void DriveWholeRun(const std::function<void(const Step&, e2e::ProgramRun&)>& atWait,
                   const std::function<void(e2e::ProgramRun&)>& atEnd = nullptr,
                   const e2e::ProgramOptions& options = {});

// p in [0, 1], nearest rank.
double Percentile(std::vector<double> values, double p);
double Median(std::vector<double> values);

// A goal line for the summary table: "GOAL|what|measured|goal|met".
void Goal(std::string_view what, std::string_view measured, std::string_view goal, bool met);
// A line that explains a goal's figure, printed under the goals table.
void Note(std::string_view text);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program a wrapper (rusage_exec, valgrind) started: its one child.
pid_t WrappedChild(pid_t wrapper);
// The figures rusage_exec wrote ("maxrss" and the rest, one "name value"
// pair each).
std::map<std::string, double> RusageFigures(const std::filesystem::path& file);

}  // namespace rs::bench
