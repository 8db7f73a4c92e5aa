// A self-pipe that signal handlers write to, so that a wait in poll() wakes
// up at once for a resize (or a signal to end) instead of sleeping on.
#pragma once

namespace rs {

// Installs the SIGWINCH handler and creates the pipe, unless the pipe would
// leave fewer than two descriptors free; safe to call twice.
void InstallWakeup();
// The read end to include in every poll(); -1 before InstallWakeup.
int WakeupFd();
// Async-signal-safe: makes WakeupFd readable.
void NotifyWakeup();
// Empties the pipe after a wake-up.
void DrainWakeup();
// True once after each resize signal (bursts of signals give one true).
bool TakeResizeFlag();

}  // namespace rs
