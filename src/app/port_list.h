// ringsmith --list-ports: this machine's serial devices as the kernel shows
// them, and where COM1 and COM2 lead now. No device is opened: an open
// raises DTR, which takes a modem off hook or resets a board.
#pragma once

#include <string>

#include "app/program.h"
#include "runtime/port_map.h"

namespace rs {

std::string ListPortsText(const PortMap& map, const ProgramBuild& build);

}  // namespace rs
