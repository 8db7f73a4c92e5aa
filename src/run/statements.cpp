/*
 * Lets statements be called without naming a runtime: each call is forwarded to the screen, keys,
 * display or termination state of the runtime current at that moment. A CurrentRuntimeScope must
 * therefore be alive around every call, or CurrentRuntime aborts the process.
 */
#include "run/statements.h"

#include <string>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/line_editor.h"
#include "run/runtime.h"
#include "runtime/numbers.h"

namespace rs {
namespace {

Runtime& Run() { return CurrentRuntime(); }

}  // namespace

void SetTextMode() { Run().screen.setTextMode(); }
void SetColor(int fg) { Run().screen.setColor(fg); }
void SetColor(int fg, int bg) { Run().screen.setColor(fg, bg); }
void ClearScreen() { Run().screen.clear(); }
void Locate(int row, int col) { Run().screen.locate(row, col); }
void PrintText(std::string_view text, bool lineEnd) { Run().screen.printText(text, lineEnd); }
// The blank is part of the printed text, so it comes before the line end too.
void PrintNumber(float value, bool lineEnd) { PrintText(FormatNumber(value) + " ", lineEnd); }

// The argument selects the overload that takes the key queue, so this does not call itself; the
// functions below work likewise.
std::string PollKey() { return PollKey(Run().keys); }
bool WaitForInput(int timeoutMs) { return WaitForInput(Run().keys, timeoutMs); }
std::string ReadKey() { return ReadKey(Run().keys); }
void WaitForKeyPress() { WaitForKeyPress(Run().keys); }
void DiscardWaitingKeys() { DiscardWaitingKeys(Run().keys); }
KeyEvent ReadKeyEvent() { return ReadKeyEvent(Run().keys); }
std::string ReadLine() { return ReadLine(Run().screen, Run().keys); }

void UpdateDisplay() { UpdateDisplay(Run().display, Run().screen); }
void FinishDisplay() { FinishDisplay(Run().display, Run().screen); }

void RunTerminationSteps(TerminationPhase phase) { RunTerminationSteps(Run().termination, phase); }

}  // namespace rs
