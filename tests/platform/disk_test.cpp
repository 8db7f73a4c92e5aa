// The real disk layer in a scratch directory: the errno table, names in
// another case, reading under a lock, and the three forms of a save (the
// atomic replacement, the rewrite in place, the refusal) with the clean-up
// of what killed saves leave. Faults are made real where the machine allows
// it (a size limit, an ordinary user, a tiny file system) and skipped where
// it does not.
#include "platform/disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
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
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "runtime/scratch_directory.h"
#include "support/other_user.h"

// The moment just before a replacing save's rename: the disk syncs its
// temporary file last before it looks at the name one more time. A test arms
// this to change the folder at that moment; the real fsync follows.
namespace {
std::function<void()> gAtNextSync;
}  // namespace

extern "C" int fsync(int fd) {
  if (gAtNextSync) {
    const std::function<void()> change = std::move(gAtNextSync);
    gAtNextSync = nullptr;
    change();
  }
  using Sync = int (*)(int);
  static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

// The moment of a replacing save's exchange: a test arms gAtNextExchange to
// change the folder just before the kernel swaps the two names, or sets
// gNoExchange to stand for a system or file system without the exchange.
namespace {
std::function<void()> gAtNextExchange;
bool gNoExchange = false;
}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  if ((flags & RENAME_EXCHANGE) != 0) {
    if (gNoExchange) {
      errno = EINVAL;
      return -1;
    }
    if (gAtNextExchange) {
      const std::function<void()> change = std::move(gAtNextExchange);
      gAtNextExchange = nullptr;
      change();
    }
  }
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
  return real(fromDir, from, toDir, to, flags);
}

// A stand-in for a file system that gives a freed inode number to the next
// new file at once, as ext4 most often does: once the file whose number is
// `freed` has no name (the test removed it) and no descriptor of this
// process open on it, the file numbered `heir` is told with its number by
// the status calls the disk makes. The tests' own lstat() sees the truth.
namespace {
struct NumberReuse {
  bool armed = false;
  dev_t device = 0;
  ino_t freed = 0;
  ino_t heir = 0;
};
NumberReuse gReuse;

template <typename Status>
int (*RealStatus(const char* name))(int, Status*) {
  return reinterpret_cast<int (*)(int, Status*)>(::dlsym(RTLD_NEXT, name));
}

bool FreedNumberStillOpen() {
  static const auto realFstat = RealStatus<struct stat64>("fstat64");
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return true;
  bool open = false;
  while (dirent* item = ::readdir(fds)) {
    struct stat64 info = {};
    if (item->d_name[0] != '.' && realFstat(std::atoi(item->d_name), &info) == 0 &&
        info.st_dev == gReuse.device && info.st_ino == gReuse.freed)
      open = true;
  }
  ::closedir(fds);
  return open;
}

void TellReused(struct stat64& info) {
  if (gReuse.armed && info.st_dev == gReuse.device && info.st_ino == gReuse.heir && !FreedNumberStillOpen())
    info.st_ino = gReuse.freed;
}
}  // namespace

extern "C" int fstat64(int fd, struct stat64* info) noexcept {
  static const auto real = RealStatus<struct stat64>("fstat64");
  const int result = real(fd, info);
  if (result == 0) TellReused(*info);
  return result;
}

extern "C" int fstatat64(int dir, const char* path, struct stat64* info, int flags) noexcept {
  using Status = int (*)(int, const char*, struct stat64*, int);
  static const auto real = reinterpret_cast<Status>(::dlsym(RTLD_NEXT, "fstatat64"));
  const int result = real(dir, path, info, flags);
  if (result == 0) TellReused(*info);
  return result;
}

namespace rs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

PosixDisk gDisk;

// A whole save as the file rules make it: open, write, commit; read is the
// place the name led to when the file was read, and a name never read is
// located first.
DiskCondition Save(const std::string& path, std::string_view bytes, const DiskTarget* read = nullptr) {
  DiskTarget target;
  if (read != nullptr) {
    target = *read;
  } else if (DiskCondition c = gDisk.locateForWriting(path, target); c != DiskCondition::Ok) {
    return c;
  }
  std::unique_ptr<DiskWriter> writer;
  if (DiskCondition c = gDisk.openForWriting(target, writer); c != DiskCondition::Ok) return c;
  if (DiskCondition c = writer->write(bytes); c != DiskCondition::Ok) {
    writer->discard();
    return c;
  }
  return writer->commit();
}

// A whole read, in pieces of a file buffer; place tells where the name led.
DiskCondition Load(const std::string& path, std::string& bytes, DiskTarget* place = nullptr) {
  std::unique_ptr<DiskReader> reader;
  DiskTarget target;
  bytes.clear();
  if (DiskCondition c = gDisk.openForReading(path, reader, target); c != DiskCondition::Ok) return c;
  if (place != nullptr) *place = target;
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
  EXPECT_EQ(gDisk.openForWriting(target, writer), DiskCondition::Ok);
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
      {EISDIR, DiskCondition::NotThatKind},
      {ENOTTY, DiskCondition::NotThatKind},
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

// A name with no file in its own case leads to one in another, for a read
// and a save alike; the save goes back to the one read while it is there.
TEST_F(DiskTest, ANameLeadsToItsFileInAnotherCase) {
  const auto baseFound = [](const std::string& name) {
    DiskTarget target;
    return gDisk.locateForWriting(name, target) == DiskCondition::Ok ? target.route.base : "<error>";
  };
  EXPECT_EQ(baseFound("transfer.set"), "transfer.set");  // nothing there: as given
  WriteBytes("Transfer.Set", "b");
  WriteBytes("TRANSFER.SET", "a");
  EXPECT_EQ(baseFound("transfer.set"), "TRANSFER.SET");  // of several, the first in byte order
  ::mkdir("sub", 0755);
  WriteBytes("sub/Transfer.Set", "c");
  EXPECT_EQ(baseFound("sub/transfer.set"), "Transfer.Set");
  EXPECT_EQ(baseFound("nodir/transfer.set"), "<error>");

  std::string bytes;
  DiskTarget read;
  ASSERT_EQ(Load("sub/transfer.set", bytes, &read), DiskCondition::Ok);
  EXPECT_EQ(bytes, "c");
  EXPECT_EQ(read.shown, "sub/Transfer.Set");
  // One that sorts first, come since the read, does not take the save.
  WriteBytes("sub/TRANSFER.SET", "later");
  EXPECT_EQ(Save("sub/transfer.set", "new", &read), DiskCondition::Ok);
  EXPECT_EQ(ReadBytes("sub/Transfer.Set"), "new");
  EXPECT_EQ(ReadBytes("sub/TRANSFER.SET"), "later");

  // The name in its own case, come since the read, is another file: the
  // save goes to the file read, in a walk of the name as well.
  for (const bool heldOpen : {true, false}) {
    SCOPED_TRACE(heldOpen ? "the file read held open" : "the name walked again");
    WriteBytes("TRANSFER.SET", "a");
    ::unlink("transfer.set");
    ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
    EXPECT_EQ(bytes, "a");
    if (!heldOpen) read.held.reset();
    WriteBytes("transfer.set", "exact");
    EXPECT_EQ(baseFound("transfer.set"), "transfer.set");  // the exact case wins
    EXPECT_EQ(Save("transfer.set", "new", &read), DiskCondition::Ok);
    EXPECT_EQ(ReadBytes("transfer.set"), "exact");
    EXPECT_EQ(ReadBytes("TRANSFER.SET"), "new");
  }
  // The file read gone, the save makes it anew under the name it had, and
  // leaves a file in yet another case alone.
  ::unlink("transfer.set");
  ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
  ::unlink("TRANSFER.SET");
  EXPECT_EQ(Save("transfer.set", "made", &read), DiskCondition::Ok);
  EXPECT_EQ(ReadBytes("TRANSFER.SET"), "made");
  EXPECT_EQ(ReadBytes("Transfer.Set"), "b");
}

TEST_F(DiskTest, ReadsAPlainFileUntilItsEnd) {
  const std::string bytes = std::string(700, 'x') + "\r\nend";
  WriteBytes("in.txt", bytes);
  std::unique_ptr<DiskReader> reader;
  DiskTarget target;
  ASSERT_EQ(gDisk.openForReading("in.txt", reader, target), DiskCondition::Ok);
  EXPECT_EQ(target.shown, "in.txt");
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
// Five seconds, looked at again every 10 ms, in literal milliseconds.
TEST_F(DiskTest, AFileLockedByAnotherIsWaitedForThenInUse) {
  constexpr int WAIT_MS = 5000;
  constexpr int RETRY_MS = 10;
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
  EXPECT_GE(clock.now - start, WAIT_MS);
  EXPECT_LE(clock.now - start, WAIT_MS + RETRY_MS);
  EXPECT_FALSE(clock.sleeps.empty());
  EXPECT_TRUE(std::all_of(clock.sleeps.begin(), clock.sleeps.end(), [](int ms) { return ms == RETRY_MS; }));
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
  EXPECT_EQ(gDisk.openForWriting(target, writer), DiskCondition::AccessDenied);
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  EXPECT_EQ(gDisk.openForReading("pipe", reader, read), DiskCondition::AccessDenied) << "no wait for ever";
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"adir", "pipe", "plain"})) << "no file was created";
}

// Two names of one file lead to one place, so the file rules can tell
// that a file is open already; another file's name does not.
TEST_F(DiskTest, TwoNamesOfOneFileLeadToOnePlace) {
  ::mkdir("sub", 0755);
  WriteBytes("f", "x");
  WriteBytes("sub/f", "another");
  ASSERT_EQ(::symlink("f", "link"), 0);
  std::vector<DiskRoute> routes;
  for (const char* name : {"f", "./f", "sub/../f", "sub/./../f", "link", "F"}) {
    DiskTarget target;
    ASSERT_EQ(gDisk.locateForWriting(name, target), DiskCondition::Ok) << name;
    routes.push_back(target.route);
  }
  std::unique_ptr<DiskReader> reader;
  DiskTarget read;
  ASSERT_EQ(gDisk.openForReading("sub/../f", reader, read), DiskCondition::Ok);
  routes.push_back(read.route);
  for (const DiskRoute& route : routes) EXPECT_TRUE(SamePlace(route, routes.front()));
  WriteBytes("g", "another");
  for (const char* name : {"sub/f", "g"}) {
    DiskTarget other;
    ASSERT_EQ(gDisk.locateForWriting(name, other), DiskCondition::Ok);
    EXPECT_FALSE(SamePlace(other.route, routes.front())) << name;
  }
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
  EXPECT_EQ(target.shown, "real/target.set");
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
      DiskTarget read;
      ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
      DiskCondition result;
      if (whileOpen) {
        std::unique_ptr<DiskWriter> writer;
        ASSERT_EQ(gDisk.openForWriting(read, writer), DiskCondition::Ok);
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
          gDisk.openForWriting(target, writer) != DiskCondition::Ok ||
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

// ---- the shapes a save meets --------------------------------------------------

// Every shape a load and a save can meet in a folder others may write: the
// name a plain file or a link (the user's own, the folder owner's or a
// stranger's), the folder sticky and world-writable or only world-writable,
// and at the save the file that was read, a copy of the user's own that
// another copy of the program saved in its place, or a stranger's file put
// there after the user's was moved away. The user is root and then an
// ordinary one, for whom the sticky folder also refuses the rename over
// another user's file. The outcome is checked against a model of the rules
// written here from their wording, not from the code.
enum class LinkOwner { None, User, FolderOwner, Stranger };
enum class AtSave { TheFileRead, TheUsersCopy, AStrangersFile };

struct Shape {
  LinkOwner link;
  bool sticky;
  AtSave atSave;
  bool asRoot;
};

std::string Describe(const Shape& s) {
  static const char* const LINKS[] = {"a plain file", "the user's link", "the folder owner's link",
                                      "a stranger's link"};
  static const char* const AT_SAVE[] = {"the file read", "the user's copy", "a stranger's file"};
  return std::string(LINKS[static_cast<int>(s.link)]) + (s.sticky ? " in a sticky" : " in a plain") +
         " world-writable folder, at the save " + AT_SAVE[static_cast<int>(s.atSave)] +
         (s.asRoot ? ", as root" : ", as an ordinary user");
}

struct Outcome {
  DiskCondition load;
  DiskCondition save;
  bool written;  // the user's new settings are where the name leads
};

// The rules, from their wording: a link in a sticky world-writable folder is
// followed only when it is the user's or the folder owner's; a file found at
// the save that is not the one read is written only where it can be the
// user's own copy (same owner, one name, no wider mode).
Outcome Model(const Shape& s) {
  const bool followed = s.link == LinkOwner::None || !s.sticky || s.link != LinkOwner::Stranger;
  if (!followed) return {DiskCondition::AccessDenied, DiskCondition::AccessDenied, false};
  if (s.atSave == AtSave::AStrangersFile) return {DiskCondition::Ok, DiskCondition::AccessDenied, false};
  return {DiskCondition::Ok, DiskCondition::Ok, true};
}

std::vector<Shape> AllShapes() {
  std::vector<Shape> shapes;
  for (const bool asRoot : {true, false}) {
    for (const LinkOwner link :
         {LinkOwner::None, LinkOwner::User, LinkOwner::FolderOwner, LinkOwner::Stranger}) {
      for (const bool sticky : {true, false}) {
        for (const AtSave atSave : {AtSave::TheFileRead, AtSave::TheUsersCopy, AtSave::AStrangersFile})
          shapes.push_back({link, sticky, atSave, asRoot});
      }
    }
  }
  return shapes;
}

// A child that does the change at the save's moment, as root, when told to
// by a byte on go; it answers on done.
class Changer {
 public:
  explicit Changer(const std::function<void()>& change) {
    if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      char byte = 0;
      if (::read(go_[0], &byte, 1) == 1) {
        change();
        (void)!::write(done_[1], &byte, 1);
      }
      ::_exit(0);
    }
  }
  Changer(const Changer&) = delete;
  Changer& operator=(const Changer&) = delete;
  ~Changer() {
    for (int fd : {go_[0], go_[1], done_[0], done_[1]}) ::close(fd);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  // In the process that saves: has the change made and waits for it.
  bool change() const {
    char byte = 1;
    return ::write(go_[1], &byte, 1) == 1 && ::read(done_[0], &byte, 1) == 1;
  }

 private:
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(DiskTest, EveryShapeOfASaveMatchesTheRules) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files, links and folders other owners";
  constexpr uid_t OWNER = 23456;     // the shared folder's
  constexpr uid_t STRANGER = 12345;  // another user
  constexpr uid_t NOBODY = 65534;
  int n = 0;
  for (const Shape& s : AllShapes()) {
    SCOPED_TRACE(Describe(s));
    const uid_t user = s.asRoot ? 0 : NOBODY;
    const std::string shared = dir_.path() + "/shared" + std::to_string(++n);
    const std::string mine = dir_.path() + "/mine" + std::to_string(n);
    const std::string name = shared + "/transfer.set";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), OWNER, OWNER), 0);
    ASSERT_EQ(::chmod(shared.c_str(), s.sticky ? 01777 : 0777), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chown(mine.c_str(), user, user), 0);
    // The file the name leads to: in the shared folder, or the user's own
    // folder at the end of a link.
    const std::string file = s.link == LinkOwner::None ? name : mine + "/transfer.set";
    WriteBytes(file, "old");
    ASSERT_EQ(::chown(file.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (s.link != LinkOwner::None) {
      const uid_t owner = s.link == LinkOwner::User          ? user
                          : s.link == LinkOwner::FolderOwner ? OWNER
                                                             : STRANGER;
      ASSERT_EQ(::symlink(file.c_str(), name.c_str()), 0);
      ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0);
    }
    const auto put = [](const std::string& path, const char* bytes, uid_t owner, mode_t mode) {
      const std::string made = path + ".made";
      WriteBytes(made, bytes);
      if (::chown(made.c_str(), owner, owner) != 0 || ::chmod(made.c_str(), mode) != 0 ||
          ::rename(made.c_str(), path.c_str()) != 0)
        ::_exit(1);
    };
    const Changer changer([&] {
      switch (s.atSave) {
        case AtSave::TheFileRead: break;
        case AtSave::TheUsersCopy: put(file, "copy", user, 0600); break;
        case AtSave::AStrangersFile:
          if (::rename(file.c_str(), (file + ".moved").c_str()) != 0) ::_exit(1);
          put(file, "theirs", STRANGER, 0666);
          break;
      }
    });
    // Load, the change, save: the two conditions in one exit status.
    const auto loadAndSave = [&] {
      std::string bytes;
      DiskTarget read;
      const DiskCondition load = Load(name, bytes, &read);
      if (!changer.change()) return 254;
      const DiskCondition save = Save(name, "new", load == DiskCondition::Ok ? &read : nullptr);
      return static_cast<int>(load) * 16 + static_cast<int>(save);
    };
    const int both = s.asRoot ? loadAndSave() : AsOrdinaryUser({dir_.path()}, loadAndSave);
    ASSERT_GE(both, 0) << "cannot run as an ordinary user here";
    ASSERT_NE(both, 254) << "the change was not made";
    const Outcome expected = Model(s);
    EXPECT_EQ(static_cast<DiskCondition>(both / 16), expected.load);
    EXPECT_EQ(static_cast<DiskCondition>(both % 16), expected.save);

    const char* const before = s.atSave == AtSave::TheUsersCopy ? "copy" : "old";
    switch (s.atSave) {
      case AtSave::AStrangersFile:
        EXPECT_EQ(ReadBytes(file), "theirs") << "the stranger's file was written";
        EXPECT_EQ(ReadBytes(file + ".moved"), "old");
        break;
      default: EXPECT_EQ(ReadBytes(file), expected.written ? "new" : before); break;
    }
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, s.atSave == AtSave::AStrangersFile ? STRANGER : user);
    EXPECT_EQ(info.st_mode & 07777, s.atSave == AtSave::AStrangersFile ? 0666u : 0600u);
    // Nothing left beside it: no temporary file, no other file written.
    std::vector<std::string> names{"transfer.set"};
    if (s.atSave == AtSave::AStrangersFile) names.push_back("transfer.set.moved");
    EXPECT_EQ(dir_.names(s.link == LinkOwner::None ? shared : mine), names);
    if (s.link != LinkOwner::None) {
      EXPECT_EQ(dir_.names(shared), std::vector<std::string>{"transfer.set"});
      EXPECT_TRUE(std::filesystem::is_symlink(name)) << "the link was replaced";
    }
  }
}

// A file put in the place of the one read, at each moment of a save: before
// it is opened, while it is written, and just before the new file is renamed
// into place. Only the user's own copy with no wider mode is saved over;
// anything else is refused and left as it was.
TEST_F(DiskTest, AFileInThePlaceOfTheOneReadAtEveryMomentOfTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t STRANGER = 12345;
  enum class Moment { BeforeTheOpen, WhileWritten, BeforeTheRename };
  struct Change {
    const char* what;
    std::function<void()> make;
    bool saved;
  };
  const auto putInPlace = [](const char* bytes, uid_t owner, mode_t mode) {
    WriteBytes("made.set", bytes);
    ASSERT_EQ(::chown("made.set", owner, owner), 0);
    ASSERT_EQ(::chmod("made.set", mode), 0);
    ASSERT_EQ(::rename("transfer.set", "moved.set"), 0);
    ASSERT_EQ(::rename("made.set", "transfer.set"), 0);
  };
  const Change changes[] = {
      {"nothing", [] {}, true},
      {"the user's copy", [&] { putInPlace("copy", 0, 0600); }, true},
      {"the user's copy, anyone may read it", [&] { putInPlace("copy", 0, 0644); }, false},
      {"a stranger's file", [&] { putInPlace("theirs", STRANGER, 0600); }, false},
      {"a link to the user's other file",
       [] {
         ASSERT_EQ(::rename("transfer.set", "moved.set"), 0);
         ASSERT_EQ(::symlink("mine.txt", "transfer.set"), 0);
       },
       false},
  };
  for (const Moment moment : {Moment::BeforeTheOpen, Moment::WhileWritten, Moment::BeforeTheRename}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + " " +
                   (moment == Moment::BeforeTheOpen  ? "before the open"
                    : moment == Moment::WhileWritten ? "while written"
                                                     : "before the rename"));
      WriteBytes("mine.txt", "my own file");
      WriteBytes("transfer.set", "old");
      ASSERT_EQ(::chmod("transfer.set", 0600), 0);
      std::string bytes;
      DiskTarget read;
      ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
      struct stat changed = {};
      const auto change = [&] {
        c.make();
        ::lstat("transfer.set", &changed);
      };
      if (moment == Moment::BeforeTheOpen) change();
      std::unique_ptr<DiskWriter> writer;
      DiskCondition result = gDisk.openForWriting(read, writer);
      if (result == DiskCondition::Ok) {
        EXPECT_EQ(writer->write("new"), DiskCondition::Ok);
        if (moment == Moment::WhileWritten) change();
        if (moment == Moment::BeforeTheRename) gAtNextSync = change;
        result = writer->commit();
      }
      gAtNextSync = nullptr;
      EXPECT_EQ(result, c.saved ? DiskCondition::Ok : DiskCondition::AccessDenied);
      EXPECT_EQ(ReadBytes("mine.txt"), "my own file");
      struct stat now = {};
      ASSERT_EQ(::lstat("transfer.set", &now), 0);
      if (c.saved) {
        EXPECT_EQ(ReadBytes("transfer.set"), "new");
      } else {
        EXPECT_EQ(now.st_ino, changed.st_ino) << "what took the file's place was replaced";
        if (S_ISREG(now.st_mode)) {
          EXPECT_NE(ReadBytes("transfer.set"), "new");
        }
        EXPECT_EQ(ReadBytes("moved.set"), "old");
      }
      std::vector<std::string> names = dir_.names();
      names.erase(std::remove(names.begin(), names.end(), "moved.set"), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "transfer.set"})) << "a temporary file was left";
      for (const char* name : {"transfer.set", "moved.set", "mine.txt"}) ::unlink(name);
    }
  }
}

// What can be at the name at each moment of a save: before it is opened,
// while it is written, and at the very moment of the exchange (held there
// by the hook above). The file read is held open from the load, so a new
// file is never taken for it, even where the file system gives it the
// removed one's number (the stand-in above makes that certain). Each case
// is checked against a model of the rule written from its wording: the
// save goes where the name holds the file read, or a file that can only be
// another copy's save of it (a plain file of the user's with one name and
// no wider mode); anything else is refused with every entry left as the
// change left it, and nothing written anywhere.
TEST_F(DiskTest, WhatCanBeAtTheNameAtEachMomentOfTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t STRANGER = 12345;
  enum class Moment { BeforeTheOpen, WhileWritten, AtTheExchange };
  // What the change leaves at the name, as the rule sees it.
  struct Facts {
    bool theFileRead;
    bool plainFile;
    bool theUsers;
    bool widerMode;
  };
  struct Change {
    const char* what;
    Facts facts;
    std::function<void()> make;
  };
  // The file read goes away, moved aside or removed, and something comes in
  // its place.
  const auto moveAside = [] { ASSERT_EQ(::rename("transfer.set", "moved.set"), 0); };
  const auto putFile = [](const char* bytes, uid_t owner, mode_t mode) {
    WriteBytes("made.set", bytes);
    ASSERT_EQ(::chown("made.set", owner, owner), 0);
    ASSERT_EQ(::chmod("made.set", mode), 0);
    ASSERT_EQ(::rename("made.set", "transfer.set"), 0);
  };
  // Removed, and the new file made at once takes its number (where the
  // file system may give it).
  const auto removeForAHeir = [&](const char* bytes, uid_t owner, mode_t mode) {
    struct stat gone = {};
    ASSERT_EQ(::lstat("transfer.set", &gone), 0);
    ASSERT_EQ(::unlink("transfer.set"), 0);
    putFile(bytes, owner, mode);
    struct stat heir = {};
    ASSERT_EQ(::lstat("transfer.set", &heir), 0);
    gReuse = {true, gone.st_dev, gone.st_ino, heir.st_ino};
  };
  const Change changes[] = {
      {"nothing: the file read", {true, true, true, false}, [] {}},
      {"the user's copy",
       {false, true, true, false},
       [&] {
         moveAside();
         putFile("copy", 0, 0600);
       }},
      {"the user's copy, more widely readable",
       {false, true, true, true},
       [&] {
         moveAside();
         putFile("copy", 0, 0644);
       }},
      {"a stranger's file",
       {false, true, false, false},
       [&] {
         moveAside();
         putFile("theirs", STRANGER, 0600);
       }},
      {"a stranger's new file with the number of the file read",
       {false, true, false, true},
       [&] { removeForAHeir("theirs", STRANGER, 0666); }},
      {"the user's new file, more widely readable, with the number of the file read",
       {false, true, true, true},
       [&] { removeForAHeir("copy", 0, 0666); }},
      {"a link to the user's other file",
       {false, false, true, false},
       [&] {
         moveAside();
         ASSERT_EQ(::symlink("mine.txt", "transfer.set"), 0);
       }},
      {"a FIFO",
       {false, false, true, false},
       [&] {
         moveAside();
         ASSERT_EQ(::mkfifo("transfer.set", 0600), 0);
       }},
      {"a directory",
       {false, false, true, false},
       [&] {
         moveAside();
         ASSERT_EQ(::mkdir("transfer.set", 0700), 0);
       }},
  };
  const auto model = [](const Facts& f) {
    return f.theFileRead || (f.plainFile && f.theUsers && !f.widerMode);
  };
  for (const Moment moment : {Moment::BeforeTheOpen, Moment::WhileWritten, Moment::AtTheExchange}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (moment == Moment::BeforeTheOpen  ? ", before the open"
                                          : moment == Moment::WhileWritten ? ", while written"
                                                                           : ", at the exchange"));
      WriteBytes("mine.txt", "my own file");
      WriteBytes("transfer.set", "old");
      ASSERT_EQ(::chmod("transfer.set", 0600), 0);
      std::string bytes;
      DiskTarget read;
      ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
      struct stat changed = {};
      const auto change = [&] {
        c.make();
        ASSERT_EQ(::lstat("transfer.set", &changed), 0);
      };
      if (moment == Moment::BeforeTheOpen) change();
      std::unique_ptr<DiskWriter> writer;
      DiskCondition result = gDisk.openForWriting(read, writer);
      if (result == DiskCondition::Ok) {
        EXPECT_EQ(writer->write("new"), DiskCondition::Ok);
        if (moment == Moment::WhileWritten) change();
        if (moment == Moment::AtTheExchange) gAtNextExchange = change;
        result = writer->commit();
      }
      gAtNextExchange = nullptr;
      gReuse = {};
      const bool saved = model(c.facts);
      EXPECT_EQ(result, saved ? DiskCondition::Ok : DiskCondition::AccessDenied);
      if (saved) {
        EXPECT_EQ(writer->way(), DiskSaveWay::Exchanged);
      }
      EXPECT_EQ(ReadBytes("mine.txt"), "my own file");
      struct stat now = {};
      ASSERT_EQ(::lstat("transfer.set", &now), 0);
      if (saved) {
        EXPECT_EQ(ReadBytes("transfer.set"), "new");
      } else {
        EXPECT_EQ(now.st_ino, changed.st_ino) << "what took the file's place was replaced";
        EXPECT_EQ(now.st_mode, changed.st_mode);
        if (S_ISREG(now.st_mode)) {
          EXPECT_NE(ReadBytes("transfer.set"), "new");
        }
        if (S_ISDIR(now.st_mode)) {
          EXPECT_EQ(dir_.names("transfer.set"), std::vector<std::string>{});
        }
      }
      std::vector<std::string> names = dir_.names();
      if (std::find(names.begin(), names.end(), "moved.set") != names.end()) {
        EXPECT_EQ(ReadBytes("moved.set"), "old");
        names.erase(std::remove(names.begin(), names.end(), "moved.set"), names.end());
      }
      EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "transfer.set"})) << "a temporary file was left";
      writer.reset();
      read = {};
      std::filesystem::remove_all("transfer.set");
      for (const char* name : {"moved.set", "mine.txt"}) ::unlink(name);
    }
  }
}

// Where the system cannot exchange two names, the save looks at the name
// one last time before a plain rename, and says so: a file put in the place
// of the one read before that look is refused all the same.
TEST_F(DiskTest, WithoutTheExchangeTheLastLookComesJustBeforeTheRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t STRANGER = 12345;
  for (const bool exchange : {true, false}) {
    for (const bool strangerComes : {false, true}) {
      SCOPED_TRACE(std::string(exchange ? "with" : "without") + " the exchange" +
                   (strangerComes ? ", a stranger's file before the last look" : ""));
      WriteBytes("transfer.set", "old");
      std::string bytes;
      DiskTarget read;
      ASSERT_EQ(Load("transfer.set", bytes, &read), DiskCondition::Ok);
      std::unique_ptr<DiskWriter> writer;
      ASSERT_EQ(gDisk.openForWriting(read, writer), DiskCondition::Ok);
      EXPECT_EQ(writer->write("new"), DiskCondition::Ok);
      if (strangerComes) {
        gAtNextSync = [] {
          ASSERT_EQ(::rename("transfer.set", "moved.set"), 0);
          WriteBytes("transfer.set", "theirs");
          ASSERT_EQ(::chown("transfer.set", STRANGER, STRANGER), 0);
        };
      }
      gNoExchange = !exchange;
      const DiskCondition result = writer->commit();
      gNoExchange = false;
      gAtNextSync = nullptr;
      EXPECT_EQ(result, strangerComes ? DiskCondition::AccessDenied : DiskCondition::Ok);
      EXPECT_EQ(ReadBytes("transfer.set"), strangerComes ? "theirs" : "new");
      EXPECT_EQ(writer->way(), strangerComes ? DiskSaveWay::NotSaved
                               : exchange    ? DiskSaveWay::Exchanged
                                             : DiskSaveWay::RenamedAfterLook);
      for (const char* name : {"transfer.set", "moved.set"}) ::unlink(name);
    }
  }
}

}  // namespace
}  // namespace rs
