#include "runtime/errors.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace rs {

const char* ErrorText(int number) {
  switch (number) {
    case 5: return "Illegal function call";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 13: return "Type mismatch";
    case 14: return "Out of string space";
    case 24: return "Device timeout";
    case 25: return "Device fault";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 54: return "Bad file mode";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 64: return "Bad file name";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 69: return "Communication-buffer overflow";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    default: return "Unprintable error";
  }
}

ErrorAddress AddressOf(const SourceLocation& where) {
  // The segment names the source file (a hash of its base name, so it stays
  // the same whatever directory the program was built in), the offset its line.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint16_t hash = 0xFFFF;  // CRC-16/CCITT
  for (unsigned char c : file) {
    hash ^= static_cast<std::uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit) {
      hash = static_cast<std::uint16_t>((hash & 0x8000) ? (hash << 1) ^ 0x1021 : hash << 1);
    }
  }
  return {hash, static_cast<std::uint16_t>(where.line_number())};
}

std::string FormatAddress(ErrorAddress address) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
  return text;
}

void RaiseError(int number, SourceLocation where) { throw RuntimeError(number, AddressOf(where)); }

void EndProgram() { throw NormalEnd{}; }

void BreakProgram() { throw BreakEnd{}; }

namespace {
std::vector<std::function<void()>>& Steps(TerminationPhase phase) {
  TerminationSteps& steps = CurrentRuntime().termination;
  return phase == TerminationPhase::CloseFiles ? steps.closeFiles : steps.finalSteps;
}
}  // namespace

void RunTerminationSteps(TerminationPhase phase) {
  // A step may itself fail (a port that will not drain); the others still run.
  for (auto& step : Steps(phase)) {
    try {
      step();
    } catch (...) {
      // Nothing to report it to: the program is already ending, and its
      // own end (the error report, the exit status) goes ahead.
    }
  }
}

}  // namespace rs
