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

class FakeClock final : public Clock {
 public:
  std::int64_t nowMs() override { return now; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    if (ms > 0) now += ms;
  }
  // Looks at the descriptors without blocking; when none is ready the
  // time-out passes at once. beforeWait runs first: there a test lets time
  // pass and makes a descriptor ready, as the far end would within the wait.
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    waits.push_back(timeoutMs);
    const std::int64_t start = now;
    if (beforeWait) beforeWait(timeoutMs);
    const int ready = ::poll(fds, count, 0);
    if (ready != 0) return ready;
    // Nothing would ever end it: a hang in the real program.
    if (timeoutMs < 0) throw std::logic_error("a wait without a time-out found nothing ready");
    now = std::max(now, start + timeoutMs);
    return 0;
  }

  std::int64_t now = 1000000;
  std::vector<int> sleeps;
  std::vector<int> waits;
  std::function<void(int timeoutMs)> beforeWait;
};

}  // namespace rs::testing
