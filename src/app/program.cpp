#include "app/program.h"

#include "console/console.h"
#include "console/screen.h"
#include "runtime/errors.h"

namespace rs {

int ProgramMain(const SerialDevicePaths&) {
  try {
    EndProgram();
  } catch (const NormalEnd&) {
    RunTerminationSteps(TerminationPhase::CloseFiles);
    RunTerminationSteps(TerminationPhase::Final);
    return 0;
  }
}

}  // namespace rs
