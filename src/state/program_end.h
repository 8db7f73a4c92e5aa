// What happens at each of the three ends of the program: the report of a
// run-time error, the break, and the normal end. Each returns the exit status.
#pragma once

#include <string>
#include <string_view>

namespace rs {

struct RunState;
class RuntimeError;

// The report text of an error, byte for byte, CR LF included.
std::string ReportText(const RuntimeError& error);

// The report, the closing prompt, the termination steps, and then the
// error's note, if it has one, on standard error.
int FinishAfterError(RunState& run, const RuntimeError& error);
int FinishAfterBreak(RunState& run);
int FinishNormally(RunState& run);
// The run's end notes on standard error, each once; the three ends above
// call it after their last step, an end by a signal itself.
void WriteEndNotes(RunState& run);

// Writes text as standard output: onto the screen at the cursor when standard
// output is the terminal (a CR LF pair making one line end), else to the
// redirected stream byte for byte.
void WriteStandardOutputOnScreen(RunState& run, std::string_view text);

inline constexpr int PROMPT_PAUSE_MS = 300;

}  // namespace rs
