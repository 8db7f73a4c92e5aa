#include "platform/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace rs {

WriteResult WriteAll(int fd, std::string_view bytes, int stallMs) {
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
    const std::int64_t now = MonotonicMilliseconds();
    if (deadline < 0) deadline = now + (stallMs > 0 ? stallMs : 0);
    if (now >= deadline) {
      result.error = EAGAIN;
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(deadline - now));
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

}  // namespace rs
