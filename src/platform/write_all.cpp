#include "platform/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace rs {
namespace {

// The loop, with the clock reading and the wait passed in: the signal
// handlers' version must not go through a virtual call on an object that
// exit may already have destroyed.
template <typename Now, typename Wait>
WriteResult WriteLoop(int fd, std::string_view bytes, int stallMs, Now now, Wait wait) {
  WriteResult result;
  std::int64_t deadline = -1;  // set when the descriptor stops taking bytes
  while (result.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      deadline = -1;
      continue;
    }
    if (n == 0) {
      result.error = ENOSPC;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.error = errno;
      break;
    }
    const std::int64_t t = now();
    if (deadline < 0) deadline = t + (stallMs > 0 ? stallMs : 0);
    if (t >= deadline) {
      result.error = EAGAIN;
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = wait(&p, static_cast<int>(deadline - t));
    if (ready < 0 && errno != EINTR) {
      result.error = errno;
      break;
    }
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      result.error = EIO;
      break;
    }
  }
  return result;
}

}  // namespace

bool WriteResult::stalled() const { return error == EAGAIN; }

WriteResult WriteAll(int fd, std::string_view bytes, int stallMs) {
  return WriteLoop(
      fd, bytes, stallMs, [] { return MonotonicMilliseconds(); },
      [](pollfd* p, int timeoutMs) { return ::poll(p, 1, timeoutMs); });
}

WriteResult WriteAll(int fd, std::string_view bytes, int stallMs, Clock& clock) {
  return WriteLoop(
      fd, bytes, stallMs, [&clock] { return clock.nowMs(); },
      [&clock](pollfd* p, int timeoutMs) { return clock.poll(p, 1, timeoutMs); });
}

}  // namespace rs
