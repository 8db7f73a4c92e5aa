#include "state/program_end.h"

#include <string>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/stdio.h"
#include "runtime/errors.h"
#include "runtime/termination.h"
#include "state/run_state.h"

namespace rs {
namespace {

void ClosingPrompt(RunState& run) {
  if (!run.streams.inputIsTerminal || !run.streams.outputIsTerminal) return;
  // Ctrl-C at the notice of the terminal's size ends the program at once.
  if (run.keys.brokeAtNotice) return;
  WriteStandardOutputOnScreen(run, "\r\nHit any key to return to system");
  UpdateDisplay(run.display, run.screen);
  try {
    // The prompt's key is the run's last: the keys typed after it reach the
    // shell in their own form, and what came before the terminal took the
    // keyboard back is discarded with the rest.
    GiveBackKeyboard(run.keys);
    // The pause keeps a key that was being typed when the error struck from
    // answering the prompt at once; such keys are discarded after it.
    run.clock.sleepMs(PROMPT_PAUSE_MS);
    DiscardWaitingKeys(run.keys);
    ReadKey(run.keys);
  } catch (...) {
    // The terminal went away: there is nobody to wait for.
  }
  WriteStandardOutputOnScreen(run, "\r\n");
}

void CloseFilesSteps(RunState& run) { RunTerminationSteps(run.termination, TerminationPhase::CloseFiles); }
void FinalSteps(RunState& run) { RunTerminationSteps(run.termination, TerminationPhase::Final); }

}  // namespace

void WriteStandardOutputOnScreen(RunState& run, std::string_view text) {
  if (!run.streams.outputIsTerminal) {
    WriteStandardOutput(text);
    return;
  }
  Screen& screen = run.screen;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      screen.lineEnd();
      ++i;
    } else {
      // One character at a time: the report wraps like console output and
      // is not moved to the next row as a whole.
      screen.printText(text.substr(i, 1), false);
    }
  }
}

std::string ReportText(const RuntimeError& error) {
  std::string text = "\r\n";
  text += ErrorText(error.number());
  text += " in module ";
  text += MODULE_NAME;
  text += " at address ";
  text += FormatAddress(error.address());
  text += "\r\n";
  return text;
}

int FinishAfterError(RunState& run, const RuntimeError& error) {
  WriteStandardOutputOnScreen(run, ReportText(error));
  CloseFilesSteps(run);
  ClosingPrompt(run);
  FinalSteps(run);
  // Once the terminal is the shell's again, below the last screen.
  WriteEndNotes(run);
  if (!error.note().empty()) WriteStandardError("ringsmith: " + error.note() + "\n");
  return error.number();
}

int FinishAfterBreak(RunState& run) {
  WriteStandardOutputOnScreen(run, "*Break*");
  DiscardWaitingKeys(run.keys);
  CloseFilesSteps(run);
  ClosingPrompt(run);
  FinalSteps(run);
  WriteEndNotes(run);
  return BREAK_EXIT_STATUS;
}

int FinishNormally(RunState& run) {
  CloseFilesSteps(run);
  FinalSteps(run);
  WriteEndNotes(run);
  return 0;
}

void WriteEndNotes(RunState& run) {
  for (const std::string& note : run.endNotes) WriteStandardError("ringsmith: " + note + "\n");
  run.endNotes.clear();
}

}  // namespace rs
