// A clock that moves only when something sleeps or waits on it (or a test
// moves it), so time-outs run in no time at all.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"

namespace rs::testing {

// A time as the user is promised it, in the clock's milliseconds: tests of a
// time-out say it in these, not in the program's own constant, so that a
// changed constant fails them.
constexpr std::int64_t Seconds(int seconds) { return std::int64_t{seconds} * 1000; }

class FakeClock final : public Clock {
 public:
  std::int64_t nowMs() override { return now; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    if (ms > 0) now += ms;
  }
  // Looks at the descriptors without blocking. When none is ready,
  // duringWait runs: there a test lets time pass and makes a descriptor
  // ready, as the far end would within the wait. When still none is, the
  // time-out passes at once.
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    waits.push_back(timeoutMs);
    int ready = ::poll(fds, count, 0);
    if (ready != 0) return ready;
    const std::int64_t start = now;
    if (duringWait) {
      duringWait(timeoutMs);
      ready = ::poll(fds, count, 0);
      if (ready != 0) return ready;
    }
    // Nothing would ever end it: in the real program, a hang.
    if (timeoutMs < 0) throw std::logic_error("a wait without a time-out found nothing ready");
    now = std::max(now, start + timeoutMs);
    return 0;
  }

  std::int64_t now = 1000000;
  std::vector<int> sleeps;
  std::vector<int> waits;
  std::function<void(int timeoutMs)> duringWait;
};

}  // namespace rs::testing
