// The process around the run sequence: bringing up the terminal, catching the
// three ends of the program, and the exit status.
#pragma once

#include <string>

namespace rs {

struct SerialDevicePaths {
  std::string com1;
  std::string com2;
};

// Runs the dialer and returns the exit status.
int ProgramMain(const SerialDevicePaths& devices);

}  // namespace rs
