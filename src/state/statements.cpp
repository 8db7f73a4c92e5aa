#include "state/statements.h"

#include <string>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/line_editor.h"
#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/program_end.h"
#include "state/run_state.h"

namespace rs {
namespace {

RunState& Run() { return CurrentRunState(); }

}  // namespace

void SetTextMode(Statement at) {
  RunStatement(at, [] { Run().screen.setTextMode(); });
}
void SetColor(int fg, Statement at) {
  RunStatement(at, [&] { Run().screen.setColor(fg); });
}
void SetColor(int fg, int bg, Statement at) {
  RunStatement(at, [&] { Run().screen.setColor(fg, bg); });
}
void ClearScreen(Statement at) {
  RunStatement(at, [] { Run().screen.clear(); });
}
void Locate(int row, int col, Statement at) {
  RunStatement(at, [&] { Run().screen.locate(row, col); });
}
void PrintText(std::string_view text, bool lineEnd, Statement at) {
  RunStatement(at, [&] { Run().screen.printText(text, lineEnd); });
}
void PrintNumber(float value, bool lineEnd, Statement at) {
  RunStatement(at, [&] { Run().screen.printText(FormatNumber(value) + " ", lineEnd); });
}

std::string PollKey(Statement at) {
  return RunStatement(at, [] { return PollKey(Run().keys); });
}
bool WaitForInput(int timeoutMs, Statement at) {
  return RunStatement(at, [&] { return WaitForInput(Run().keys, timeoutMs); });
}
std::string ReadKey(Statement at) {
  return RunStatement(at, [] { return ReadKey(Run().keys); });
}
void WaitForKeyPress(Statement at) {
  RunStatement(at, [] { WaitForKeyPress(Run().keys); });
}
void DiscardWaitingKeys(Statement at) {
  RunStatement(at, [] { DiscardWaitingKeys(Run().keys); });
}
KeyEvent ReadKeyEvent(Statement at) {
  return RunStatement(at, [] { return ReadKeyEvent(Run().keys); });
}
std::string ReadLine(Statement at) {
  return RunStatement(at, [] { return ReadLine(Run().screen, Run().keys); });
}

// The file routines are statements of their own: they take the address on.
void OpenFile(std::string_view name, FileMode mode, int number, Statement at) {
  OpenFile(Run().files, name, mode, number, at);
}
void WriteText(int number, std::string_view text, Statement at) { WriteText(Run().files, number, text, at); }
void WriteNumber(int number, float value, Statement at) { WriteNumber(Run().files, number, value, at); }
void EndLine(int number, Statement at) { EndLine(Run().files, number, at); }
float ReadNumberField(int number, Statement at) { return ReadNumberField(Run().files, number, at); }
std::string ReadTextField(int number, Statement at) { return ReadTextField(Run().files, number, at); }
void CloseFile(int number, Statement at) { CloseFile(Run().files, number, at); }
void CloseAllFiles(Statement at) { CloseAllFiles(Run().files, at); }
void AbandonAllFiles() { Run().files.abandonAll(); }
bool IsFileOpen(int number) { return IsFileOpen(Run().files, number); }

Settings& CurrentSettings() { return Run().settings; }
void LoadSettings(Statement at) {
  RunStatement(at, [] { LoadSettings(Run().settings, Run().files); });
}
void SaveSettings(Statement at) {
  RunStatement(at, [] { SaveSettings(Run().settings, Run().files); });
}

void UpdateDisplay() { UpdateDisplay(Run().display, Run().screen); }
void FinishDisplay() { FinishDisplay(Run().display, Run().screen); }

int FinishAfterError(const RuntimeError& error) { return FinishAfterError(Run(), error); }
int FinishAfterBreak() { return FinishAfterBreak(Run()); }
int FinishNormally() { return FinishNormally(Run()); }

void RunTerminationSteps(TerminationPhase phase) { RunTerminationSteps(Run().termination, phase); }

}  // namespace rs
