#include "runtime/termination.h"

#include "runtime/runtime.h"

namespace rs {
namespace {
std::vector<std::function<void()>>& Steps(TerminationPhase phase) {
  TerminationSteps& steps = CurrentRuntime().termination;
  return phase == TerminationPhase::CloseFiles ? steps.closeFiles : steps.finalSteps;
}
}  // namespace

void RunTerminationSteps(TerminationPhase phase) {
  // A step may itself fail (a port that will not drain); the others still run.
  for (auto& step : Steps(phase)) {
    try {
      step();
    } catch (...) {
    }
  }
}

}  // namespace rs
