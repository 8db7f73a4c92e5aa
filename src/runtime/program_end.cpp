#include "runtime/program_end.h"

#include <string>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/stdio.h"
#include "run/runtime.h"
#include "run/statements.h"
#include "runtime/termination.h"

namespace rs {
namespace {

void ClosingPrompt() {
  const StandardStreams& streams = CurrentRuntime().streams;
  if (!streams.inputIsTerminal || !streams.outputIsTerminal) return;
  WriteStandardOutputOnScreen("\r\nHit any key to return to system");
  UpdateDisplay();
  // The pause keeps a key that was being typed when the error struck from
  // answering the prompt at once; such keys are discarded after it.
  RuntimeClock().sleepMs(PROMPT_PAUSE_MS);
  DiscardWaitingKeys();
  try {
    ReadKey();
  } catch (...) {
    // The terminal went away: there is nobody to wait for.
  }
  WriteStandardOutputOnScreen("\r\n");
}

void FinalSteps() { RunTerminationSteps(TerminationPhase::Final); }

}  // namespace

void WriteStandardOutputOnScreen(std::string_view text) {
  if (!CurrentRuntime().streams.outputIsTerminal) {
    WriteStandardOutput(text);
    return;
  }
  Screen& screen = CurrentRuntime().screen;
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

int FinishAfterError(const RuntimeError& error) {
  WriteStandardOutputOnScreen(ReportText(error));
  RunTerminationSteps(TerminationPhase::CloseFiles);
  ClosingPrompt();
  FinalSteps();
  // Once the terminal is the shell's again, below the last screen.
  if (!error.note().empty()) WriteStandardError("ringsmith: " + error.note() + "\n");
  return error.number();
}

int FinishAfterBreak() {
  WriteStandardOutputOnScreen("*Break*");
  DiscardWaitingKeys();
  RunTerminationSteps(TerminationPhase::CloseFiles);
  ClosingPrompt();
  FinalSteps();
  return BREAK_EXIT_STATUS;
}

int FinishNormally() {
  RunTerminationSteps(TerminationPhase::CloseFiles);
  FinalSteps();
  return 0;
}

}  // namespace rs
