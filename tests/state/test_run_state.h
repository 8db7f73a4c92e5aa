// A runtime of the test's own, current for as long as it lives: what the
// test's statements act on, gone with the test.
#pragma once

#include "platform/clock.h"
#include "state/run_state.h"

namespace rs::testing {

struct TestRunState {
  explicit TestRunState(Clock& clock = SystemClock()) : runtime(clock), current(runtime) {}
  RunState runtime;
  CurrentRunStateScope current;
};

}  // namespace rs::testing
