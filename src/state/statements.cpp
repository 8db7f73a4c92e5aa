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

void SetTextMode() { Run().screen.setTextMode(); }
void SetColor(int fg) { Run().screen.setColor(fg); }
void SetColor(int fg, int bg) { Run().screen.setColor(fg, bg); }
void ClearScreen() { Run().screen.clear(); }
void Locate(int row, int col) { Run().screen.locate(row, col); }
void PrintText(std::string_view text, bool lineEnd) { Run().screen.printText(text, lineEnd); }
void PrintNumber(float value, bool lineEnd) { PrintText(FormatNumber(value) + " ", lineEnd); }

std::string PollKey() { return PollKey(Run().keys); }
bool WaitForInput(int timeoutMs) { return WaitForInput(Run().keys, timeoutMs); }
std::string ReadKey() { return ReadKey(Run().keys); }
void WaitForKeyPress() { WaitForKeyPress(Run().keys); }
void DiscardWaitingKeys() { DiscardWaitingKeys(Run().keys); }
KeyEvent ReadKeyEvent() { return ReadKeyEvent(Run().keys); }
std::string ReadLine() { return ReadLine(Run().screen, Run().keys); }

void OpenFile(std::string_view name, FileMode mode, int number) { OpenFile(Run().files, name, mode, number); }
void WriteText(int number, std::string_view text) { WriteText(Run().files, number, text); }
void WriteNumber(int number, float value) { WriteNumber(Run().files, number, value); }
void EndLine(int number) { EndLine(Run().files, number); }
float ReadNumberField(int number) { return ReadNumberField(Run().files, number); }
std::string ReadTextField(int number) { return ReadTextField(Run().files, number); }
void CloseFile(int number) { CloseFile(Run().files, number); }
void CloseAllFiles() { CloseAllFiles(Run().files); }
void AbandonAllFiles() { Run().files.abandonAll(); }
bool IsFileOpen(int number) { return IsFileOpen(Run().files, number); }

Settings& CurrentSettings() { return Run().settings; }
void LoadSettings() { LoadSettings(Run().settings, Run().files); }
void SaveSettings() { SaveSettings(Run().settings, Run().files); }

void UpdateDisplay() { UpdateDisplay(Run().display, Run().screen); }
void FinishDisplay() { FinishDisplay(Run().display, Run().screen); }

int FinishAfterError(const RuntimeError& error) { return FinishAfterError(Run(), error); }
int FinishAfterBreak() { return FinishAfterBreak(Run()); }
int FinishNormally() { return FinishNormally(Run()); }

void RunTerminationSteps(TerminationPhase phase) { RunTerminationSteps(Run().termination, phase); }

}  // namespace rs
