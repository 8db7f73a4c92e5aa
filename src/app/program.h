// The process around the run sequence: bringing up the terminal, catching the
// three ends of the program, and the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/serial_inventory.h"
#include "runtime/serial_port.h"

namespace rs {

// What the build fixed: the default devices of COM1 and COM2 and the
// folder of their UUCP lock files (in serial), the folder of the system's
// map of the ports, the roots of the trees --list-ports looks at, and the
// version.
struct ProgramBuild {
  SerialSetup serial;
  std::string configDirectory;
  InventoryRoots inventory;
  std::string version;
};

// Answers the arguments (argv[1...]) or, given none (or only a trace),
// runs the dialer; returns the exit status.
int ProgramMain(const ProgramBuild& build, std::span<const char* const> arguments);

}  // namespace rs
