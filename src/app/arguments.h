// The command line: the program runs with none, or with only --trace FILE;
// --help, --version and --list-ports are answered on standard output,
// anything else is a usage error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rs {

struct PortMap;
struct ProgramBuild;

// The status of an argument the program does not take, and of a map of the
// ports it cannot use.
inline constexpr int USAGE_ERROR_STATUS = 2;
// The status of --help or --version when their text could not be written.
inline constexpr int WRITE_ERROR_STATUS = 1;

enum class Command { Run, Help, Version, ListPorts, Wrong };

struct CommandLine {
  Command command = Command::Run;
  std::string traceFile;  // Run: where the trace goes; empty for none
  std::string err;        // Wrong: the line for standard error
};

// What argv[1...] asks for; looks at nothing but the arguments.
CommandLine ReadCommandLine(std::span<const char* const> arguments);

std::string UsageText(const PortMap& map, const ProgramBuild& build);
std::string VersionText(const PortMap& map, const ProgramBuild& build);

// The line for standard error when the answer could not be written to
// standard output: the write's errno, in words.
std::string WriteFailureLine(int error);

}  // namespace rs
