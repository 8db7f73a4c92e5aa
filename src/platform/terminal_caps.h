// The facts the terminal decision rests on, read from the environment and
// TERM's terminfo entry.
#pragma once

#include "terminal/terminal_decision.h"

namespace rs {

// Reads the environment and TERM's terminfo entry (for the terminal on fd)
// without printing anything or ending the program. TERM unset or empty
// reads no terminfo at all.
TerminalFacts ReadTerminalFacts(int fd);

// Whether the locale's character set (LC_CTYPE) is UTF-8: the one rule for
// the screen's glyphs and the keyboard's text. The C locale is not: it has
// ASCII only, and the screen draws lines from the terminal's own set there.
bool LocaleIsUtf8();

// GNU screen prints the contents of a DCS string to the terminal outside it
// as text, so a DCS query must not be sent there. From the environment.
bool InsideGnuScreen();

}  // namespace rs
