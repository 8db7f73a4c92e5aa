// Time for the program's waits: a monotonic millisecond clock and a sleep
// that blocks in poll(). Behind an interface so tests can run time-outs
// (the modem's, the key queue's) without waiting for them.
#pragma once

#include <cstdint>

namespace rs {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes backwards.
  virtual std::int64_t nowMs() = 0;
  // Sleeps about ms milliseconds (0 or less returns at once).
  virtual void sleepMs(int ms) = 0;
};

// The real clock (CLOCK_MONOTONIC, sleeping in poll()).
Clock& SystemClock();

// The one reading of the clock; async-signal-safe (clock_gettime only).
std::int64_t MonotonicMilliseconds();
// Sleeps in poll() until ms milliseconds have passed, a signal included.
void SleepMilliseconds(int ms);

}  // namespace rs
