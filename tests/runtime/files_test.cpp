#include "runtime/files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "runtime/scratch_directory.h"

namespace rs {
namespace {

using testing::ErrorOf;
using testing::ReadBytes;
using testing::WriteBytes;

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllAtEnd(); }
  testing::ScratchDirectory dir_;
};

// ---- bytes written ------------------------------------------------------

TEST_F(FilesTest, WritesItemsAndLineEndsByteForByte) {
  OpenFile("out.txt", FileMode::Output, 1);
  WriteNumber(1, 2400);
  EndLine(1);
  WriteText(1, "");
  EndLine(1);
  WriteText(1, "a \"b\", c ");  // no quotes or blanks are added to a text
  WriteNumber(1, -5);
  WriteNumber(1, 0.5f);
  CloseFile(1);
  EXPECT_EQ(ReadBytes("out.txt"), std::string(" 2400 \r\n\r\na \"b\", c -5  .5 "));
  EXPECT_FALSE(IsFileOpen(1));
}

TEST_F(FilesTest, LongTextsAreNeverBrokenAndCrossTheBufferWhole) {
  std::string text(1500, 'x');
  text[511] = 'y';
  text[512] = 'z';
  OpenFile("long.txt", FileMode::Output, 7);
  WriteText(7, text);
  WriteText(7, "!");
  CloseAll();
  EXPECT_EQ(ReadBytes("long.txt"), text + "!");
}

TEST_F(FilesTest, OutputReplacesTheWholeOldContents) {
  WriteBytes("f.txt", std::string(2000, 'o'));
  OpenFile("f.txt", FileMode::Output, 1);
  WriteText(1, "new");
  CloseFile(1);
  EXPECT_EQ(ReadBytes("f.txt"), "new");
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

class FieldTest : public FilesTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldTest, ReadsFieldsByTheFileRules) {
  const FieldCase& c = GetParam();
  WriteBytes("in.txt", c.bytes);
  OpenFile("in.txt", FileMode::Input, 1);
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    const Read& read = c.reads[i];
    if (auto* number = std::get_if<Number>(&read)) {
      EXPECT_EQ(ReadNumberField(1), number->value);
    } else if (auto* text = std::get_if<Text>(&read)) {
      EXPECT_EQ(ReadTextField(1), text->value);
    } else {
      EXPECT_EQ(ErrorOf([] { ReadTextField(1); }), 62);
      EXPECT_EQ(ErrorOf([] { ReadNumberField(1); }), 62);  // end of file stays the end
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
  WriteBytes("in.txt", " 1E39 \r\n-5D60\r\n 3.402823E+38 \r\n");
  OpenFile("in.txt", FileMode::Input, 1);
  EXPECT_EQ(ErrorOf([] { ReadNumberField(1); }), 6);
  EXPECT_EQ(ErrorOf([] { ReadNumberField(1); }), 6);
  EXPECT_EQ(ReadNumberField(1), 3.402823e38f);
}

TEST_F(FilesTest, ReadsAcrossTheBufferBoundary) {
  std::string name(700, 'n');
  WriteBytes("big.txt", " 1 \r\n" + name + "\r\n 2 \r\n");
  OpenFile("big.txt", FileMode::Input, 1);
  EXPECT_EQ(ReadNumberField(1), 1);
  EXPECT_EQ(ReadTextField(1), name);
  EXPECT_EQ(ReadNumberField(1), 2);
}

// ---- numbers, modes and names ---------------------------------------------

TEST_F(FilesTest, NumbersAndModesAreChecked) {
  WriteBytes("in.txt", "x\r\n");
  EXPECT_EQ(ErrorOf([] { OpenFile("in.txt", FileMode::Input, 0); }), 52);
  EXPECT_EQ(ErrorOf([] { OpenFile("in.txt", FileMode::Input, 256); }), 52);
  EXPECT_EQ(ErrorOf([] { OpenFile("", FileMode::Input, 1); }), 52);
  EXPECT_EQ(ErrorOf([] { WriteText(3, "x"); }), 52);
  EXPECT_EQ(ErrorOf([] { ReadTextField(3); }), 52);
  EXPECT_EQ(ErrorOf([] { CloseFile(3); }), 0);  // not open: ignored

  OpenFile("in.txt", FileMode::Input, 1);
  EXPECT_EQ(ErrorOf([] { OpenFile("other.txt", FileMode::Output, 1); }), 55);
  EXPECT_EQ(ErrorOf([] { WriteText(1, "x"); }), 54);
  EXPECT_EQ(ErrorOf([] { WriteNumber(1, 1); }), 54);
  EXPECT_EQ(ErrorOf([] { EndLine(1); }), 54);

  // One file for output under two numbers would lose one of the two.
  OpenFile("out.txt", FileMode::Output, 2);
  EXPECT_EQ(ErrorOf([] { ReadTextField(2); }), 54);
  EXPECT_EQ(ErrorOf([] { OpenFile("./out.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { OpenFile("in.txt", FileMode::Output, 3); }), 55);
  EXPECT_EQ(ErrorOf([] { OpenFile("in.txt", FileMode::Input, 3); }), 0);
  CloseAll();
  for (int n = 1; n <= MAX_FILE_NUMBER; ++n) EXPECT_FALSE(IsFileOpen(n));
}

TEST_F(FilesTest, DeviceNames) {
  for (const char* name : {"COM1:", "com2:", "Kybd:", "scrn:x", "CONS:", "LPT1:", "lpt3:", "PIPE:"}) {
    EXPECT_TRUE(IsDeviceName(name)) << name;
  }
  for (const char* name : {"COM1", "COM3:", "COM0:", "COM10:", "LPT4:", "CO:M1", "transfer.set"}) {
    EXPECT_FALSE(IsDeviceName(name)) << name;
  }
}

TEST_F(FilesTest, BadFileNames) {
  const std::string tooLong(127, 'a');
  for (std::string name : {"COM0:", "COM3:",  "ab:c", "a:",         "a\"b", "a+b", "a,b",          "a;b",
                           "a<b",   "a=b",    "a>b",  "a[b",        "a]b",  "a|b", "a*b",          "a?b",
                           "a.b.c", "x\x01y", "/..",  "/a/../../b", "dir/", "..",  tooLong.c_str()}) {
    EXPECT_EQ(ErrorOf([&] { OpenFile(name, FileMode::Output, 1); }), 64) << name;
    EXPECT_FALSE(IsFileOpen(1));
  }
  EXPECT_TRUE(dir_.names().empty());
  // Devices other than the two serial ports are not there to be opened.
  EXPECT_EQ(ErrorOf([] { OpenFile("LPT1:", FileMode::Output, 1); }), 68);
  EXPECT_EQ(ErrorOf([] { OpenFile("KYBD:", FileMode::Input, 1); }), 68);
}

TEST_F(FilesTest, AcceptedNameForms) {
  ::mkdir("sub", 0755);
  OpenFile("c:sub\\a.txt", FileMode::Output, 1);  // a drive letter names the one tree there is
  WriteText(1, "1");
  CloseFile(1);
  OpenFile("sub/./../sub/b", FileMode::Output, 1);
  CloseFile(1);
  EXPECT_EQ(ReadBytes("sub/a.txt"), "1");
  EXPECT_EQ(dir_.names("sub"), (std::vector<std::string>{"a.txt", "b"}));
}

TEST_F(FilesTest, OpenErrorsOfTheFileSystem) {
  EXPECT_EQ(ErrorOf([] { OpenFile("transfer.set", FileMode::Input, 1); }), 53);
  EXPECT_EQ(ErrorOf([] { OpenFile("nodir/transfer.set", FileMode::Input, 1); }), 76);
  EXPECT_EQ(ErrorOf([] { OpenFile("nodir/transfer.set", FileMode::Output, 1); }), 76);
  WriteBytes("plain", "x");
  EXPECT_EQ(ErrorOf([] { OpenFile("plain/transfer.set", FileMode::Input, 1); }), 76);
  EXPECT_EQ(ErrorOf([] { OpenFile("plain/transfer.set", FileMode::Output, 1); }), 76);
  ::mkdir("adir", 0755);
  EXPECT_EQ(ErrorOf([] { OpenFile("adir", FileMode::Input, 1); }), 75);
  EXPECT_EQ(ErrorOf([] { OpenFile("adir", FileMode::Output, 1); }), 75);
  EXPECT_FALSE(IsFileOpen(1));
  EXPECT_TRUE(dir_.names().size() == 2) << "no file was created";
}

// Runs body as an ordinary user: as root, permission bits refuse nothing,
// so a root test run drops to "nobody" in a child. Returns the body's result,
// or -1 when that is not possible here.
int AsOrdinaryUser(const std::string& directory, const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  ::chmod(directory.c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FilesTest, AccessRefused) {
  // Each check adds its bit to the result, so a failure names the check.
  int failed = AsOrdinaryUser(dir_.path(), [] {
    int result = 0;
    WriteBytes("locked.txt", "old");
    ::chmod("locked.txt", 0444);
    if (ErrorOf([] { OpenFile("locked.txt", FileMode::Output, 1); }) != 75) result |= 1;
    ::chmod("locked.txt", 0);
    if (ErrorOf([] { OpenFile("locked.txt", FileMode::Input, 1); }) != 75) result |= 2;
    ::mkdir("ro", 0755);
    WriteBytes("ro/locked.txt", "old");
    ::chmod("ro/locked.txt", 0444);
    ::chmod("ro", 0555);
    if (ErrorOf([] { OpenFile("ro/locked.txt", FileMode::Output, 1); }) != 75) result |= 4;
    if (ReadBytes("ro/locked.txt") != "old") result |= 8;
    // A new file needs a new entry in the directory.
    if (ErrorOf([] { OpenFile("ro/new.txt", FileMode::Output, 1); }) != 75) result |= 16;
    if (IsFileOpen(1)) result |= 32;
    return result;
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0);
}

// A directory that takes no new entry (here: one the user may not write)
// with a file the user may write: the file itself is rewritten, shorter or
// longer than before, keeping its inode and mode, and the old contents stay
// until the close.
TEST_F(FilesTest, AWritableFileInAReadOnlyDirectoryIsRewrittenInPlace) {
  int failed = AsOrdinaryUser(dir_.path(), [] {
    int result = 0;
    ::mkdir("ro", 0755);
    WriteBytes("ro/f.txt", std::string(700, 'o'));
    ::chmod("ro/f.txt", 0640);
    struct stat before {};
    ::stat("ro/f.txt", &before);
    ::chmod("ro", 0555);
    for (const std::string& text : {std::string("short"), std::string(1500, 'L'), std::string()}) {
      const std::string old = ReadBytes("ro/f.txt");
      if (ErrorOf([&] {
            OpenFile("ro/f.txt", FileMode::Output, 1);
            WriteText(1, text);
          }) != 0)
        result |= 1;
      if (ReadBytes("ro/f.txt") != old) result |= 32;  // past the buffer, but not yet over the file
      if (ErrorOf([] { CloseFile(1); }) != 0) result |= 1;
      if (ReadBytes("ro/f.txt") != text) result |= 2;
    }
    struct stat after {};
    ::stat("ro/f.txt", &after);
    if (after.st_ino != before.st_ino) result |= 4;
    if ((after.st_mode & 07777) != 0640) result |= 8;
    ::chmod("ro", 0755);
    if (std::filesystem::directory_iterator("ro")->path().filename() != "f.txt") result |= 16;
    return result;
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0);
}

// Where the directory is writable the file is replaced: a new inode.
TEST_F(FilesTest, AWritableDirectoryGetsTheFileReplaced) {
  WriteBytes("f.txt", "old");
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat("f.txt", &before), 0);
  OpenFile("f.txt", FileMode::Output, 1);
  WriteText(1, "new");
  CloseFile(1);
  ASSERT_EQ(::stat("f.txt", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes("f.txt"), "new");
}

// ---- letter case ------------------------------------------------------------

TEST_F(FilesTest, AFileInAnotherCaseIsUsed) {
  WriteBytes("TRANSFER.SET", "old\r\n");
  OpenFile("transfer.set", FileMode::Input, 1);
  EXPECT_EQ(ReadTextField(1), "old");
  CloseFile(1);
  OpenFile("transfer.set", FileMode::Output, 1);
  WriteText(1, "new");
  CloseFile(1);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"TRANSFER.SET"});
  EXPECT_EQ(ReadBytes("TRANSFER.SET"), "new");

  // The exact case wins when both are there.
  WriteBytes("transfer.set", "exact\r\n");
  OpenFile("transfer.set", FileMode::Input, 1);
  EXPECT_EQ(ReadTextField(1), "exact");
}

TEST_F(FilesTest, ANewFileHasTheNameAsGiven) {
  OpenFile("transfer.set", FileMode::Output, 1);
  CloseFile(1);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"transfer.set"});
}

// ---- safe replacement ---------------------------------------------------------

TEST_F(FilesTest, TheOldFileStaysUntilTheClose) {
  WriteBytes("f.txt", "old");
  OpenFile("f.txt", FileMode::Output, 1);
  WriteText(1, std::string(1200, 'n'));  // past the buffer: written out, but not over the file
  EXPECT_EQ(ReadBytes("f.txt"), "old");
  CloseFile(1);
  EXPECT_EQ(ReadBytes("f.txt"), std::string(1200, 'n'));
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"});
}

TEST_F(FilesTest, AnEndWhileWritingKeepsTheOldFile) {
  WriteBytes("f.txt", "old");
  OpenFile("f.txt", FileMode::Output, 1);
  OpenFile("new.txt", FileMode::Output, 2);
  WriteText(1, std::string(1200, 'n'));
  CloseAllAtEnd();
  EXPECT_FALSE(IsFileOpen(1));
  EXPECT_EQ(ReadBytes("f.txt"), "old");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"});
}

TEST_F(FilesTest, ModeAndOwnerAreKept) {
  mode_t old = ::umask(022);
  OpenFile("new.txt", FileMode::Output, 1);
  CloseFile(1);
  WriteBytes("kept.txt", "old");
  ::chmod("kept.txt", 0604);
  OpenFile("kept.txt", FileMode::Output, 1);
  WriteText(1, "new");
  CloseFile(1);
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat("new.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat("kept.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadBytes("kept.txt"), "new");
}

TEST_F(FilesTest, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  ::mkdir("real", 0755);
  WriteBytes("real/target.set", "old");
  ASSERT_EQ(::symlink("real/target.set", "transfer.set"), 0);
  ASSERT_EQ(::symlink("absent.set", "dangling.set"), 0);
  OpenFile("transfer.set", FileMode::Output, 1);
  WriteText(1, "new");
  OpenFile("dangling.set", FileMode::Output, 2);
  WriteText(2, "made");
  CloseAll();
  struct stat info {};
  ASSERT_EQ(::lstat("transfer.set", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadBytes("real/target.set"), "new");
  EXPECT_EQ(dir_.names("real"), std::vector<std::string>{"target.set"});
  EXPECT_EQ(ReadBytes("absent.set"), "made");
}

// Runs body in a child whose files may grow to 100 bytes at most, as on a
// full disk; returns the child's exit status.
int InChildWithFullDisk(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(FilesTest, AFailedWriteLeavesTheOldFileWhole) {
  WriteBytes("f.txt", "old settings");
  // The failure shows either when a full buffer is written out or at the close.
  int status = InChildWithFullDisk([] {
    int error = ErrorOf([] {
      OpenFile("f.txt", FileMode::Output, 1);
      WriteText(1, std::string(300, 'a'));
      CloseFile(1);
    });
    int bigError = ErrorOf([] {
      OpenFile("f.txt", FileMode::Output, 1);
      WriteText(1, std::string(2000, 'b'));
    });
    return error == 61 && bigError == 61 && !IsFileOpen(1) ? 0 : 1;
  });
  if (status == 100) GTEST_SKIP() << "cannot limit the file size here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes("f.txt"), "old settings");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"}) << "the temporary file is removed";
}

// Rewritten in place, a longer file meets the size limit at its new end
// first: the old contents are left as they were.
TEST_F(FilesTest, AFailedRewriteInPlaceLeavesTheOldFileWhole) {
  ::mkdir("ro", 0755);
  WriteBytes("ro/f.txt", "old settings");
  ::chmod("ro/f.txt", 0666);
  const int failed = AsOrdinaryUser(dir_.path(), [] {
    ::chmod("ro", 0555);
    return InChildWithFullDisk([] {
      const int error = ErrorOf([] {
        OpenFile("ro/f.txt", FileMode::Output, 1);
        WriteText(1, std::string(300, 'a'));
        CloseFile(1);
      });
      return error == 61 && !IsFileOpen(1) ? 0 : 1;
    });
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  if (failed == 100) GTEST_SKIP() << "cannot limit the file size here";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadBytes("ro/f.txt"), "old settings");
}

// A file system with no free inode takes no temporary file either: the file
// is rewritten in place, and only a new file is "Disk full". Made real with
// a tmpfs of two inodes (its root and the file) in a mount namespace of the
// child's own, where that is allowed.
TEST_F(FilesTest, NoFreeInodeRewritesTheFileInPlace) {
  ::mkdir("full", 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "full", "tmpfs", 0, "nr_inodes=2,size=64k") != 0)
      ::_exit(100);
    WriteBytes("full/transfer.set", "old settings");
    struct stat before {
    }, after{};
    ::stat("full/transfer.set", &before);
    int result = 0;
    if (::open("full/another", O_WRONLY | O_CREAT, 0644) >= 0 || errno != ENOSPC) result |= 1;
    if (ErrorOf([] {
          OpenFile("full/transfer.set", FileMode::Output, 1);
          WriteText(1, "new");
          CloseFile(1);
        }) != 0)
      result |= 2;
    if (ReadBytes("full/transfer.set") != "new") result |= 4;
    ::stat("full/transfer.set", &after);
    if (after.st_ino != before.st_ino) result |= 8;
    if (ErrorOf([] { OpenFile("full/new.set", FileMode::Output, 1); }) != 61) result |= 16;
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- temporary files ------------------------------------------------------------

// What killed saves leave is removed by the next save: a temporary file
// whose lock nobody holds. One that another save holds locked is its own,
// and stays; names of other forms are not the program's and stay too.
TEST_F(FilesTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  WriteBytes("transfer.set", "old");
  const std::string abandoned[] = {".transfer.set.4242.abcdefABCDEF", ".transfer.set.1.000000000000"};
  for (const std::string& name : abandoned) WriteBytes(name, "half");
  const std::string busy = ".transfer.set.77.busyBUSYbusy";
  const std::string others[] = {".transfer.set.bak", ".transfer.set.1.short", ".other.set.1.abcdefABCDEF",
                                "transfer.set.1.abcdefABCDEF"};
  for (const std::string& name : others) WriteBytes(name, "mine");
  WriteBytes(busy, "in use");
  const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  OpenFile("transfer.set", FileMode::Output, 1);
  WriteText(1, "new");
  CloseFile(1);
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.push_back(busy);
  expected.push_back("transfer.set");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.names(), expected);

  ::close(held);  // its saver has gone: the next save removes it
  OpenFile("transfer.set", FileMode::Output, 1);
  CloseFile(1);
  expected.erase(std::find(expected.begin(), expected.end(), busy));
  EXPECT_EQ(dir_.names(), expected);
}

// Copies of the program saving one file at the same moment, each its own
// contents (of its own length) many times over; every save succeeds and
// every read sees one whole set of contents. Returns the number of failures.
int SaveConcurrently(const std::string& path) {
  constexpr int SAVERS = 4;
  constexpr int SAVES = 150;
  WriteBytes(path, std::string(40, '0'));
  std::vector<pid_t> children;
  for (int i = 0; i < SAVERS; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string contents(40 + 7 * i, static_cast<char>('a' + i));
      int failures = 0;
      for (int n = 0; n < SAVES; ++n) {
        failures += ErrorOf([&] {
                      OpenFile(path, FileMode::Output, 1);
                      WriteText(1, contents);
                      CloseFile(1);
                    }) != 0;
        // Read as the program reads it.
        std::string now;
        failures += ErrorOf([&] {
                      OpenFile(path, FileMode::Input, 1);
                      now = ReadTextField(1);
                      CloseFile(1);
                    }) != 0;
        if (now.empty() || now.find_first_not_of(now[0]) != std::string::npos ||
            now.size() != 40 + (now[0] == '0' ? 0 : 7 * static_cast<std::size_t>(now[0] - 'a')))
          ++failures;
      }
      ::_exit(failures > 0 ? 1 : 0);
    }
    if (child < 0) return 100;
    children.push_back(child);
  }
  int failed = 0;
  for (pid_t child : children) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

// Each save takes the others' locked temporary files for theirs and leaves
// them alone, and nothing is left over.
TEST_F(FilesTest, ConcurrentSavesAllSucceedAndLeaveOneWholeFile) {
  EXPECT_EQ(SaveConcurrently("transfer.set"), 0) << "a save failed or saw a broken file";
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"transfer.set"});
}

// Rewritten in place, one save waits for the other.
TEST_F(FilesTest, ConcurrentSavesInPlaceAllSucceedAndLeaveOneWholeFile) {
  ::mkdir("ro", 0755);
  WriteBytes("ro/transfer.set", "");
  ::chmod("ro/transfer.set", 0666);
  const int failed = AsOrdinaryUser(dir_.path(), [] {
    ::chmod("ro", 0555);
    return SaveConcurrently("ro/transfer.set");
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0) << "a save failed or saw a broken file";
}

}  // namespace
}  // namespace rs
