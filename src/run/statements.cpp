#include "run/statements.h"

#include <string>

#include "console/console.h"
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
void PrintNumber(float value, bool lineEnd) { PrintText(FormatNumber(value) + " ", lineEnd); }

void UpdateDisplay() { UpdateDisplay(Run().display, Run().screen); }
void FinishDisplay() { FinishDisplay(Run().display, Run().screen); }

void RunTerminationSteps(TerminationPhase phase) { RunTerminationSteps(Run().termination, phase); }

}  // namespace rs
