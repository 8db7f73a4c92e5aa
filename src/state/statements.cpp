/*
 * Forwards each call to the routine beneath, handing it the parts of the run state that Run()
 * fetches. Screen, key and settings-file calls run as lambdas inside RunStatement, which is given
 * the caller's address. The numbered-file calls that take an address pass it straight down
 * instead. The rest, such as the display updates, take none and go through directly.
 */
#include "state/statements.h"

#include <string>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "runtime/file_table.h"
#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/program_end.h"
#include "state/run_state.h"

namespace rs {
namespace {

// Nothing is kept between calls: each use asks CurrentRunState() again, so a wrapper works on the
// state that is current when its body runs.
RunState& Run() { return CurrentRunState(); }

}  // namespace

namespace stmt {

void SetTextMode(Statement at) {
  RunStatement(at, [] { Run().screen.setTextMode(); });
}
void SetColor(int fg, Statement at) {
  // The captures refer to this function's parameters, so the lambda must run before the call
  // returns and must not be stored.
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
  // FormatNumber is called inside the lambda, so formatting is part of the statement too.
  RunStatement(at, [&] { Run().screen.printText(FormatNumber(value) + " ", lineEnd); });
}

std::string PollKey(Statement at) {
  // Inside stmt the plain name finds this wrapper first, so rs:: is needed to reach the routine
  // that takes the keys.
  return RunStatement(at, [] { return rs::PollKey(Run().keys); });
}
bool WaitForInput(int timeoutMs, Statement at) {
  return RunStatement(at, [&] { return rs::WaitForInput(Run().keys, timeoutMs); });
}
std::string ReadKey(Statement at) {
  return RunStatement(at, [] { return rs::ReadKey(Run().keys); });
}
void WaitForKeyPress(Statement at) {
  RunStatement(at, [] { rs::WaitForKeyPress(Run().keys); });
}
void DiscardWaitingKeys(Statement at) {
  RunStatement(at, [] { rs::DiscardWaitingKeys(Run().keys); });
}
KeyEvent ReadKeyEvent(Statement at) {
  return RunStatement(at, [] { return rs::ReadKeyEvent(Run().keys); });
}
std::string ReadLine(Statement at) {
  return RunStatement(at, [] { return rs::ReadLine(Run().screen, Run().keys); });
}

// The file routines are statements of their own: they take the address on.
void OpenFile(std::string_view name, FileMode mode, int number, Statement at) {
  rs::OpenFile(Run().files, name, mode, number, at);
}
void WriteText(int number, std::string_view text, Statement at) {
  rs::WriteText(Run().files, number, text, at);
}
void WriteNumber(int number, float value, Statement at) { rs::WriteNumber(Run().files, number, value, at); }
void EndLine(int number, Statement at) { rs::EndLine(Run().files, number, at); }
float ReadNumberField(int number, Statement at) { return rs::ReadNumberField(Run().files, number, at); }
std::string ReadTextField(int number, Statement at) { return rs::ReadTextField(Run().files, number, at); }
void CloseFile(int number, Statement at) { rs::CloseFile(Run().files, number, at); }
void CloseAllFiles(Statement at) { rs::CloseAllFiles(Run().files, at); }
void AbandonAllFiles() { Run().files.abandonAll(); }
bool IsFileOpen(int number) { return rs::IsFileOpen(Run().files, number); }

// The reference is to the run state's own settings: a change made through it is what SaveSettings
// later passes on, and LoadSettings works on the same object.
Settings& CurrentSettings() { return Run().settings; }
void LoadSettings(Statement at) {
  RunStatement(at, [] { rs::LoadSettings(Run().settings, Run().files); });
}
void SaveSettings(Statement at) {
  RunStatement(at, [] { rs::SaveSettings(Run().settings, Run().files); });
}

void UpdateDisplay() { rs::UpdateDisplay(Run().display, Run().screen); }
void FinishDisplay() { rs::FinishDisplay(Run().display, Run().screen); }

// The ends get the whole run state, where the wrappers above pick out the parts they need.
int FinishAfterError(const RuntimeError& error) { return rs::FinishAfterError(Run(), error); }
int FinishAfterBreak() { return rs::FinishAfterBreak(Run()); }
int FinishNormally() { return rs::FinishNormally(Run()); }

void RunTerminationSteps(TerminationPhase phase) { rs::RunTerminationSteps(Run().termination, phase); }

}  // namespace stmt
}  // namespace rs
