// The Linux console's own report of the modifier keys held down, for the
// keys it sends with and without them alike.
#pragma once

#include <optional>

namespace rs {

struct HeldModifiers;

// Shift, Ctrl and Alt as held down at this moment on the virtual console
// of fd (TIOCLINUX, the shift state subcode). Nothing where fd is no
// virtual console (a pseudo-terminal, a serial line) or it does not tell:
// the kernel answers only a console's own processes.
std::optional<HeldModifiers> ReadConsoleShiftState(int fd);

}  // namespace rs
