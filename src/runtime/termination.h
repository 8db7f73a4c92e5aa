// The steps that every end of the program runs, whichever end it is.
#pragma once

#include <functional>
#include <vector>

namespace rs {

// CloseFiles steps run first (before the closing prompt); Final steps run
// after it, in the order registered.
enum class TerminationPhase { CloseFiles, Final };
struct TerminationSteps {
  std::vector<std::function<void()>> closeFiles;
  std::vector<std::function<void()>> finalSteps;
};
// Runs the steps of the phase; one that fails does not stop the others.
void RunTerminationSteps(TerminationSteps& steps, TerminationPhase phase);

}  // namespace rs
