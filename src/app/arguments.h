// The command line: the program runs with none; --help and --version are
// answered on standard output, anything else is a usage error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rs {

struct SerialDevicePaths;

// The status of an argument the program does not take.
inline constexpr int USAGE_ERROR_STATUS = 2;
// The status of --help or --version when their text could not be written.
inline constexpr int WRITE_ERROR_STATUS = 1;

struct ArgumentAnswer {
  bool run = true;  // no arguments: the dialer runs
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// What to do for argv[1...]; looks at nothing but the arguments.
ArgumentAnswer AnswerArguments(std::span<const char* const> arguments, const SerialDevicePaths& devices,
                               std::string_view version);

// The line for standard error when the answer could not be written to
// standard output: the write's errno, in words.
std::string WriteFailureLine(int error);

}  // namespace rs
