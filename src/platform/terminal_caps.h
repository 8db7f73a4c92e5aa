// The facts the terminal decision rests on, read from the environment and
// TERM's terminfo entry.
#pragma once

#include "terminal/terminal_decision.h"

namespace rs {

// Reads the environment and TERM's terminfo entry (for the terminal on fd)
// without printing anything or ending the program. TERM unset or empty
// reads no terminfo at all.
TerminalFacts ReadTerminalFacts(int fd);

}  // namespace rs
