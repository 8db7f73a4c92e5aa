// Run-time errors and the three ways the program ends.
//
// No routine handles an error itself: a failing service calls RaiseError,
// which unwinds to the entry point, where the report is written and the
// termination steps (runtime/termination.h) run.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace rs {

// The module name field of the report: eight characters, the last two blank.
inline constexpr char MODULE_NAME[] = "RSMITH  ";

// Where a statement raised an error. (std::source_location is not usable
// with every compiler the program is built with, so the builtins are used.)
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file_name() const { return file; }
  unsigned int line_number() const { return line; }
};

// The text of an error number, "Unprintable error" when it has none.
const char* ErrorText(int number);

// A location of the form SSSS:OOOO naming the statement that raised an error.
struct ErrorAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
ErrorAddress AddressOf(const SourceLocation& where);
std::string FormatAddress(ErrorAddress address);

class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, ErrorAddress address, std::string note = {})
      : number_(number), address_(address), note_(std::move(note)) {}
  int number() const { return number_; }
  ErrorAddress address() const { return address_; }
  // What can be told beyond the number (the lock file that keeps the port,
  // say), or empty. It goes to standard error once the program has ended.
  const std::string& note() const { return note_; }
  const char* what() const noexcept override { return ErrorText(number_); }

 private:
  int number_;
  ErrorAddress address_;
  std::string note_;
};

// Thrown by EndProgram and BreakProgram; carries no data of its own.
struct NormalEnd {};
struct BreakEnd {};

// Abandons the statement in progress; the entry point writes the report.
[[noreturn]] void RaiseError(int number, SourceLocation where = SourceLocation::current());
// The same, with a note for the user beyond the report.
[[noreturn]] void RaiseErrorWithNote(int number, std::string note,
                                     SourceLocation where = SourceLocation::current());
// The normal end after the settings are saved.
[[noreturn]] void EndProgram();
// The end after Ctrl-C or Ctrl-Break in the line editor.
[[noreturn]] void BreakProgram();

// Exit statuses: 0 after a normal end, the error number after a run-time
// error, and this after "*Break*", as a shell reports a program ended by Ctrl-C.
inline constexpr int BREAK_EXIT_STATUS = 130;

}  // namespace rs
