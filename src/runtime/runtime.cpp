#include "runtime/runtime.h"

namespace rs {
namespace {

Runtime* gCurrent = nullptr;

Runtime& ProcessRuntime() {
  static Runtime runtime;
  return runtime;
}

}  // namespace

Runtime& CurrentRuntime() { return gCurrent != nullptr ? *gCurrent : ProcessRuntime(); }

Clock& RuntimeClock() {
  Clock* clock = CurrentRuntime().clock;
  return clock != nullptr ? *clock : SystemClock();
}

CurrentRuntimeScope::CurrentRuntimeScope(Runtime& runtime) : previous_(gCurrent) { gCurrent = &runtime; }

CurrentRuntimeScope::~CurrentRuntimeScope() { gCurrent = previous_; }

void ResetRuntime() {
  // The file table first, while the ports it holds can still reach the
  // clock and display they were opened with.
  CurrentRuntime().files.reset();
  CurrentRuntime() = Runtime{};
}

}  // namespace rs
