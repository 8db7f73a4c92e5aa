#include "state/run_state.h"

#include <cstdlib>

namespace rs {
namespace {

RunState* gCurrent = nullptr;

}  // namespace

RunState& CurrentRunState() {
  // A statement run with no runtime made current is a fault of the caller.
  if (gCurrent == nullptr) std::abort();
  return *gCurrent;
}

Clock& RuntimeClock() { return CurrentRunState().clock; }

CurrentRunStateScope::CurrentRunStateScope(RunState& runtime) : previous_(gCurrent) { gCurrent = &runtime; }

CurrentRunStateScope::~CurrentRunStateScope() { gCurrent = previous_; }

}  // namespace rs
