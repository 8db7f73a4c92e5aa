// The process around the run sequence: bringing up the terminal, catching the
// three ends of the program, and the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rs {

struct SerialDevicePaths {
  std::string com1;
  std::string com2;
};

// Answers the arguments (argv[1...]) or, given none, runs the dialer;
// returns the exit status.
int ProgramMain(const SerialDevicePaths& devices, std::string_view version,
                std::span<const char* const> arguments);

}  // namespace rs
