// The statements the program flow (ui, modem, app) is written in, on the
// current runtime: the screen, the keys, the files, the settings, the
// termination steps. Each is a thin wrapper over the routine beneath that
// takes what it works on by reference; this file alone reaches the current
// runtime. They live in a namespace of their own, so that a call reads
// stmt::ReadKey() where it goes to the current runtime, and ReadKey(keys)
// where it goes to the routine beneath, and leaving an argument out cannot
// switch the layer unseen.
//
// Each statement that can fail captures where it is called (the last
// argument, left out): an error raised beneath it, by whichever routine,
// is reported at that call's address, so two statements failing alike
// report two addresses, and one statement always the same one. A wrapper
// calls only the routines beneath, never another statement here, so that
// the call in the program flow is the innermost statement.
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"        // IWYU pragma: export (FileMode is part of the statements)
#include "runtime/termination.h"  // IWYU pragma: export (TerminationPhase too)
#include "terminal/key_event.h"

namespace rs {
struct Settings;
}  // namespace rs

namespace rs::stmt {

// The screen. Out-of-range values raise IllegalFunctionCall.
void SetTextMode(Statement at = Statement::here());
void SetColor(int fg, Statement at = Statement::here());
void SetColor(int fg, int bg, Statement at = Statement::here());
void ClearScreen(Statement at = Statement::here());
void Locate(int row, int col, Statement at = Statement::here());
void PrintText(std::string_view text, bool lineEnd, Statement at = Statement::here());
// Prints FormatNumber(value) and one blank as one item (the fit rule applies
// to the whole item), then a line end when asked.
void PrintNumber(float value, bool lineEnd, Statement at = Statement::here());

// The keys (console/key_queue.h, console/line_editor.h). Every read that
// has to wait for a key raises InputPastEndOfFile once the input has ended.
std::string PollKey(Statement at = Statement::here());
bool WaitForInput(int timeoutMs = -1, Statement at = Statement::here());
std::string ReadKey(Statement at = Statement::here());
void WaitForKeyPress(Statement at = Statement::here());
void DiscardWaitingKeys(Statement at = Statement::here());
KeyEvent ReadKeyEvent(Statement at = Statement::here());
std::string ReadLine(Statement at = Statement::here());

// The numbered files (runtime/files.h).
void OpenFile(std::string_view name, FileMode mode, int number, Statement at = Statement::here());
void WriteText(int number, std::string_view text, Statement at = Statement::here());
void WriteNumber(int number, float value, Statement at = Statement::here());
void EndLine(int number, Statement at = Statement::here());
float ReadNumberField(int number, Statement at = Statement::here());
std::string ReadTextField(int number, Statement at = Statement::here());
void CloseFile(int number, Statement at = Statement::here());
void CloseAllFiles(Statement at = Statement::here());
// Every end of the program's step: FileTable::abandonAll.
void AbandonAllFiles();
bool IsFileOpen(int number);

// The current runtime's settings and transfer.set (settings/settings.h).
// Loading and saving are statements too, though an error in one of them is
// reported at the file statement inside it that failed.
Settings& CurrentSettings();
void LoadSettings(Statement at = Statement::here());
void SaveSettings(Statement at = Statement::here());

// The display (console/console.h).
void UpdateDisplay();
void FinishDisplay();

// The three ends of the program (state/program_end.h); each returns the exit
// status.
int FinishAfterError(const RuntimeError& error);
int FinishAfterBreak();
int FinishNormally();

// The termination steps (runtime/termination.h).
void RunTerminationSteps(TerminationPhase phase);

}  // namespace rs::stmt
