#include "runtime/termination.h"

namespace rs {

void RunTerminationSteps(TerminationSteps& steps, TerminationPhase phase) {
  // A step may itself fail (a port that will not drain); the others still run.
  for (auto& step : phase == TerminationPhase::CloseFiles ? steps.closeFiles : steps.finalSteps) {
    try {
      step();
    } catch (...) {
      // Nothing to report it to: the program is already ending, and its
      // own end (the error report, the exit status) goes ahead.
    }
  }
}

}  // namespace rs
