// Writing a whole buffer to a descriptor: the one loop that does it, for the
// terminal, the standard output, the signal handlers and whatever else
// writes to a descriptor.
#pragma once

#include <cstddef>
#include <string_view>

namespace rs {

class Clock;

struct WriteResult {
  std::size_t written = 0;  // bytes the descriptor took
  int error = 0;            // 0 when it took all of them
  // The descriptor took nothing for the whole stall limit: it may take
  // more later, but what was cut off is lost.
  bool stalled() const;
};

// Writes all of bytes to fd, going on after partial writes and signals. A
// non-blocking descriptor that takes nothing for now is waited for in poll()
// until it takes more; after stallMs without progress (0: at once) the
// write gives up with EAGAIN. A write that takes nothing gives ENOSPC, a
// descriptor that hangs up while waited for EIO, and any other failure its
// errno. Async-signal-safe: only write, poll and clock_gettime.
WriteResult WriteAll(int fd, std::string_view bytes, int stallMs = 0);
// The same, with the stall timed and waited for on clock (a virtual call:
// not for the signal handlers).
WriteResult WriteAll(int fd, std::string_view bytes, int stallMs, Clock& clock);

}  // namespace rs
