// ringsmith --list-ports: this machine's serial devices as the kernel shows
// them, and where COM1 and COM2 lead now. No device is opened: an open
// raises DTR, which takes a modem off hook or resets a board.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/serial_inventory.h"

namespace rs {

struct PortMap;
struct ProgramBuild;

// What the list is made from, found beforehand.
struct PortListFacts {
  std::vector<SerialDeviceFacts> devices;
  std::array<std::string, 2> resolved;  // where COM1 and COM2 lead; empty: nowhere
  std::string lockDirectory;
  int lockFolderError = 0;  // why no lock file can be made there, or 0
};

std::string DescribePorts(const PortListFacts& facts, const PortMap& map);

// Looks at the machine (through the build's roots) and describes it.
std::string ListPortsText(const PortMap& map, const ProgramBuild& build);

}  // namespace rs
