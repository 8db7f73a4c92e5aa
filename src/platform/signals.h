// Signals that end, stop or crash the program.
//
// A signal to end (HUP, TERM, INT, QUIT) only sets a flag and wakes the
// current wait; the wait then throws TerminationSignal, the entry point runs
// the termination steps and ends the process by the same signal (or, when
// that takes longer than SHUTDOWN_LIMIT_S, the handlers do). Everything a
// crash or a stop must undo at once is prepared in advance, so the handlers
// need nothing but async-signal-safe calls.
#pragma once

#include <termios.h>
#include <string>
#include <string_view>

struct termios;

namespace rs {

struct TerminationSignal {
  int number;
};

// Installs every handler; call once at start, after InstallWakeup.
void InstallSignalHandlers();

// The terminal to put back on a crash or a stop: its fd and the modes found
// at start; the raw modes are taken back after a stop.
void PrepareTerminalRestore(int inputFd, const termios* startModes, const termios* rawModes);
// The terminal the restore bytes go to (-1: none), the bytes that undo the
// keyboard modes the program set, and the bytes that set them again after a
// stop.
void PrepareKeyboardRestore(int outputFd, std::string_view restoreBytes, std::string_view reenterBytes);
// The bytes that undo what the display sent (colours, wrap, cursor), written
// before the keyboard's; the display hands them over each time they change.
void PrepareDisplayRestore(std::string_view restoreBytes);
// What a crash or a stop would write to the terminal now (for tests).
std::string PreparedRestoreBytes();

// Serial ports the crash handler must release (so the modem drops the line,
// the port leaves the exclusive mode the program set and its lock file
// goes); lockFile may be "".
void RegisterPortForEmergency(int fd, std::string_view lockFile = {}, bool exclusive = false);
void UnregisterPortForEmergency(int fd);

// The ending signal that arrived, or 0.
int PendingTerminationSignal();
// Throws TerminationSignal when an ending signal arrived. Every wait calls it
// after it wakes.
void CheckTerminationSignal();

// Called once shutdown begins: from then on a further ending signal puts the
// terminal back at once and ends the process without waiting for the steps.
void BeginShutdown();

// From a signal to end, the program has this long to notice it and run the
// steps; then the handler puts the terminal back and ends the process as a
// second signal would. A write to a terminal that takes no output blocks
// for ever, and must not keep a killed program alive.
inline constexpr unsigned SHUTDOWN_LIMIT_S = 1;

// Ends the process by the signal, with its default action.
[[noreturn]] void ReraiseSignal(int number);

}  // namespace rs
