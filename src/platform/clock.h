// Time for the program's waits: a monotonic millisecond clock, a sleep that
// blocks in poll(), and the poll() every wait on a descriptor goes through.
// Behind an interface so tests can run time-outs (the modem's, the key
// queue's, the Esc key's, the terminal's answers) without waiting for them.
#pragma once

#include <poll.h>

#include <cstdint>

namespace rs {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes backwards.
  virtual std::int64_t nowMs() = 0;
  // Sleeps about ms milliseconds (0 or less returns at once).
  virtual void sleepMs(int ms) = 0;
  // Waits in poll() up to timeoutMs (-1: no limit) for one of fds to be
  // ready, with poll()'s result and errno. A fake clock lets the time-out
  // pass on itself instead of blocking.
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The real clock (CLOCK_MONOTONIC, sleeping and waiting in poll()).
Clock& SystemClock();

// The one reading of the clock; async-signal-safe (clock_gettime only).
std::int64_t MonotonicMilliseconds();
// Sleeps in poll() until ms milliseconds have passed, a signal included.
void SleepMilliseconds(int ms);

}  // namespace rs
