#include "runtime/files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "runtime/fake_disk.h"
#include "runtime/file_table.h"
#include "runtime/scratch_directory.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

using testing::ErrorOf;

// The file rules on a disk in memory: what they hand the disk and how its
// conditions become error numbers. The real disk has its own tests.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { CurrentRunState().files.disk = &disk_; }
  testing::FakeDisk disk_;
  testing::TestRunState run_;
};

// ---- bytes written ------------------------------------------------------

TEST_F(FilesTest, WritesItemsAndLineEndsByteForByte) {
  stmt::OpenFile("out.txt", FileMode::Output, 1);
  stmt::WriteNumber(1, 2400);
  stmt::EndLine(1);
  stmt::WriteText(1, "");
  stmt::EndLine(1);
  stmt::WriteText(1, "a \"b\", c ");  // no quotes or blanks are added to a text
  stmt::WriteNumber(1, -5);
  stmt::WriteNumber(1, 0.5f);
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("out.txt"), std::string(" 2400 \r\n\r\na \"b\", c -5  .5 "));
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_EQ(disk_.openWriters, 0);
}

// The rules work on the table they are given: no runtime is made here, so
// one reaching for the current runtime would abort.
TEST(FileTableAlone, TheRulesNeedNoRuntime) {
  testing::FakeDisk disk;
  FileTable files;
  files.disk = &disk;
  OpenFile(files, "out.txt", FileMode::Output, 1);
  WriteNumber(files, 1, 2400);
  EndLine(files, 1);
  CloseAllFiles(files);
  EXPECT_EQ(disk.contents("out.txt"), " 2400 \r\n");
  OpenFile(files, "out.txt", FileMode::Input, 2);
  EXPECT_EQ(ReadNumberField(files, 2), 2400);
  EXPECT_TRUE(IsFileOpen(files, 2));
  files.abandonAll();
  EXPECT_FALSE(IsFileOpen(files, 2));
  EXPECT_EQ(ErrorOf([&] { OpenFile(files, "COM1:", FileMode::Output, 1); }), 68) << "a table with no ports";
}

TEST_F(FilesTest, LongTextsAreNeverBrokenAndCrossTheBufferWhole) {
  std::string text(1500, 'x');
  text[511] = 'y';
  text[512] = 'z';
  stmt::OpenFile("long.txt", FileMode::Output, 7);
  stmt::WriteText(7, text);
  stmt::WriteText(7, "!");
  stmt::CloseAllFiles();
  EXPECT_EQ(disk_.contents("long.txt"), text + "!");
}

// Bytes go to the disk when the buffer is full, in whole buffers, and the
// rest at the close; a line end flushes nothing.
TEST_F(FilesTest, TheDiskGetsWholeBuffersAndTheRestAtTheClose) {
  stmt::OpenFile("out.txt", FileMode::Output, 1);
  stmt::WriteText(1, std::string(511, 'a'));
  stmt::EndLine(1);
  EXPECT_EQ(disk_.writes, std::vector<std::size_t>{FILE_BUFFER_SIZE});
  stmt::WriteText(1, std::string(1100, 'b'));
  EXPECT_EQ(disk_.writes, (std::vector<std::size_t>{FILE_BUFFER_SIZE, 2 * FILE_BUFFER_SIZE}));
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.writes, (std::vector<std::size_t>{FILE_BUFFER_SIZE, 2 * FILE_BUFFER_SIZE, 77}));
  EXPECT_EQ(disk_.contents("out.txt").size(), 511u + 2 + 1100);
}

TEST_F(FilesTest, OutputReplacesTheWholeOldContents) {
  disk_.put("f.txt", std::string(2000, 'o'));
  stmt::OpenFile("f.txt", FileMode::Output, 1);
  stmt::WriteText(1, "new");
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("f.txt"), "new");
}

TEST_F(FilesTest, TheOldFileStaysUntilTheClose) {
  disk_.put("f.txt", "old");
  stmt::OpenFile("f.txt", FileMode::Output, 1);
  stmt::WriteText(1, std::string(1200, 'n'));  // past the buffer: written out, but not over the file
  EXPECT_EQ(disk_.contents("f.txt"), "old");
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("f.txt"), std::string(1200, 'n'));
}

TEST_F(FilesTest, AnEndWhileWritingKeepsTheOldFile) {
  disk_.put("f.txt", "old");
  stmt::OpenFile("f.txt", FileMode::Output, 1);
  stmt::OpenFile("new.txt", FileMode::Output, 2);
  disk_.put("in.txt", "x\r\n");
  stmt::OpenFile("in.txt", FileMode::Input, 3);
  stmt::WriteText(1, std::string(1200, 'n'));
  stmt::AbandonAllFiles();
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_EQ(disk_.contents("f.txt"), "old");
  EXPECT_FALSE(disk_.has("new.txt"));
  EXPECT_EQ(disk_.discards, 2);
  EXPECT_EQ(disk_.openWriters, 0);
  EXPECT_EQ(disk_.openReaders, 0);
}

// ---- fields read --------------------------------------------------------

struct Number {
  float value;
};
struct Text {
  std::string value;
};
struct PastEnd {};
using Read = std::variant<Number, Text, PastEnd>;

struct FieldCase {
  const char* what;
  std::string bytes;
  std::vector<Read> reads;
};

class FieldTest : public FilesTest, public ::testing::WithParamInterface<FieldCase> {
 protected:
  static void ReadAll(const FieldCase& c);
};

// Each case read whole, and again with the disk giving one or three bytes
// a read, so that every field also crosses a refill of the window.
TEST_P(FieldTest, ReadsFieldsByTheFileRules) {
  const FieldCase& c = GetParam();
  disk_.put("in.txt", c.bytes);
  for (std::size_t chunk : {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    disk_.readChunk = chunk;
    stmt::OpenFile("in.txt", FileMode::Input, 1);
    ReadAll(c);
    stmt::CloseFile(1);
  }
}

void FieldTest::ReadAll(const FieldCase& c) {
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    const Read& read = c.reads[i];
    if (auto* number = std::get_if<Number>(&read)) {
      EXPECT_EQ(stmt::ReadNumberField(1), number->value);
    } else if (auto* text = std::get_if<Text>(&read)) {
      EXPECT_EQ(stmt::ReadTextField(1), text->value);
    } else {
      EXPECT_EQ(ErrorOf([] { stmt::ReadTextField(1); }), 62);
      EXPECT_EQ(ErrorOf([] { stmt::ReadNumberField(1); }), 62);  // end of file stays the end
    }
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    ::testing::Values(
        FieldCase{"the four settings",
                  " 2400 \r\n123\r\nJoe\r\n 1 \r\n",
                  {Number{2400}, Text{"123"}, Text{"Joe"}, Number{1}, PastEnd{}}},
        FieldCase{"no last line end", " 2400 \r\nJoe", {Number{2400}, Text{"Joe"}, PastEnd{}}},
        FieldCase{"empty lines are empty texts", "\r\n\r\nx", {Text{""}, Text{""}, Text{"x"}}},
        // A line feed ends no field: the whole rest becomes one text.
        FieldCase{"line feeds alone", " 2400 \n123\nJoe\n 1 \n", {Number{2400}, Text{"123Joe 1"}, PastEnd{}}},
        FieldCase{"Ctrl-Z ends the file", "abc\r\n\x1A 9\r\n", {Text{"abc"}, PastEnd{}}},
        FieldCase{"Ctrl-Z inside a field",
                  "ab\x1A"
                  "cd\r\n",
                  {Text{"ab"}, PastEnd{}}},
        FieldCase{"Ctrl-Z inside quotes is a character",
                  "\"ab\x1A"
                  "cd\"\r\n 1 \r\n",
                  {Text{"ab\x1A"
                        "cd"},
                   Number{1}, PastEnd{}}},
        FieldCase{
            "Ctrl-Z right after a closing quote ends the file", "\"ab\"\x1A 1 \r\n", {Text{"ab"}, PastEnd{}}},
        FieldCase{"Ctrl-Z after the last line ends the file",
                  " 2400 \r\n123\r\nJoe\r\n 1 \r\n\x1A",
                  {Number{2400}, Text{"123"}, Text{"Joe"}, Number{1}, PastEnd{}}},
        FieldCase{"a number field ignores quotes: Ctrl-Z ends it",
                  "\"1\x1A"
                  "2\"\r\n",
                  {Number{0}, PastEnd{}}},
        FieldCase{"zero bytes are dropped", "a\0b\r\n"s, {Text{"ab"}}},
        FieldCase{"a comma ends a text", "Smith, Joe\r\n 1 \r\n", {Text{"Smith"}, Text{"Joe"}, Number{1}}},
        FieldCase{"the comma's field leaves the port field a text",
                  "Smith, Joe\r\n 1 \r\n",
                  {Text{"Smith"}, Number{0}, Number{1}}},
        FieldCase{"blanks around a text are lost", "   Joe  \r\n\tTab\r\n", {Text{"Joe"}, Text{"Tab"}}},
        FieldCase{"quoted texts keep commas and line ends",
                  "\"a, b\" ,x\r\n\"c\r\nd\"\r\nz",
                  {Text{"a, b"}, Text{"x"}, Text{"c\r\nd"}, Text{"z"}}},
        FieldCase{
            "after a closing quote other text starts a field", "\"ab\"cd\r\n", {Text{"ab"}, Text{"cd"}}},
        FieldCase{"an unclosed quote runs to the end", "\"abc\r\n", {Text{"abc\r\n"}, PastEnd{}}},
        FieldCase{"a doubled quote inside quotes is one quote",
                  "\"a\"\"b\"\r\n\"\"\"Joe\"\r\n\"\"\"\"\r\n\"x\"\"\"\r\n 1 \r\n",
                  {Text{"a\"b"}, Text{"\"Joe"}, Text{"\""}, Text{"x\""}, Number{1}, PastEnd{}}},
        FieldCase{"a doubled quote keeps commas, line ends and Ctrl-Z inside",
                  "\"a\"\", b\r\n\x1A\"\"\"\r\n 2 \r\n",
                  {Text{"a\", b\r\n\x1A\""}, Number{2}, PastEnd{}}},
        FieldCase{"a doubled quote before the end runs on to it",
                  "\"a\"\"\r\n 1 \r\n",
                  {Text{"a\"\r\n 1 \r\n"}, PastEnd{}}},
        FieldCase{
            "unquoted, doubled quotes are as they stand", "a\"\"b\r\n 1 \r\n", {Text{"a\"\"b"}, Number{1}}},
        FieldCase{"a quote inside a text is kept", "a\"b\r\n", {Text{"a\"b"}}},
        FieldCase{"blanks end numbers", " 12 34,5\r\n6", {Number{12}, Number{34}, Number{5}, Number{6}}},
        FieldCase{"letters read as 0", "abc\r\n 7 \r\n", {Number{0}, Number{7}}},
        FieldCase{"a CR takes only a following line feed",
                  "a\rb\r\n\nc",
                  {Text{"a"}, Text{"b"}, Text{"c"}, PastEnd{}}},
        FieldCase{"nothing or blanks only", "   ", {PastEnd{}}}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Beyond the single range a number field is an overflow, not an infinity
// that SaveSettings would write as "INF"; the largest single still reads.
TEST_F(FilesTest, ANumberBeyondTheSingleRangeIsAnOverflow) {
  disk_.put("in.txt", " 1E39 \r\n-5D60\r\n 3.402823E+38 \r\n");
  stmt::OpenFile("in.txt", FileMode::Input, 1);
  EXPECT_EQ(ErrorOf([] { stmt::ReadNumberField(1); }), 6);
  EXPECT_EQ(ErrorOf([] { stmt::ReadNumberField(1); }), 6);
  EXPECT_EQ(stmt::ReadNumberField(1), 3.402823e38f);
}

TEST_F(FilesTest, ReadsAcrossTheBufferBoundary) {
  std::string name(700, 'n');
  disk_.put("big.txt", " 1 \r\n" + name + "\r\n 2 \r\n");
  stmt::OpenFile("big.txt", FileMode::Input, 1);
  EXPECT_EQ(stmt::ReadNumberField(1), 1);
  EXPECT_EQ(stmt::ReadTextField(1), name);
  EXPECT_EQ(stmt::ReadNumberField(1), 2);
}

// A read that fails is a device error; the file stays open, as every error
// leaves it until the report closes all files.
TEST_F(FilesTest, AFailedReadIsADeviceError) {
  disk_.put("in.txt", std::string(600, 'a') + "\r\nb\r\n");
  disk_.readFault = DiskCondition::IoError;
  disk_.readFaultAfter = 600;
  stmt::OpenFile("in.txt", FileMode::Input, 1);
  EXPECT_EQ(ErrorOf([] { stmt::ReadTextField(1); }), 57);
  EXPECT_TRUE(stmt::IsFileOpen(1));
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.openReaders, 0) << "the close gives the file and its lock up";
}

// ---- numbers, modes and names ---------------------------------------------

TEST_F(FilesTest, NumbersAndModesAreChecked) {
  disk_.put("in.txt", "x\r\n");
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("in.txt", FileMode::Input, 0); }), 52);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("in.txt", FileMode::Input, 256); }), 52);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("", FileMode::Input, 1); }), 52);
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(3, "x"); }), 52);
  EXPECT_EQ(ErrorOf([] { stmt::ReadTextField(3); }), 52);
  EXPECT_EQ(ErrorOf([] { stmt::CloseFile(3); }), 0);  // not open: ignored

  stmt::OpenFile("in.txt", FileMode::Input, 1);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("other.txt", FileMode::Output, 1); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "x"); }), 54);
  EXPECT_EQ(ErrorOf([] { stmt::WriteNumber(1, 1); }), 54);
  EXPECT_EQ(ErrorOf([] { stmt::EndLine(1); }), 54);

  // One file for output under two numbers would lose one of the two; two
  // names of one file are told apart by the place the disk finds they lead to.
  disk_.makeDirectory("sub");
  stmt::OpenFile("out.txt", FileMode::Output, 2);
  EXPECT_EQ(ErrorOf([] { stmt::ReadTextField(2); }), 54);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("./out.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("sub/../out.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("/home/user/out.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("IN.TXT", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("in.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("in.txt", FileMode::Input, 3); }), 0);
  stmt::CloseAllFiles();
  for (int n = 1; n <= MAX_FILE_NUMBER; ++n) EXPECT_FALSE(stmt::IsFileOpen(n));
  EXPECT_EQ(disk_.openReaders, 0);
  EXPECT_EQ(disk_.openWriters, 0);
}

TEST_F(FilesTest, DeviceNames) {
  for (const char* name : {"COM1:", "com2:", "Kybd:", "scrn:x", "CONS:", "LPT1:", "lpt3:", "PIPE:"}) {
    EXPECT_TRUE(IsDeviceName(name)) << name;
  }
  for (const char* name : {"COM1", "COM3:", "COM0:", "COM10:", "LPT4:", "CO:M1", "transfer.set"}) {
    EXPECT_FALSE(IsDeviceName(name)) << name;
  }
}

// The working directory is /home/user: three ".." go above the root.
TEST_F(FilesTest, BadFileNames) {
  const std::string tooLong(127, 'a');
  for (std::string name : {"COM0:", "COM3:", "ab:c",          "a:",         "a\"b",
                           "a+b",   "a,b",   "a;b",           "a<b",        "a=b",
                           "a>b",   "a[b",   "a]b",           "a|b",        "a*b",
                           "a?b",   "a.b.c", "x\x01y",        "/..",        "/a/../../b",
                           "dir/",  "..",    tooLong.c_str(), "../../../x", "sub/../../../../x"}) {
    EXPECT_EQ(ErrorOf([&] { stmt::OpenFile(name, FileMode::Output, 1); }), 64) << name;
    EXPECT_FALSE(stmt::IsFileOpen(1));
  }
  EXPECT_EQ(disk_.fileCount(), 0u);
  // Devices other than the two serial ports are not there to be opened.
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("LPT1:", FileMode::Output, 1); }), 68);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("KYBD:", FileMode::Input, 1); }), 68);
}

TEST_F(FilesTest, AcceptedNameForms) {
  disk_.makeDirectory("sub");
  stmt::OpenFile("c:sub\\a.txt", FileMode::Output, 1);  // a drive letter names the one tree there is
  stmt::WriteText(1, "1");
  stmt::CloseFile(1);
  stmt::OpenFile("sub/./../sub/b", FileMode::Output, 1);
  stmt::CloseFile(1);
  stmt::OpenFile("../../home/user/c", FileMode::Output, 1);  // up to the root, not above it
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("sub/a.txt"), "1");
  EXPECT_TRUE(disk_.has("sub/b"));
  EXPECT_TRUE(disk_.has("c"));
  EXPECT_EQ(disk_.fileCount(), 3u);
}

// The name the disk finds in another letter case is the one opened.
TEST_F(FilesTest, AFileInAnotherCaseIsUsed) {
  disk_.put("TRANSFER.SET", "old\r\n");
  stmt::OpenFile("transfer.set", FileMode::Input, 1);
  EXPECT_EQ(stmt::ReadTextField(1), "old");
  stmt::CloseFile(1);
  stmt::OpenFile("transfer.set", FileMode::Output, 1);
  stmt::WriteText(1, "new");
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("TRANSFER.SET"), "new");
  EXPECT_EQ(disk_.fileCount(), 1u);
}

// ---- the disk's conditions ------------------------------------------------

struct OpenCase {
  DiskCondition condition;
  int input;   // the error opening for input
  int output;  // and for output
};

TEST_F(FilesTest, EveryConditionOfAnOpenHasItsErrorNumber) {
  const OpenCase cases[] = {
      {DiskCondition::NotFound, 53, 76},
      {DiskCondition::PathNotFound, 76, 76},
      {DiskCondition::AccessDenied, 75, 75},
      {DiskCondition::ReadOnly, 70, 70},
      {DiskCondition::InUse, 70, 70},
      {DiskCondition::TooManyFiles, 67, 67},
      {DiskCondition::DiskFull, 61, 61},
      {DiskCondition::NameTooLong, 64, 64},
      {DiskCondition::DeviceUnavailable, 68, 68},
      {DiskCondition::OutOfMemory, 7, 7},
      {DiskCondition::IoError, 53, 57},
  };
  disk_.put("f.txt", "old");
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.condition));
    disk_.openFault = c.condition;
    EXPECT_EQ(ErrorOf([] { stmt::OpenFile("f.txt", FileMode::Input, 1); }), c.input);
    EXPECT_EQ(ErrorOf([] { stmt::OpenFile("f.txt", FileMode::Output, 1); }), c.output);
    EXPECT_FALSE(stmt::IsFileOpen(1));
  }
  EXPECT_EQ(disk_.contents("f.txt"), "old");
}

TEST_F(FilesTest, WhatTheDiskItselfRefuses) {
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("transfer.set", FileMode::Input, 1); }), 53);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("nodir/transfer.set", FileMode::Input, 1); }), 76);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("nodir/transfer.set", FileMode::Output, 1); }), 76);
  disk_.makeDirectory("adir");
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("adir", FileMode::Input, 1); }), 75);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("adir", FileMode::Output, 1); }), 75);

  disk_.put("locked.txt", "old");
  disk_.file("locked.txt").writable = false;
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("locked.txt", FileMode::Output, 1); }), 75);
  disk_.file("locked.txt").readable = false;
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("locked.txt", FileMode::Input, 1); }), 75);
  EXPECT_EQ(disk_.contents("locked.txt"), "old");
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_EQ(disk_.fileCount(), 1u) << "no file was made";
}

// A directory that takes no new entry: for a file that is there the disk
// rewrites it, a new one is refused as the directory says.
TEST_F(FilesTest, ADirectoryThatTakesNoNewEntry) {
  disk_.put("transfer.set", "old");
  for (auto [condition, error] :
       {std::pair{DiskCondition::DiskFull, 61}, {DiskCondition::AccessDenied, 75}}) {
    disk_.newEntryFault = condition;
    EXPECT_EQ(ErrorOf([] { stmt::OpenFile("new.set", FileMode::Output, 1); }), error);
    EXPECT_FALSE(stmt::IsFileOpen(1));
    stmt::OpenFile("transfer.set", FileMode::Output, 1);
    stmt::WriteText(1, "new");
    stmt::CloseFile(1);
    EXPECT_EQ(disk_.contents("transfer.set"), "new");
    disk_.put("transfer.set", "old");
  }
  EXPECT_FALSE(disk_.has("new.set"));
}

// A write the disk cannot take closes the file: the number is free, the
// new contents are given up and the old file stays whole, whether the
// failure comes with a full buffer or at the close.
TEST_F(FilesTest, AFailedWriteFreesTheNumberAndKeepsTheOldFile) {
  const std::pair<DiskCondition, int> faults[] = {{DiskCondition::DiskFull, 61},
                                                  {DiskCondition::IoError, 57},
                                                  {DiskCondition::AccessDenied, 75},
                                                  {DiskCondition::NotFound, 76}};
  disk_.put("f.txt", "old settings");
  disk_.room = 100;
  int discards = 0;
  for (auto [condition, number] : faults) {
    SCOPED_TRACE(number);
    disk_.writeFault = condition;
    EXPECT_EQ(ErrorOf([] {
                stmt::OpenFile("f.txt", FileMode::Output, 1);
                stmt::WriteText(1, std::string(300, 'a'));  // not yet written out
              }),
              0);
    EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), number);
    EXPECT_FALSE(stmt::IsFileOpen(1));
    EXPECT_EQ(ErrorOf([] {
                stmt::OpenFile("f.txt", FileMode::Output, 1);
                stmt::WriteText(1, std::string(2000, 'b'));
              }),
              number);
    EXPECT_FALSE(stmt::IsFileOpen(1));
    EXPECT_EQ(disk_.discards, discards += 2);
    EXPECT_EQ(disk_.openWriters, 0);
    EXPECT_EQ(disk_.contents("f.txt"), "old settings");
  }
}

// The directory goes away while the file is written: the commit finds no
// path, and the number is free.
TEST_F(FilesTest, ADirectoryThatVanishesBeforeTheCloseIsPathNotFound) {
  disk_.makeDirectory("work");
  disk_.put("work/transfer.set", "old");
  stmt::OpenFile("work/transfer.set", FileMode::Output, 1);
  stmt::WriteText(1, "new");
  disk_.removeDirectory("work");
  EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), 76);
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_EQ(disk_.openWriters, 0);
}

TEST_F(FilesTest, AFailedCommitFreesTheNumber) {
  disk_.put("f.txt", "old");
  for (auto [condition, number] : {std::pair{DiskCondition::DiskFull, 61}, {DiskCondition::InUse, 70}}) {
    disk_.commitFault = condition;
    stmt::OpenFile("f.txt", FileMode::Output, 1);
    stmt::WriteText(1, "new");
    EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), number);
    EXPECT_FALSE(stmt::IsFileOpen(1));
    EXPECT_EQ(disk_.contents("f.txt"), "old");
  }
}

// CloseAllFiles closes every file even when one fails, and raises the first
// failure; the others are saved.
TEST_F(FilesTest, CloseAllClosesEveryFileAndRaisesTheFirstFailure) {
  disk_.put("in.txt", "x\r\n");
  disk_.room = 100;
  stmt::OpenFile("in.txt", FileMode::Input, 1);
  stmt::OpenFile("big.txt", FileMode::Output, 2);
  stmt::WriteText(2, std::string(300, 'b'));
  stmt::OpenFile("small.txt", FileMode::Output, 3);
  stmt::WriteText(3, "small");
  EXPECT_EQ(ErrorOf([] { stmt::CloseAllFiles(); }), 61);
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(stmt::IsFileOpen(n)) << n;
  EXPECT_EQ(disk_.contents("small.txt"), "small");
  EXPECT_FALSE(disk_.has("big.txt"));
  EXPECT_EQ(disk_.openReaders, 0);
  EXPECT_EQ(disk_.openWriters, 0);
}

// ---- the file that was read is the one saved ----------------------------------

// Whatever leads the name elsewhere between the read and the save (a link
// swapped in, a second name of another file, another user's file, a file
// more open than the one read) refuses the save with 75 and writes nothing;
// the file read, or one that replaced it whole as another copy's save of it
// would, is saved.
TEST_F(FilesTest, ASaveGoesOnlyWhereTheNameLedWhenItWasRead) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeDisk&)> change;
    int error;
  };
  const Case cases[] = {
      {"nothing", [](testing::FakeDisk&) {}, 0},
      {"replaced whole by another save", [](testing::FakeDisk& d) { d.replace("transfer.set", "other\r\n"); },
       0},
      {"a link swapped in", [](testing::FakeDisk& d) { d.file("transfer.set").viaLinks = 1; }, 75},
      {"a second name of another file",
       [](testing::FakeDisk& d) {
         d.replace("transfer.set", "yours\r\n");
         d.file("transfer.set").linkCount = 2;
       },
       75},
      {"replaced by another user's file",
       [](testing::FakeDisk& d) {
         d.replace("transfer.set", "theirs\r\n");
         d.file("transfer.set").owner = testing::FakeDisk::USER + 1;
       },
       75},
      {"replaced by a file anyone may read",
       [](testing::FakeDisk& d) {
         d.replace("transfer.set", "wider\r\n");
         d.file("transfer.set").mode = 0666;
       },
       75},
      {"replaced by a file only the user may read",
       [](testing::FakeDisk& d) {
         d.replace("transfer.set", "narrower\r\n");
         d.file("transfer.set").mode = 0600;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.put("transfer.set", "old\r\n");
    testing::FakeDisk::File& read = disk_.file("transfer.set");
    read.viaLinks = 0;
    read.linkCount = 1;
    read.owner = testing::FakeDisk::USER;
    read.mode = 0644;
    stmt::OpenFile("transfer.set", FileMode::Input, 1);
    EXPECT_EQ(stmt::ReadTextField(1), "old");
    stmt::CloseFile(1);
    c.change(disk_);
    const std::string before = disk_.contents("transfer.set");
    EXPECT_EQ(ErrorOf([] {
                stmt::OpenFile("transfer.set", FileMode::Output, 1);
                stmt::WriteText(1, "new");
                stmt::CloseFile(1);
              }),
              c.error);
    EXPECT_EQ(disk_.contents("transfer.set"), c.error == 0 ? "new" : before);
    EXPECT_FALSE(stmt::IsFileOpen(1));
  }
}

// The swap may also come while the file is open for output: the close
// refuses it all the same.
TEST_F(FilesTest, ASwapWhileTheFileIsWrittenIsRefusedAtTheClose) {
  disk_.put("transfer.set", "old\r\n");
  stmt::OpenFile("transfer.set", FileMode::Input, 1);
  stmt::CloseFile(1);
  stmt::OpenFile("transfer.set", FileMode::Output, 1);
  stmt::WriteText(1, "new");
  disk_.file("transfer.set").viaLinks = 1;
  EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), 75);
  EXPECT_EQ(disk_.contents("transfer.set"), "old\r\n");
  EXPECT_EQ(disk_.openWriters, 0);
}

// The save goes to the place the name led to when it was read: a file read
// under another case (TRANSFER.SET) is saved, and one of the exact name that
// came since is left alone, not taken for it.
TEST_F(FilesTest, AFileReadInAnotherCaseIsSavedNotOneThatCameSince) {
  disk_.put("TRANSFER.SET", "old\r\n");
  stmt::OpenFile("transfer.set", FileMode::Input, 1);
  stmt::CloseFile(1);
  disk_.put("transfer.set", "planted\r\n");
  stmt::OpenFile("transfer.set", FileMode::Output, 1);
  stmt::WriteText(1, "new");
  stmt::CloseFile(1);
  EXPECT_EQ(disk_.contents("transfer.set"), "planted\r\n");
  EXPECT_EQ(disk_.contents("TRANSFER.SET"), "new");
  EXPECT_EQ(disk_.locates, 0) << "the place read was looked up again";
  // A name never read has nothing to be held to: it is found when opened.
  stmt::OpenFile("other.set", FileMode::Output, 1);
  stmt::CloseFile(1);
  EXPECT_TRUE(disk_.has("other.set"));
  EXPECT_EQ(disk_.locates, 1);
}

// ---- the real disk --------------------------------------------------------

// Without a stand-in the files are on the runtime's real disk.
TEST(FilesOnTheRealDisk, AreTheDefault) {
  testing::ScratchDirectory dir;
  testing::TestRunState run;
  stmt::OpenFile("transfer.set", FileMode::Output, 1);
  stmt::WriteNumber(1, 2400);
  stmt::EndLine(1);
  stmt::CloseFile(1);
  EXPECT_EQ(testing::ReadBytes("transfer.set"), " 2400 \r\n");
  stmt::OpenFile("transfer.set", FileMode::Input, 1);
  EXPECT_EQ(stmt::ReadNumberField(1), 2400);
}

}  // namespace
}  // namespace rs
