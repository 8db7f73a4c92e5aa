// A clock that moves only when something sleeps on it (or a test moves it),
// so time-outs run in no time at all.
#pragma once

#include <cstdint>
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
  std::int64_t now = 1000000;
  std::vector<int> sleeps;
};

}  // namespace rs::testing
