#include "platform/clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

namespace rs {
namespace {

TEST(SystemClockTest, SleepsAtLeastTheTimeAskedAndNoneForZero) {
  Clock& clock = SystemClock();
  const std::int64_t start = clock.nowMs();
  clock.sleepMs(60);
  const std::int64_t slept = clock.nowMs() - start;
  EXPECT_GE(slept, 60);
  EXPECT_LT(slept, 10000);  // a sleep that never ends would hang the suite instead

  const std::int64_t before = clock.nowMs();
  clock.sleepMs(0);
  clock.sleepMs(-5);
  EXPECT_LT(clock.nowMs() - before, 1000);
}

// The real clock's wait is poll() itself: at once for a ready descriptor,
// the time-out for one that stays quiet.
TEST(SystemClockTest, AWaitEndsWhenADescriptorIsReadyOrAtItsTimeOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Clock& clock = SystemClock();
  pollfd quiet{fds[0], POLLIN, 0};
  const std::int64_t start = clock.nowMs();
  EXPECT_EQ(clock.poll(&quiet, 1, 40), 0);
  EXPECT_GE(clock.nowMs() - start, 40);

  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  pollfd ready{fds[0], POLLIN, 0};
  EXPECT_EQ(clock.poll(&ready, 1, 10000), 1);
  EXPECT_TRUE(ready.revents & POLLIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

volatile std::sig_atomic_t gAlarms = 0;
void OnAlarm(int) { gAlarms = gAlarms + 1; }

// A window resize interrupts whatever the program is blocked in; a sleep
// that a signal cut short would make every time-out end early.
TEST(SystemClockTest, ASignalDoesNotCutTheSleepShort) {
  struct sigaction action = {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: poll() returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  gAlarms = 0;

  itimerval timer{};
  timer.it_value.tv_usec = 20 * 1000;
  const std::int64_t start = MonotonicMilliseconds();
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  SleepMilliseconds(150);
  const std::int64_t slept = MonotonicMilliseconds() - start;

  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(gAlarms, 1);
  EXPECT_GE(slept, 150);
}

}  // namespace
}  // namespace rs
