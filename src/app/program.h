// The process around the run sequence: bringing up the terminal, catching the
// three ends of the program, and the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rs {

// Fixed when the program is built: the devices of COM1 and COM2 and the
// folder of their UUCP lock files.
struct SerialDevicePaths {
  std::string com1;
  std::string com2;
  std::string lockDirectory;
};

// Answers the arguments (argv[1...]) or, given none, runs the dialer;
// returns the exit status.
int ProgramMain(const SerialDevicePaths& devices, std::string_view version,
                std::span<const char* const> arguments);

}  // namespace rs
