#include "platform/disk_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/disk_protection.h"
#include "platform/disk_walk.h"
#include "platform/write_all.h"

namespace rs {

namespace disk {
namespace {

std::string RandomSuffix(Clock& clock) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = 0;
  try {
    std::random_device source;
    seed = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  } catch (...) {
    seed = static_cast<std::uint64_t>(clock.nowMs()) ^ (static_cast<std::uint64_t>(::getpid()) << 40);
  }
  static std::mt19937_64 mixer(seed);
  std::uint64_t bits = mixer() ^ seed;
  std::string suffix;
  for (int i = 0; i < 12; ++i) {
    suffix.push_back(LETTERS[bits % (sizeof LETTERS - 1)]);
    bits /= sizeof LETTERS - 1;
    if (bits == 0) bits = mixer();
  }
  return suffix;
}

// A temporary file is named "." + the file's name + "." + the saving
// process's id + "." + twelve letters or digits, and its saver holds an
// exclusive flock on it from just after creating it until it has been renamed
// into place. One whose lock can be taken is abandoned (its saver was
// killed) and is removed by the next save; one that is locked belongs to an
// instance saving at this moment and is left alone.
constexpr std::size_t TEMP_SUFFIX_LENGTH = 12;

bool IsAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string TempName(const std::string& base, Clock& clock) {
  return "." + base + "." + std::to_string(::getpid()) + "." + RandomSuffix(clock);
}

// Removes the temporary files that earlier saves of this file left when they
// were killed. Only a file whose lock this process takes, and that is still
// the file of that name, is removed; nothing here fails the save. One
// descriptor at a time.
void RemoveAbandonedTemps(const Folder& folder, const std::string& base) {
  std::vector<std::string> names;
  {
    const int listing = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return;
    }
    while (dirent* item = ::readdir(dir)) {
      if (IsTempFileName(item->d_name, base)) names.emplace_back(item->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const Descriptor fd(
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) continue;
    struct stat held = {}, named = {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
        held.st_nlink > 0 && ::fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, held)) {
      ::unlinkat(folder.fd(), name.c_str(), 0);
    }
  }
}

// Creates the temporary file with mode (and the umask) and takes its lock;
// -1 with errno set when the directory refuses a new entry.
int CreateLockedTemp(const Folder& folder, const std::string& base, mode_t mode, std::string& temp,
                     Clock& clock) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TempName(base, clock);
    const int fd =
        ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Another save may have found the file between its creation and the
    // lock, taken it for abandoned and removed it: then try another name.
    // Where the file system has no locks, no save removes anything.
    struct stat info = {};
    if (LockFile(fd, LOCK_EX, clock) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EMFILE;
  return -1;
}

// A temporary file that is removed again unless it was put in place; it
// goes before its descriptor closes, and its lock with it.
class TempFile {
 public:
  TempFile(const Folder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!name_.empty()) ::unlinkat(folder_.fd(), name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  const Folder& folder_;
  std::string name_;
};

// A rename made durable too; where a file system cannot sync a directory,
// the file is whole all the same.
void SyncFolder(const Folder& folder) {
  const Descriptor dir(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// A directory that takes no new entry: no permission to write it, or no
// free inode or directory block. The file itself may still be writable.
// A read-only file system refuses the file as well (EROFS), so it is not
// tried there.
bool DirectoryRefusesEntry(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return true;
    default: return false;
  }
}

}  // namespace

// A file where there was none: made in the directory's usual way (the
// umask, a default ACL), and never put over one that came meanwhile.
int CreateFile(const Place& place, std::string_view bytes, Clock& clock) {
  RemoveAbandonedTemps(place.folder, place.base);
  std::string name;
  const Descriptor fd(CreateLockedTemp(place.folder, place.base, 0666, name, clock));
  if (!fd) return errno;
  TempFile temp(place.folder, name);
  if (int error = WriteAll(fd.get(), bytes).error; error != 0) return error;
  if (::fsync(fd.get()) != 0) return errno;
  const int dir = place.folder.fd();
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, name.c_str(), dir, place.base.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;  // EEXIST among them
    // A file system that cannot say: a plain rename.
    if (::renameat(dir, name.c_str(), dir, place.base.c_str()) != 0) return errno;
  }
#else
  if (::renameat(dir, name.c_str(), dir, place.base.c_str()) != 0) return errno;
#endif
  temp.keep();
  SyncFolder(place.folder);
  return 0;
}

namespace {

// Whether the entry info describes may be replaced by the new file: the
// file expected (exact, as it is open), or one that may stand in for the
// file read as the rules have it (another copy's save of it). A link,
// another file's second name, another user's file, one more widely readable,
// a pipe or a directory may not.
bool MayReplace(const struct stat& info, int expected, const Place& place, const DiskRoute& before) {
  struct stat want = {};
  if (::fstat(expected, &want) == 0 && SameFile(info, want)) return true;
  DiskRoute found = place.route;
  DescribeFile(info, found);
  return MayWriteInsteadOf(before, found, false, static_cast<std::uint32_t>(::geteuid()));
}

#ifdef RENAME_EXCHANGE
// Takes what came out of the name at an exchange (now under the temporary
// name), or puts it back: the name then holds again what another put there,
// and the new file is under the temporary name, to be removed with it.
// EAGAIN when it was put back.
int CheckWhatCameOut(const Place& place, const std::string& temp, int expected, const DiskRoute& before,
                     TempFile& tempFile) {
  const int dir = place.folder.fd();
  struct stat out = {};
  if (::fstatat(dir, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone already: another copy's clean-up took it for a killed save's
    // file (it takes only a plain file nobody holds locked), or its owner
    // moved it. The name holds the new file, which the next look judges.
    tempFile.keep();
    return EAGAIN;
  }
  if (MayReplace(out, expected, place, before)) return 0;
  if (::renameat2(dir, temp.c_str(), dir, place.base.c_str(), RENAME_EXCHANGE) == 0) return EAGAIN;
  // Not even that: what came out is not this save's to remove.
  tempFile.keep();
  return EACCES;
}

// An exchange the system or the file system does not know: not a refusal.
bool NoExchangeHere(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
#endif

// Holds a shared lock on the file expected until the save is done with it:
// put under the temporary name by the exchange, it must not be taken for
// a killed save's file and removed by another copy before it is looked at.
class SharedLock {
 public:
  explicit SharedLock(int fd) : fd_(fd) {}
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  ~SharedLock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

}  // namespace

// The bytes go to a locked temporary file beside the old one, which is
// given the old one's protection, synced and exchanged with it, so that the
// old file stays whole whatever happens before the exchange, and no entry
// but the one expected is ever replaced.
int ReplaceFile(const Place& place, const Protection& protection, int expected, const DiskRoute& before,
                std::string_view bytes, Clock& clock, DiskSaveWay& way) {
  // Left-overs of killed saves go first: they may hold the inode or the
  // space this save needs.
  RemoveAbandonedTemps(place.folder, place.base);
  std::string name;
  // Made for the user alone: nobody else may open it before it has the
  // old file's protection.
  Descriptor fd(CreateLockedTemp(place.folder, place.base, 0600, name, clock));
  if (!fd) return DirectoryRefusesEntry(errno) ? USE_IN_PLACE : errno;
  TempFile temp(place.folder, name);
  if (!GiveProtection(fd.get(), protection)) return USE_IN_PLACE;
  if (int error = WriteAll(fd.get(), bytes).error; error != 0) return error;
  if (::fsync(fd.get()) != 0) return errno;
  if (int error = LockFile(expected, LOCK_SH, clock); error != 0) return error;
  const SharedLock keep(expected);
  const int dir = place.folder.fd();
  // The lock on the temporary file is held until it has its new name, so
  // that no other save takes it for abandoned before then. A sticky
  // directory refuses to exchange it with another user's file: that file is
  // rewritten in place.
#ifdef RENAME_EXCHANGE
  if (::renameat2(dir, name.c_str(), dir, place.base.c_str(), RENAME_EXCHANGE) == 0) {
    if (int error = CheckWhatCameOut(place, name, expected, before, temp); error != 0) return error;
    // The old file, under the temporary name now, goes while it is locked.
    ::unlinkat(dir, name.c_str(), 0);
    temp.keep();
    way = DiskSaveWay::Exchanged;
    fd.reset();  // the folder's sync needs the descriptor
    SyncFolder(place.folder);
    return 0;
  }
  if (errno == ENOENT) return EAGAIN;  // the name is empty now: look again
  if (!NoExchangeHere(errno)) return errno == EPERM || errno == EACCES ? USE_IN_PLACE : errno;
#endif
  // No exchange here: the name must still lead to the file expected, looked
  // at one last time; a change between that look and the rename is not seen.
  struct stat now = {};
  if (::fstatat(dir, place.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? EAGAIN : errno;
  if (!MayReplace(now, expected, place, before)) return EAGAIN;
  if (::renameat(dir, name.c_str(), dir, place.base.c_str()) != 0)
    return errno == EPERM || errno == EACCES ? USE_IN_PLACE : errno;
  temp.keep();
  way = DiskSaveWay::RenamedAfterLook;
  fd.reset();
  SyncFolder(place.folder);
  return 0;
}

}  // namespace disk

bool IsTempFileName(std::string_view name, std::string_view base) {
  const std::string prefix = "." + std::string(base) + ".";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
  }
  const std::string_view suffix = rest.substr(dot + 1);
  return suffix.size() == disk::TEMP_SUFFIX_LENGTH &&
         std::all_of(suffix.begin(), suffix.end(), disk::IsAlphanumeric);
}

}  // namespace rs
