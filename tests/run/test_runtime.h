// A runtime of the test's own, current for as long as it lives: what the
// test's statements act on, gone with the test.
#pragma once

#include "platform/clock.h"
#include "run/runtime.h"

namespace rs::testing {

struct TestRuntime {
  explicit TestRuntime(Clock& clock = SystemClock()) : runtime(clock), current(runtime) {}
  Runtime runtime;
  CurrentRuntimeScope current;
};

}  // namespace rs::testing
