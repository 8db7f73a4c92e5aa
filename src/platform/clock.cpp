/*
 * Reads the monotonic clock and builds on it a sleep that outlasts signals, both offered through
 * one shared Clock object.
 */
#include "platform/clock.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace rs {

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2345.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  // A fixed deadline keeps repeated interruptions from lengthening the sleep.
  const std::int64_t deadline = MonotonicMilliseconds() + ms;
  for (;;) {
    const std::int64_t left = deadline - MonotonicMilliseconds();
    if (left <= 0) return;
    // A signal (a window resize) cuts poll() short; sleep the rest.
    if (::poll(nullptr, 0, static_cast<int>(left)) == 0) return;
    // A failure other than an interruption ends the sleep early.
    if (errno != EINTR) return;
  }
}

namespace {
class MonotonicClock final : public Clock {
 public:
  std::int64_t nowMs() override { return MonotonicMilliseconds(); }
  void sleepMs(int ms) override { SleepMilliseconds(ms); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};
}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace rs
