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
// Runs the current runtime's steps of the phase.
void RunTerminationSteps(TerminationPhase phase);

}  // namespace rs
