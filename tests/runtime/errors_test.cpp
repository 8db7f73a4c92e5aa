/*
 * Checks how a runtime error is numbered, worded and tied to the statement it ended. The error
 * table is compared row by row with a list written out by hand, and numbers missing from it must
 * give a fallback text. A Statement holds a file, line and column, which AddressOf condenses into
 * a segment and an offset and FormatAddress prints. An error starts without a place, and
 * RunStatement gives it the address of the statement around it as it passes. The capture tests
 * depend on the layout of this source, so moving their calls to other lines can change the
 * results.
 */
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/raised_address.h"

namespace rs {
namespace {

// The numbers and texts as the user's documentation lists them, written out
// here on their own so that a slip in the program's table shows.
TEST(ErrorTable, EveryNumberHasItsTextAndItsName) {
  const std::vector<std::pair<Error, std::pair<int, std::string>>> expected = {
      {Error::IllegalFunctionCall, {5, "Illegal function call"}},
      {Error::Overflow, {6, "Overflow"}},
      {Error::OutOfMemory, {7, "Out of memory"}},
      {Error::TypeMismatch, {13, "Type mismatch"}},
      {Error::OutOfStringSpace, {14, "Out of string space"}},
      {Error::DeviceTimeout, {24, "Device timeout"}},
      {Error::DeviceFault, {25, "Device fault"}},
      {Error::BadFileNameOrNumber, {52, "Bad file name or number"}},
      {Error::FileNotFound, {53, "File not found"}},
      {Error::BadFileMode, {54, "Bad file mode"}},
      {Error::FileAlreadyOpen, {55, "File already open"}},
      {Error::DeviceIoError, {57, "Device I/O error"}},
      {Error::DiskFull, {61, "Disk full"}},
      {Error::InputPastEndOfFile, {62, "Input past end of file"}},
      {Error::BadFileName, {64, "Bad file name"}},
      {Error::TooManyFiles, {67, "Too many files"}},
      {Error::DeviceUnavailable, {68, "Device unavailable"}},
      {Error::CommunicationBufferOverflow, {69, "Communication-buffer overflow"}},
      {Error::PermissionDenied, {70, "Permission denied"}},
      {Error::DiskNotReady, {71, "Disk not ready"}},
      {Error::DiskMediaError, {72, "Disk-media error"}},
      {Error::PathFileAccessError, {75, "Path/File access error"}},
      {Error::PathNotFound, {76, "Path not found"}},
  };
  // Must stop the test on a mismatch, since the loop below indexes ERROR_TABLE up to the length of
  // the expected list.
  ASSERT_EQ(std::size(ERROR_TABLE), expected.size()) << "one row for each error, no more";
  // Rows are matched by position, so the table has to keep the order of the list above, which is
  // ascending by number. ErrorText is asked both by error and by plain number, and the two must
  // agree.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [error, numberAndText] = expected[i];
    SCOPED_TRACE(numberAndText.second);
    EXPECT_EQ(ERROR_TABLE[i].error, error);
    EXPECT_EQ(ERROR_TABLE[i].text, numberAndText.second);
    EXPECT_EQ(ErrorNumber(error), numberAndText.first);
    EXPECT_EQ(ErrorText(error), numberAndText.second);
    EXPECT_EQ(ErrorText(numberAndText.first), numberAndText.second);
    const RuntimeError raised(error);
    EXPECT_EQ(raised.number(), numberAndText.first);
    EXPECT_EQ(raised.what(), numberAndText.second);
  }
}

TEST(ErrorTable, ANumberWithoutATextIsUnprintable) {
  // Mostly gaps right beside known numbers, such as 4 and 8 around 5 to 7, plus values below zero
  // and past one byte.
  for (int number : {-1, 0, 1, 4, 8, 26, 51, 56, 58, 63, 73, 77, 255, 256}) {
    EXPECT_STREQ(ErrorText(number), "Unprintable error") << number;
  }
}

TEST(ErrorAddress, IsFourAndFourUpperCaseHexadecimalDigits) {
  EXPECT_EQ(FormatAddress({0, 0}), "0000:0000");
  EXPECT_EQ(FormatAddress({0xABCD, 0x12}), "ABCD:0012");
  EXPECT_EQ(FormatAddress({0xFFFF, 0xFFFF}), "FFFF:FFFF");
}

TEST(ErrorAddress, NamesTheStatementByItsFileLineAndColumn) {
  const Statement base{"src/settings/settings.cpp", 12, 5};
  const ErrorAddress address = AddressOf(base);
  EXPECT_EQ(address.offset, 12) << "the offset is the line";
  EXPECT_EQ(AddressOf(base), address) << "the same statement, the same address";
  // Where the tree was built plays no part: only the file's own name.
  EXPECT_EQ(AddressOf({"/home/someone/ringsmith/src/settings/settings.cpp", 12, 5}), address);
  EXPECT_EQ(AddressOf({"settings.cpp", 12, 5}), address);

  // Statements apart by their line, their column (two on one line) or
  // their file: each its own address.
  std::set<std::pair<int, int>> seen;
  // Five files, three lines and three columns give 45 statements. As the offset carries the line,
  // the segment has to tell apart the 15 pairs of file and column that share each line.
  const char* const files[] = {"settings.cpp", "dialer.cpp", "run_dialer.cpp", "drawing.cpp", "menus.cpp"};
  int count = 0;
  for (const char* file : files) {
    for (unsigned line : {8u, 9u, 40u}) {
      for (unsigned column : {3u, 13u, 29u}) {
        const ErrorAddress a = AddressOf({file, line, column});
        seen.insert({a.segment, a.offset});
        ++count;
      }
    }
  }
  // The set drops repeated pairs, so a single collision makes it smaller than the count.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
}

// Two statements, each captured where it is written.
Statement First() { return Statement::here(); }
// Has to stay on a different line from First, because the test compares their line numbers.
Statement Second() { return Statement::here(); }
// A default argument is evaluated at the call, so the statement captured is the caller's line and
// not this one.
Statement Caller(Statement at = Statement::here()) { return at; }

TEST(Statement, IsCapturedWhereTheCallStands) {
  // Both calls stand on one line, yet the results differ: here() written inside a body gives its
  // place in that body, whoever calls it.
  EXPECT_NE(First().line, Second().line);
  EXPECT_EQ(First().line, First().line);
  // Names the line directly below, so nothing may be put between this line and the call.
  const unsigned line = __LINE__ + 1;
  const Statement here = Caller();
  EXPECT_EQ(here.line, line);
  // Searched for as a part, since the compiler may record the file with a path in front.
  EXPECT_NE(std::string(here.file).find("errors_test.cpp"), std::string::npos) << here.file;
  // Two calls on one line are told apart by their column.
  const Statement left = Caller(), right = Caller();
  EXPECT_EQ(left.line, right.line);
  EXPECT_NE(left.column, right.column);
  // File and line are equal here, so the column alone has to change the address.
  EXPECT_NE(AddressOf(left), AddressOf(right));
}

using testing::AddressRaised;

TEST(RunStatement, TheErrorTakesTheAddressOfTheStatementItEnded) {
  const Statement open{"settings.cpp", 8, 3};
  const Statement save{"settings.cpp", 36, 3};
  // The same routine raising the same error under two statements: two
  // addresses, each the statement's.
  auto raise = [] { RaiseError(Error::FileNotFound); };
  EXPECT_EQ(AddressRaised([&] { RunStatement(open, raise); }), AddressOf(open));
  EXPECT_EQ(AddressRaised([&] { RunStatement(save, raise); }), AddressOf(save));
  // Different routines and errors under one statement: its address each time.
  EXPECT_EQ(AddressRaised([&] { RunStatement(open, [] { RaiseError(Error::PathNotFound); }); }),
            AddressOf(open));
  EXPECT_EQ(
      AddressRaised([&] { RunStatement(open, [] { RaiseErrorWithNote(Error::DeviceIoError, "why"); }); }),
      AddressOf(open));
}

TEST(RunStatement, TheInnermostStatementPlacesTheError) {
  const Statement outer{"run_dialer.cpp", 23, 3};
  const Statement inner{"settings.cpp", 10, 3};
  // The error leaves through both statements. The inner one places it first, and the outer one
  // must keep that address instead of writing its own.
  EXPECT_EQ(AddressRaised([&] {
              RunStatement(outer,
                           [&] { RunStatement(inner, [] { RaiseError(Error::InputPastEndOfFile); }); });
            }),
            AddressOf(inner));
  // An error raised in the outer statement itself, after the inner one ran.
  EXPECT_EQ(AddressRaised([&] {
              RunStatement(outer, [&] {
                RunStatement(inner, [] {});
                RaiseError(Error::InputPastEndOfFile);
              });
            }),
            AddressOf(outer));
}

TEST(RunStatement, GivesTheBodysValueAndLetsOtherEndsPass) {
  EXPECT_EQ(RunStatement(Statement::here(), [] { return 42; }), 42);
  EXPECT_EQ(RunStatement(Statement::here(), [] { return std::string("key"); }), "key");
  // Ends of the program and foreign exceptions are not runtime errors, so they must come out with
  // their own type.
  EXPECT_THROW(RunStatement(Statement::here(), [] { BreakProgram(); }), BreakEnd);
  EXPECT_THROW(RunStatement(Statement::here(), [] { EndProgram(); }), NormalEnd);
  EXPECT_THROW(RunStatement(Statement::here(), [] { throw std::runtime_error("other"); }),
               std::runtime_error);
}

TEST(RuntimeError, RaisedOutsideEveryStatementHasNoPlaceYet) {
  try {
    RaiseError(Error::Overflow);
  } catch (const RuntimeError& error) {
    // The zero address is what an unplaced error holds, and placed() is how a handler learns that
    // no statement has claimed it.
    EXPECT_FALSE(error.placed());
    EXPECT_EQ(FormatAddress(error.address()), "0000:0000");
    EXPECT_EQ(error.error(), Error::Overflow);
    EXPECT_EQ(error.note(), "");
  }
}

}  // namespace
}  // namespace rs
