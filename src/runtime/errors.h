// Run-time errors and the three ways the program ends.
//
// No routine handles an error itself: a failing service calls RaiseError,
// which unwinds to the entry point, where the report is written and the
// termination steps (runtime/termination.h) run. On the way out the error
// passes the statement that was in progress, which gives the report its
// address (RunStatement below).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif
#include <string>
#include <utility>

namespace rs {

// The module name field of the report: eight characters, the last two blank.
inline constexpr char MODULE_NAME[] = "RSMITH  ";

// Every error the program can meet, by the number it is known by.
enum class Error : std::uint8_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// Each error's text, in the order of the numbers.
struct ErrorEntry {
  Error error;
  const char* text;
};
inline constexpr ErrorEntry ERROR_TABLE[] = {
    {Error::IllegalFunctionCall, "Illegal function call"},
    {Error::Overflow, "Overflow"},
    {Error::OutOfMemory, "Out of memory"},
    {Error::TypeMismatch, "Type mismatch"},
    {Error::OutOfStringSpace, "Out of string space"},
    {Error::DeviceTimeout, "Device timeout"},
    {Error::DeviceFault, "Device fault"},
    {Error::BadFileNameOrNumber, "Bad file name or number"},
    {Error::FileNotFound, "File not found"},
    {Error::BadFileMode, "Bad file mode"},
    {Error::FileAlreadyOpen, "File already open"},
    {Error::DeviceIoError, "Device I/O error"},
    {Error::DiskFull, "Disk full"},
    {Error::InputPastEndOfFile, "Input past end of file"},
    {Error::BadFileName, "Bad file name"},
    {Error::TooManyFiles, "Too many files"},
    {Error::DeviceUnavailable, "Device unavailable"},
    {Error::CommunicationBufferOverflow, "Communication-buffer overflow"},
    {Error::PermissionDenied, "Permission denied"},
    {Error::DiskNotReady, "Disk not ready"},
    {Error::DiskMediaError, "Disk-media error"},
    {Error::PathFileAccessError, "Path/File access error"},
    {Error::PathNotFound, "Path not found"},
};

constexpr int ErrorNumber(Error error) { return static_cast<int>(error); }

// The text of an error number, "Unprintable error" when it has none.
const char* ErrorText(int number);
inline const char* ErrorText(Error error) { return ErrorText(ErrorNumber(error)); }

// One statement of the program, named by where it stands in the source:
// the call of a statement routine captures its caller. (std::source_location
// is not there in every library clang is used with, and g++ has no builtin
// for the column, hence the two ways.)
struct Statement {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;
#if __has_builtin(__builtin_COLUMN)
  static constexpr Statement here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                  unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr Statement here(std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

// A location of the form SSSS:OOOO naming the statement that failed.
struct ErrorAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const ErrorAddress&, const ErrorAddress&) = default;
};
ErrorAddress AddressOf(const Statement& statement);
std::string FormatAddress(ErrorAddress address);

class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(Error error, std::string note = {}) : error_(error), note_(std::move(note)) {}
  Error error() const { return error_; }
  int number() const { return ErrorNumber(error_); }
  // The address of the statement the error ended; 0000:0000 until one has.
  ErrorAddress address() const { return address_.value_or(ErrorAddress{}); }
  bool placed() const { return address_.has_value(); }
  // The innermost statement places the error; the ones around it leave it.
  void placeAt(const Statement& statement) {
    if (!address_) address_ = AddressOf(statement);
  }
  // What can be told beyond the number (the lock file that keeps the port,
  // say), or empty. It goes to standard error once the program has ended.
  const std::string& note() const { return note_; }
  const char* what() const noexcept override { return ErrorText(error_); }

 private:
  Error error_;
  std::optional<ErrorAddress> address_;
  std::string note_;
};

// Runs body as the statement given: an error raised anywhere beneath it,
// whichever routine raised it, is reported at that statement's address.
template <typename Body>
decltype(auto) RunStatement(const Statement& statement, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (RuntimeError& error) {
    error.placeAt(statement);
    throw;
  }
}

// Thrown by EndProgram and BreakProgram; carries no data of its own.
struct NormalEnd {};
struct BreakEnd {};

// Abandons the statement in progress; the entry point writes the report.
[[noreturn]] void RaiseError(Error error);
// The same, with a note for the user beyond the report.
[[noreturn]] void RaiseErrorWithNote(Error error, std::string note);
// The normal end after the settings are saved.
[[noreturn]] void EndProgram();
// The end after Ctrl-C or Ctrl-Break in the line editor.
[[noreturn]] void BreakProgram();

// Exit statuses: 0 after a normal end, the error number after a run-time
// error, and this after "*Break*", as a shell reports a program ended by Ctrl-C.
inline constexpr int BREAK_EXIT_STATUS = 130;

}  // namespace rs
