// The terminal modes of standard input: raw for the whole run, and the modes
// found at start put back exactly at every end.
#pragma once

#include <termios.h>

#include <cstddef>

namespace rs {

// Saves the modes of fd and switches it to raw input: no echo, no line
// editing, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, no flow control, no CR
// translation, eight-bit characters. Output processing is left as found.
// False (and nothing changed) when fd is no terminal.
bool EnterRawMode(int fd);

// Whether the modes found at start turned a typed CR into a line feed
// (ICRNL, and CR not ignored): keys typed before raw mode then hold LF for
// Enter.
bool SavedModesTurnedCrIntoLf();

// How many bytes wait unread in fd's input; 0 when that cannot be told.
std::size_t InputBytesWaiting(int fd);

// Puts the saved modes back, once; later calls do nothing. Only tcsetattr:
// async-signal-safe, so a fatal-signal handler may call it.
void RestoreTerminalModes();

// The modes found at start and the terminal they belong to, for a handler
// that wants to restore them itself; nullptr and -1 when nothing is saved.
const struct termios* SavedTerminalModes();
int SavedTerminalFd();
// The raw modes set, for putting them back after a stop; nullptr when none.
const struct termios* RawTerminalModes();

}  // namespace rs
