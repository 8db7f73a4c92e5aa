// The statements the program flow (ui, modem, app) is written in, on the
// current runtime: the screen, the keys, the files, the settings, the
// termination steps. Each is a thin wrapper over the routine beneath that
// takes what it works on by reference; this file alone reaches the current
// runtime.
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/termination.h"
#include "settings/settings.h"
#include "terminal/key_event.h"

namespace rs {

// The screen. Out-of-range values raise error 5, "Illegal function call".
void SetTextMode();
void SetColor(int fg);
void SetColor(int fg, int bg);
void ClearScreen();
void Locate(int row, int col);
void PrintText(std::string_view text, bool lineEnd);
// Prints FormatNumber(value) and one blank as one item (the fit rule applies
// to the whole item), then a line end when asked.
void PrintNumber(float value, bool lineEnd);

// The keys (console/key_queue.h, console/line_editor.h). Every read that
// has to wait for a key raises error 62, "Input past end of file", once the
// input has ended.
std::string PollKey();
bool WaitForInput(int timeoutMs = -1);
std::string ReadKey();
void WaitForKeyPress();
void DiscardWaitingKeys();
KeyEvent ReadKeyEvent();
std::string ReadLine();

// The numbered files (runtime/files.h).
void OpenFile(std::string_view name, FileMode mode, int number);
void WriteText(int number, std::string_view text);
void WriteNumber(int number, float value);
void EndLine(int number);
float ReadNumberField(int number);
std::string ReadTextField(int number);
void CloseFile(int number);
void CloseAllFiles();
// Every end of the program's step: FileTable::abandonAll.
void AbandonAllFiles();
bool IsFileOpen(int number);

// The current runtime's settings and transfer.set (settings/settings.h).
Settings& CurrentSettings();
void LoadSettings();
void SaveSettings();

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

}  // namespace rs
