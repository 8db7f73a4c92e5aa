#include "platform/console_shift_state.h"

#include <sys/ioctl.h>

#include "terminal/key_decoder.h"

#ifdef __linux__
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#endif

namespace rs {

std::optional<HeldModifiers> ReadConsoleShiftState(int fd) {
#if defined(__linux__) && defined(TIOCLINUX)
  if (fd < 0) return std::nullopt;
  // The subcode goes in, the state comes back in the same byte.
  char state = TIOCL_GETSHIFTSTATE;
  if (::ioctl(fd, TIOCLINUX, &state) != 0) return std::nullopt;
  const auto bits = static_cast<unsigned char>(state);
  const auto down = [bits](int key) { return (bits & (1U << key)) != 0; };
  HeldModifiers held;
  // Keymaps may tell the left and right keys apart. AltGr types characters,
  // as Shift does, and is no Alt.
  held.shift = down(KG_SHIFT) || down(KG_SHIFTL) || down(KG_SHIFTR);
  held.ctrl = down(KG_CTRL) || down(KG_CTRLL) || down(KG_CTRLR);
  held.alt = down(KG_ALT);
  return held;
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace rs
