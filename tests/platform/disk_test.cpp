// The real disk layer in a scratch directory: the errno table, names in
// another case, reading under a lock, and the three forms of a save (the
// atomic replacement, the rewrite in place, the refusal) with the clean-up
// of what killed saves leave. Faults are made real where the machine allows
// it (a size limit, an ordinary user, a tiny file system) and skipped where
// it does not.
#include "platform/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "runtime/scratch_directory.h"
#include "support/other_user.h"

namespace rs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

PosixDisk gDisk;

// A whole save as the file rules make it: locate, open, write, commit; read
// is where the name led when the file was read, if it was.
DiskCondition Save(const std::string& path, std::string_view bytes, const DiskRoute* read = nullptr) {
  DiskTarget target;
  if (DiskCondition c = gDisk.locateForWriting(path, target); c != DiskCondition::Ok) return c;
  std::unique_ptr<DiskWriter> writer;
  if (DiskCondition c = gDisk.openForWriting(target, read, writer); c != DiskCondition::Ok) return c;
  if (DiskCondition c = writer->write(bytes); c != DiskCondition::Ok) {
    writer->discard();
    return c;
  }
  return writer->commit();
}

// A whole read, in pieces of a file buffer; route tells where the name led.
DiskCondition Load(const std::string& path, std::string& bytes, DiskRoute* route = nullptr) {
  std::unique_ptr<DiskReader> reader;
  DiskTarget target;
  bytes.clear();
  if (DiskCondition c = gDisk.openForReading(path, reader, target); c != DiskCondition::Ok) return c;
  if (route != nullptr) *route = target.route;
  char piece[512];
  for (;;) {
    std::size_t got = 0;
    if (DiskCondition c = reader->read(piece, sizeof piece, got); c != DiskCondition::Ok) return c;
    if (got == 0) return DiskCondition::Ok;
    bytes.append(piece, got);
  }
}

std::unique_ptr<DiskWriter> StartSave(const std::string& path) {
  DiskTarget target;
  std::unique_ptr<DiskWriter> writer;
  EXPECT_EQ(gDisk.locateForWriting(path, target), DiskCondition::Ok);
  EXPECT_EQ(gDisk.openForWriting(target, nullptr, writer), DiskCondition::Ok);
  return writer;
}

class DiskTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory dir_;
};

TEST(DiskConditions, TheErrnoTable) {
  const std::pair<int, DiskCondition> table[] = {
      {0, DiskCondition::Ok},
      {ENOENT, DiskCondition::NotFound},
      {ENOTDIR, DiskCondition::PathNotFound},
      {ELOOP, DiskCondition::PathNotFound},
      {EACCES, DiskCondition::AccessDenied},
      {EPERM, DiskCondition::AccessDenied},
      {EISDIR, DiskCondition::AccessDenied},
      {EROFS, DiskCondition::ReadOnly},
      {ETXTBSY, DiskCondition::InUse},
      {EBUSY, DiskCondition::InUse},
      {EAGAIN, DiskCondition::InUse},
      {EWOULDBLOCK, DiskCondition::InUse},
      {EMFILE, DiskCondition::TooManyFiles},
      {ENFILE, DiskCondition::TooManyFiles},
      {ENOSPC, DiskCondition::DiskFull},
#ifdef EDQUOT
      {EDQUOT, DiskCondition::DiskFull},
#endif
      {EFBIG, DiskCondition::DiskFull},
      {ENAMETOOLONG, DiskCondition::NameTooLong},
      {ENXIO, DiskCondition::DeviceUnavailable},
      {ENODEV, DiskCondition::DeviceUnavailable},
      {ENOMEM, DiskCondition::OutOfMemory},
      {EIO, DiskCondition::IoError},
      {EINVAL, DiskCondition::IoError},
  };
  for (auto [error, condition] : table) EXPECT_EQ(ClassifyErrno(error), condition) << error;
}

// ---- names and reading -------------------------------------------------------

TEST_F(DiskTest, FindsANameInAnotherCase) {
  EXPECT_EQ(gDisk.findName("transfer.set"), "transfer.set");  // nothing there: as given
  WriteBytes("Transfer.Set", "b");
  WriteBytes("TRANSFER.SET", "a");
  EXPECT_EQ(gDisk.findName("transfer.set"), "TRANSFER.SET");  // of several, the first in byte order
  ::mkdir("sub", 0755);
  WriteBytes("sub/TRANSFER.SET", "c");
  EXPECT_EQ(gDisk.findName("sub/transfer.set"), "sub/TRANSFER.SET");
  EXPECT_EQ(gDisk.findName("nodir/transfer.set"), "nodir/transfer.set");
  WriteBytes("transfer.set", "exact");
  EXPECT_EQ(gDisk.findName("transfer.set"), "transfer.set");  // the exact case wins
}

TEST_F(DiskTest, ReadsAPlainFileUntilItsEnd) {
  const std::string bytes = std::string(700, 'x') + "\r\nend";
  WriteBytes("in.txt", bytes);
  std::unique_ptr<DiskReader> reader;
  DiskTarget target;
  ASSERT_EQ(gDisk.openForReading("in.txt", reader, target), DiskCondition::Ok);
  EXPECT_EQ(target.fullPath, std::filesystem::canonical(dir_.path()).string() + "/in.txt");
  std::string read;
  char piece[300];
  std::size_t got = 0;
  do {
    ASSERT_EQ(reader->read(piece, sizeof piece, got), DiskCondition::Ok);
    read.append(piece, got);
  } while (got > 0);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(reader->read(piece, sizeof piece, got), DiskCondition::Ok);
  EXPECT_EQ(got, 0u) << "the end stays the end";
}

// A save waits for a reader to be done with the file it rewrites in place,
// which needs the reader to hold its shared lock.
TEST_F(DiskTest, AReaderHoldsASharedLock) {
  WriteBytes("in.txt", "x");
  std::unique_ptr<DiskReader> reader;
  DiskTarget read;
  ASSERT_EQ(gDisk.openForReading("in.txt", reader, read), DiskCondition::Ok);
  const int other = ::open("in.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0) << "other readers read on";
  ::flock(other, LOCK_UN);
  reader.reset();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock goes with the reader";
  ::close(other);
}

// A file another program is rewriting is waited for, on the disk's clock,
// and then given up as in use; once the lock is gone it opens at once.
TEST_F(DiskTest, AFileLockedByAnotherIsWaitedForThenInUse) {
  WriteBytes("in.txt", "x");
  const int other = ::open("in.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  testing::FakeClock clock;
  PosixDisk disk(clock);
  std::unique_ptr<DiskReader> reader;
  DiskTarget read;
  const std::int64_t start = clock.now;
  EXPECT_EQ(disk.openForReading("in.txt", reader, read), DiskCondition::InUse);
  EXPECT_GE(clock.now - start, FILE_LOCK_WAIT_MS);
  EXPECT_LE(clock.now - start, FILE_LOCK_WAIT_MS + FILE_LOCK_RETRY_MS);
  EXPECT_FALSE(clock.sleeps.empty());
  EXPECT_TRUE(
      std::all_of(clock.sleeps.begin(), clock.sleeps.end(), [](int ms) { return ms == FILE_LOCK_RETRY_MS; }));
  EXPECT_EQ(reader, nullptr);

  ::flock(other, LOCK_UN);
  clock.sleeps.clear();
  EXPECT_EQ(disk.openForReading("in.txt", reader, read), DiskCondition::Ok);
  EXPECT_TRUE(clock.sleeps.empty());
  ::close(other);
}

TEST_F(DiskTest, OpenConditionsOfTheFileSystem) {
  std::unique_ptr<DiskReader> reader;
  std::unique_ptr<DiskWriter> writer;
  DiskTarget read;
  DiskTarget target;
  EXPECT_EQ(gDisk.openForReading("transfer.set", reader, read), DiskCondition::NotFound);
  EXPECT_EQ(gDisk.openForReading("nodir/transfer.set", reader, read), DiskCondition::PathNotFound);
  EXPECT_EQ(gDisk.locateForWriting("nodir/transfer.set", target), DiskCondition::PathNotFound);
  WriteBytes("plain", "x");
  EXPECT_EQ(gDisk.openForReading("plain/transfer.set", reader, read), DiskCondition::PathNotFound);
  EXPECT_EQ(gDisk.locateForWriting("plain/transfer.set", target), DiskCondition::PathNotFound);
  ::mkdir("adir", 0755);
  EXPECT_EQ(gDisk.openForReading("adir", reader, read), DiskCondition::AccessDenied);
  ASSERT_EQ(gDisk.locateForWriting("adir", target), DiskCondition::Ok);
  EXPECT_EQ(gDisk.openForWriting(target, nullptr, writer), DiskCondition::AccessDenied);
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  EXPECT_EQ(gDisk.openForReading("pipe", reader, read), DiskCondition::AccessDenied) << "no wait for ever";
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"adir", "pipe", "plain"})) << "no file was created";
}

// Two names of one file give one full path, so the file rules can tell
// that a file is open already.
TEST_F(DiskTest, TwoNamesOfOneFileHaveOneFullPath) {
  ::mkdir("sub", 0755);
  WriteBytes("f", "x");
  std::vector<std::string> paths;
  for (const char* name : {"f", "./f", "sub/../f", "sub/./../f"}) {
    DiskTarget target;
    ASSERT_EQ(gDisk.locateForWriting(name, target), DiskCondition::Ok);
    paths.push_back(target.fullPath);
  }
  std::unique_ptr<DiskReader> reader;
  DiskTarget read;
  ASSERT_EQ(gDisk.openForReading("sub/../f", reader, read), DiskCondition::Ok);
  paths.push_back(read.fullPath);
  for (const std::string& path : paths) EXPECT_EQ(path, paths.front());
  EXPECT_EQ(paths.front().front(), '/');
}

// ---- the safe replacement ------------------------------------------------------

// Where the directory is writable the file is replaced: a new inode.
TEST_F(DiskTest, AWritableDirectoryGetsTheFileReplaced) {
  WriteBytes("f.txt", "old");
  struct stat before = {}, after = {};
  ASSERT_EQ(::stat("f.txt", &before), 0);
  EXPECT_EQ(Save("f.txt", "new"), DiskCondition::Ok);
  ASSERT_EQ(::stat("f.txt", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes("f.txt"), "new");
  EXPECT_EQ(Save("made.txt", "made"), DiskCondition::Ok);
  EXPECT_EQ(ReadBytes("made.txt"), "made");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"f.txt", "made.txt"}));
}

TEST_F(DiskTest, TheOldFileStaysUntilTheCommit) {
  WriteBytes("f.txt", "old");
  auto writer = StartSave("f.txt");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->write(std::string(1200, 'n')), DiskCondition::Ok);
  EXPECT_EQ(ReadBytes("f.txt"), "old");
  EXPECT_EQ(writer->commit(), DiskCondition::Ok);
  EXPECT_EQ(ReadBytes("f.txt"), std::string(1200, 'n'));
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"});
}

TEST_F(DiskTest, AGivenUpSaveLeavesTheOldFileAndNothingElse) {
  WriteBytes("f.txt", "old");
  auto discarded = StartSave("f.txt");
  ASSERT_NE(discarded, nullptr);
  discarded->write("new");
  discarded->discard();
  auto dropped = StartSave("f.txt");
  ASSERT_NE(dropped, nullptr);
  dropped->write("new");
  dropped.reset();
  auto fresh = StartSave("new.txt");
  fresh.reset();
  EXPECT_EQ(ReadBytes("f.txt"), "old");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"});
}

TEST_F(DiskTest, ModeAndOwnerAreKept) {
  mode_t old = ::umask(022);
  EXPECT_EQ(Save("new.txt", ""), DiskCondition::Ok);
  WriteBytes("kept.txt", "old");
  ::chmod("kept.txt", 0604);
  EXPECT_EQ(Save("kept.txt", "new"), DiskCondition::Ok);
  ::umask(old);
  struct stat info = {};
  ASSERT_EQ(::stat("new.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat("kept.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadBytes("kept.txt"), "new");
}

TEST_F(DiskTest, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  ::mkdir("real", 0755);
  WriteBytes("real/target.set", "old");
  ASSERT_EQ(::symlink("real/target.set", "transfer.set"), 0);
  ASSERT_EQ(::symlink("absent.set", "dangling.set"), 0);
  DiskTarget target;
  ASSERT_EQ(gDisk.locateForWriting("transfer.set", target), DiskCondition::Ok);
  EXPECT_EQ(target.fullPath, std::filesystem::canonical("real").string() + "/target.set");
  EXPECT_EQ(Save("transfer.set", "new"), DiskCondition::Ok);
  EXPECT_EQ(Save("dangling.set", "made"), DiskCondition::Ok);
  struct stat info = {};
  ASSERT_EQ(::lstat("transfer.set", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadBytes("real/target.set"), "new");
  EXPECT_EQ(dir_.names("real"), std::vector<std::string>{"target.set"});
  EXPECT_EQ(ReadBytes("absent.set"), "made");
  ASSERT_EQ(::symlink("loop.set", "loop.set"), 0);
  EXPECT_EQ(gDisk.locateForWriting("loop.set", target), DiskCondition::PathNotFound);
}

// A file with other names is rewritten in place, so that every name shows
// the new contents.
TEST_F(DiskTest, EveryHardLinkShowsTheNewContents) {
  WriteBytes("f.txt", "old");
  ::mkdir("sub", 0755);
  ASSERT_EQ(::link("f.txt", "sub/second"), 0);
  struct stat before = {}, after = {};
  ASSERT_EQ(::stat("f.txt", &before), 0);
  EXPECT_EQ(Save("f.txt", "new contents"), DiskCondition::Ok);
  ASSERT_EQ(::stat("f.txt", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadBytes("f.txt"), "new contents");
  EXPECT_EQ(ReadBytes("sub/second"), "new contents");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"f.txt", "sub"}));
}

// No write bit at all means read-only, for root too, whom the bits do not
// stop: neither replaced nor rewritten in place.
TEST_F(DiskTest, AFileWithoutWriteBitsIsNotSavedEvenByRoot) {
  for (const mode_t mode : {0444, 0400, 0}) {
    for (const bool secondLink : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (secondLink ? ", with a second link" : ""));
      WriteBytes("f.txt", "old");
      if (secondLink) {
        ASSERT_EQ(::link("f.txt", "second.txt"), 0);
      }
      ASSERT_EQ(::chmod("f.txt", mode), 0);
      EXPECT_EQ(Save("f.txt", "new"), DiskCondition::AccessDenied);
      ::chmod("f.txt", 0600);
      EXPECT_EQ(ReadBytes("f.txt"), "old");
      ::unlink("f.txt");
      ::unlink("second.txt");
      EXPECT_TRUE(dir_.names().empty());
    }
  }
}

// What a command prints, and its status.
std::string Output(const std::string& command, int& status) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return text;
  }
  char piece[256];
  while (std::size_t n = std::fread(piece, 1, sizeof piece, pipe)) text.append(piece, n);
  status = ::pclose(pipe);
  return text;
}

// The new file takes the old one's ACL and extended attributes, so that a
// save gives nobody access the old file did not; what it would get by
// itself (the directory's default ACL) it does not keep.
TEST_F(DiskTest, TheAclAndExtendedAttributesAreKept) {
  int status = 0;
  Output("command -v setfacl && command -v getfacl", status);
  if (status != 0) GTEST_SKIP() << "setfacl and getfacl are not installed (package acl)";
  WriteBytes("f.txt", "old");
  WriteBytes("plain.txt", "old");
  ::chmod("f.txt", 0600);
  ::chmod("plain.txt", 0640);
  Output("setfacl -m u:nobody:rw-,g::r-- f.txt 2>&1 && setfacl -d -m u:nobody:rwx . 2>&1", status);
  if (status != 0) GTEST_SKIP() << "this file system has no ACLs";
  const bool extended = ::setxattr("f.txt", "user.note", "kept", 4, 0) == 0;
  const std::string acl = Output("getfacl -cp f.txt", status);
  const std::string plainAcl = Output("getfacl -cp plain.txt", status);
  struct stat before = {}, after = {};
  ASSERT_EQ(::stat("f.txt", &before), 0);

  EXPECT_EQ(Save("f.txt", "new"), DiskCondition::Ok);
  EXPECT_EQ(Save("plain.txt", "new"), DiskCondition::Ok);
  ASSERT_EQ(::stat("f.txt", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced whole, with what protects it";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Output("getfacl -cp f.txt", status), acl);
  EXPECT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
  EXPECT_EQ(Output("getfacl -cp plain.txt", status), plainAcl) << "the default ACL was given to the file";
  if (extended) {
    char value[16] = {};
    EXPECT_EQ(::getxattr("f.txt", "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  EXPECT_EQ(ReadBytes("f.txt"), "new");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"f.txt", "plain.txt"}));
}

// Between the read and the save the name is swapped for a link to a file of
// the user's, or for a second name of one: the save is refused and writes
// nothing anywhere. A file that took the old one's place whole (as another
// copy of the program's save leaves it), or no file at all, is saved over.
TEST_F(DiskTest, ANameThatLeadsElsewhereSinceTheReadIsNotSaved) {
  struct Case {
    const char* what;
    std::function<void()> swap;
    DiskCondition result;
  };
  const Case cases[] = {
      {"a link to another file",
       [] {
         ::unlink("transfer.set");
         ASSERT_EQ(::symlink("mine.txt", "transfer.set"), 0);
       },
       DiskCondition::AccessDenied},
      {"a second name of another file",
       [] {
         ::unlink("transfer.set");
         ASSERT_EQ(::link("mine.txt", "transfer.set"), 0);
       },
       DiskCondition::AccessDenied},
      {"a link to the very file read, moved",
       [] {
         ASSERT_EQ(::rename("transfer.set", "moved.set"), 0);
         ASSERT_EQ(::symlink("moved.set", "transfer.set"), 0);
       },
       DiskCondition::AccessDenied},
      {"a new file in its place",
       [] {
         WriteBytes("other.set", "other");
         ASSERT_EQ(::rename("other.set", "transfer.set"), 0);
       },
       DiskCondition::Ok},
      {"no file any more", [] { ::unlink("transfer.set"); }, DiskCondition::Ok},
      {"nothing", [] {}, DiskCondition::Ok},
  };
  for (const bool whileOpen : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (whileOpen ? ", while the save is open" : ", before the save"));
      WriteBytes("mine.txt", "my own file");
      WriteBytes("transfer.set", "old");
      std::string bytes;
      DiskRoute read;
      ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
      DiskCondition result;
      if (whileOpen) {
        DiskTarget target;
        std::unique_ptr<DiskWriter> writer;
        ASSERT_EQ(gDisk.locateForWriting("transfer.set", target), DiskCondition::Ok);
        ASSERT_EQ(gDisk.openForWriting(target, &read, writer), DiskCondition::Ok);
        writer->write("new");
        c.swap();
        result = writer->commit();
      } else {
        c.swap();
        result = Save("transfer.set", "new", &read);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(ReadBytes("mine.txt"), "my own file");
      if (c.result == DiskCondition::Ok) {
        EXPECT_EQ(ReadBytes("transfer.set"), "new");
      }
      if (dir_.names().size() > 1) {
        std::vector<std::string> names = dir_.names();
        names.erase(std::remove(names.begin(), names.end(), "moved.set"), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "transfer.set"}))
            << "a temporary file was left";
      }
      ::unlink("transfer.set");
      ::unlink("moved.set");
      ::unlink("mine.txt");
    }
  }
}

// A symbolic link in a sticky directory that anyone may write is followed
// only when it belongs to the user or to the directory's owner, for reading
// and saving alike, as the kernel's rule for such directories has it (and
// whatever the system is set to); a link not followed leaves its target be.
TEST_F(DiskTest, ALinkInASharedDirectoryIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links and directories other owners";
  constexpr uid_t STRANGER = 12345;
  constexpr uid_t OWNER = 23456;
  struct Case {
    const char* what;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"a stranger's link in a shared directory", 01777, 0, STRANGER, false},
      {"a stranger's link in a shared directory of another owner", 01777, OWNER, STRANGER, false},
      {"the user's own link", 01777, OWNER, 0, true},
      {"the directory owner's link", 01777, OWNER, OWNER, true},
      {"a stranger's link in a directory that is not sticky", 0777, 0, STRANGER, true},
      {"a stranger's link where only the group may write", 01775, 0, STRANGER, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = "shared" + std::to_string(++n);
    const std::string target = "target" + std::to_string(n);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.directoryOwner, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.directoryMode), 0);
    WriteBytes(target, "mine");
    const std::string link = shared + "/transfer.set";
    ASSERT_EQ(::symlink(("../" + target).c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

    std::string bytes;
    EXPECT_EQ(Load(link, bytes), c.followed ? DiskCondition::Ok : DiskCondition::AccessDenied);
    EXPECT_EQ(Save(link, "new"), c.followed ? DiskCondition::Ok : DiskCondition::AccessDenied);
    EXPECT_EQ(ReadBytes(target), c.followed ? "new" : "mine");
    EXPECT_EQ(dir_.names(shared), std::vector<std::string>{"transfer.set"});
  }
}

// ---- faults made real ------------------------------------------------------------

using testing::AsOrdinaryUser;

TEST_F(DiskTest, AccessRefused) {
  // Each check adds its bit to the result, so a failure names the check.
  int failed = AsOrdinaryUser({dir_.path()}, [] {
    int result = 0;
    std::string bytes;
    WriteBytes("locked.txt", "old");
    ::chmod("locked.txt", 0444);
    if (Save("locked.txt", "new") != DiskCondition::AccessDenied) result |= 1;
    ::chmod("locked.txt", 0);
    if (Load("locked.txt", bytes) != DiskCondition::AccessDenied) result |= 2;
    ::mkdir("ro", 0755);
    WriteBytes("ro/locked.txt", "old");
    ::chmod("ro/locked.txt", 0444);
    ::chmod("ro", 0555);
    if (Save("ro/locked.txt", "new") != DiskCondition::AccessDenied) result |= 4;
    if (ReadBytes("ro/locked.txt") != "old") result |= 8;
    // A new file needs a new entry in the directory.
    if (Save("ro/new.txt", "new") != DiskCondition::AccessDenied) result |= 16;
    return result;
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0);
}

// A directory that takes no new entry (here: one the user may not write)
// with a file the user may write: the file itself is rewritten, shorter or
// longer than before, keeping its inode and mode, and the old contents stay
// until the commit.
TEST_F(DiskTest, AWritableFileInAReadOnlyDirectoryIsRewrittenInPlace) {
  int failed = AsOrdinaryUser({dir_.path()}, [] {
    int result = 0;
    ::mkdir("ro", 0755);
    WriteBytes("ro/f.txt", std::string(700, 'o'));
    ::chmod("ro/f.txt", 0640);
    struct stat before = {};
    ::stat("ro/f.txt", &before);
    ::chmod("ro", 0555);
    for (const std::string& text : {std::string("short"), std::string(1500, 'L'), std::string()}) {
      const std::string old = ReadBytes("ro/f.txt");
      DiskTarget target;
      std::unique_ptr<DiskWriter> writer;
      if (gDisk.locateForWriting("ro/f.txt", target) != DiskCondition::Ok ||
          gDisk.openForWriting(target, nullptr, writer) != DiskCondition::Ok ||
          writer->write(text) != DiskCondition::Ok)
        return result | 1;
      if (ReadBytes("ro/f.txt") != old) result |= 32;  // written, but not yet over the file
      if (writer->commit() != DiskCondition::Ok) result |= 1;
      if (ReadBytes("ro/f.txt") != text) result |= 2;
    }
    struct stat after = {};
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

// In a sticky directory a file of another user may not be renamed over, but
// it may be written where its bits allow: it is rewritten in place, its
// inode and owner kept.
TEST_F(DiskTest, AnotherUsersFileInAStickyDirectoryIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  ASSERT_EQ(::mkdir("sticky", 0700), 0);
  ASSERT_EQ(::chmod("sticky", 01777), 0);
  WriteBytes("sticky/transfer.set", "old settings");
  ASSERT_EQ(::chmod("sticky/transfer.set", 0666), 0);
  struct stat before = {}, after = {};
  ASSERT_EQ(::stat("sticky/transfer.set", &before), 0);
  const int failed = AsOrdinaryUser(
      {dir_.path()}, [] { return Save("sticky/transfer.set", "new") == DiskCondition::Ok ? 0 : 1; });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(::stat("sticky/transfer.set", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(ReadBytes("sticky/transfer.set"), "new");
  EXPECT_EQ(dir_.names("sticky"), std::vector<std::string>{"transfer.set"});
}

// Runs body in a child whose files may grow to 100 bytes at most, as on a
// full disk; returns the child's exit status.
int InChildWithFullDisk(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(DiskTest, AFailedWriteLeavesTheOldFileWhole) {
  WriteBytes("f.txt", "old settings");
  int status = InChildWithFullDisk([] {
    int result = 0;
    if (Save("f.txt", std::string(300, 'a')) != DiskCondition::DiskFull) result |= 1;
    if (Save("new.txt", std::string(2000, 'b')) != DiskCondition::DiskFull) result |= 2;
    return result;
  });
  if (status == 100) GTEST_SKIP() << "cannot limit the file size here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes("f.txt"), "old settings");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"f.txt"}) << "the temporary file is removed";
}

// Rewritten in place, a longer file meets the size limit at its new end
// first: the old contents are left as they were.
TEST_F(DiskTest, AFailedRewriteInPlaceLeavesTheOldFileWhole) {
  ::mkdir("ro", 0755);
  WriteBytes("ro/f.txt", "old settings");
  ::chmod("ro/f.txt", 0666);
  const int failed = AsOrdinaryUser({dir_.path()}, [] {
    ::chmod("ro", 0555);
    return InChildWithFullDisk(
        [] { return Save("ro/f.txt", std::string(300, 'a')) == DiskCondition::DiskFull ? 0 : 1; });
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  if (failed == 100) GTEST_SKIP() << "cannot limit the file size here";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadBytes("ro/f.txt"), "old settings");
}

// A size limit below the old file's size stops a rewrite in place part way,
// whether the new contents are shorter or longer: every old byte is put back
// before the failure is told. A second hard link makes the save one in place.
TEST_F(DiskTest, AFailedRewriteInPlacePutsBackEveryOldByte) {
  std::string old;
  for (int i = 0; i < 300; ++i) old += static_cast<char>('A' + i % 26);
  struct Case {
    const char* what;
    std::size_t size;
    DiskCondition result;
  };
  const Case cases[] = {{"shorter, but past the limit", 200, DiskCondition::DiskFull},
                        {"longer", 400, DiskCondition::DiskFull},
                        {"shorter and within the limit", 60, DiskCondition::Ok}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("f.txt", old);
    ::unlink("second.txt");
    ASSERT_EQ(::link("f.txt", "second.txt"), 0);
    const std::string bytes(c.size, 'n');
    const int status = InChildWithFullDisk([&] { return Save("f.txt", bytes) == c.result ? 0 : 1; });
    if (status == 100) GTEST_SKIP() << "cannot limit the file size here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes("f.txt"), c.result == DiskCondition::Ok ? bytes : old);
    EXPECT_EQ(ReadBytes("second.txt"), ReadBytes("f.txt"));
  }
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"f.txt", "second.txt"}));
}

// A file system with no free inode takes no temporary file either: the file
// is rewritten in place, and only a new file is refused as a full disk. Made
// real with a tmpfs of two inodes (its root and the file) in a mount
// namespace of the child's own, where that is allowed.
TEST_F(DiskTest, NoFreeInodeRewritesTheFileInPlace) {
  ::mkdir("full", 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "full", "tmpfs", 0, "nr_inodes=2,size=64k") != 0)
      ::_exit(100);
    WriteBytes("full/transfer.set", "old settings");
    struct stat before = {}, after = {};
    ::stat("full/transfer.set", &before);
    int result = 0;
    if (::open("full/another", O_WRONLY | O_CREAT, 0644) >= 0 || errno != ENOSPC) result |= 1;
    if (Save("full/transfer.set", "new") != DiskCondition::Ok) result |= 2;
    if (ReadBytes("full/transfer.set") != "new") result |= 4;
    ::stat("full/transfer.set", &after);
    if (after.st_ino != before.st_ino) result |= 8;
    if (Save("full/new.set", "new") != DiskCondition::DiskFull) result |= 16;
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- temporary files ------------------------------------------------------------

TEST(TempFileNames, TheFormOfASavesTemporaryFile) {
  EXPECT_TRUE(IsTempFileName(".transfer.set.4242.abcdefABCDEF", "transfer.set"));
  EXPECT_TRUE(IsTempFileName(".transfer.set.1.000000000000", "transfer.set"));
  for (const char* name :
       {".transfer.set.bak", ".transfer.set.1.short", ".transfer.set..abcdefABCDEF",
        ".transfer.set.x1.abcdefABCDEF", ".transfer.set.1.abcdefABCDE!", ".transfer.set.1.abcdefABCDEFG",
        ".other.set.1.abcdefABCDEF", "transfer.set.1.abcdefABCDEF"}) {
    EXPECT_FALSE(IsTempFileName(name, "transfer.set")) << name;
  }
}

// What killed saves leave is removed by the next save: a temporary file
// whose lock nobody holds. One that another save holds locked is its own,
// and stays; names of other forms are not the program's and stay too.
TEST_F(DiskTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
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

  EXPECT_EQ(Save("transfer.set", "new"), DiskCondition::Ok);
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.push_back(busy);
  expected.push_back("transfer.set");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.names(), expected);

  ::close(held);  // its saver has gone: the next save removes it
  EXPECT_EQ(Save("transfer.set", ""), DiskCondition::Ok);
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
        failures += Save(path, contents) != DiskCondition::Ok;
        std::string now;
        failures += Load(path, now) != DiskCondition::Ok;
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
TEST_F(DiskTest, ConcurrentSavesAllSucceedAndLeaveOneWholeFile) {
  EXPECT_EQ(SaveConcurrently("transfer.set"), 0) << "a save failed or saw a broken file";
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"transfer.set"});
}

// Rewritten in place, one save waits for the other, and a read for both.
TEST_F(DiskTest, ConcurrentSavesInPlaceAllSucceedAndLeaveOneWholeFile) {
  ::mkdir("ro", 0755);
  WriteBytes("ro/transfer.set", "");
  ::chmod("ro/transfer.set", 0666);
  const int failed = AsOrdinaryUser({dir_.path()}, [] {
    ::chmod("ro", 0555);
    return SaveConcurrently("ro/transfer.set");
  });
  if (failed < 0) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(failed, 0) << "a save failed or saw a broken file";
}

}  // namespace
}  // namespace rs
