#include "run/runtime.h"

#include <cstdlib>

namespace rs {
namespace {

Runtime* gCurrent = nullptr;

}  // namespace

Runtime& CurrentRuntime() {
  // A statement run with no runtime made current is a fault of the caller.
  if (gCurrent == nullptr) std::abort();
  return *gCurrent;
}

Clock& RuntimeClock() { return CurrentRuntime().clock; }

CurrentRuntimeScope::CurrentRuntimeScope(Runtime& runtime) : previous_(gCurrent) { gCurrent = &runtime; }

CurrentRuntimeScope::~CurrentRuntimeScope() { gCurrent = previous_; }

}  // namespace rs
