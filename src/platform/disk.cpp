#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "platform/write_all.h"

namespace rs {

namespace {
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

DiskCondition ClassifyErrno(int error) {
  switch (error) {
    case 0: return DiskCondition::Ok;
    case ENOENT: return DiskCondition::NotFound;
    case ENOTDIR:
    case ELOOP: return DiskCondition::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return DiskCondition::AccessDenied;
    case EROFS: return DiskCondition::ReadOnly;
    case ETXTBSY:
    case EBUSY:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return DiskCondition::InUse;
    case EMFILE:
    case ENFILE: return DiskCondition::TooManyFiles;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return DiskCondition::DiskFull;
    case ENAMETOOLONG: return DiskCondition::NameTooLong;
    case ENXIO:
    case ENODEV: return DiskCondition::DeviceUnavailable;
    case ENOMEM: return DiskCondition::OutOfMemory;
    default: return DiskCondition::IoError;
  }
}

namespace {

constexpr int MAX_LINK_HOPS = 40;

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& base) {
  if (directory == ".") return base;
  if (!directory.empty() && directory.back() == '/') return directory + base;
  return directory + "/" + base;
}

// The file a path finally names, following symbolic links (the last
// component only; the directories are the system's business).
int FollowLinks(std::string path, std::string& target) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      target = path;
      return 0;
    }
    std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;
    std::string to(link.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : JoinPath(DirectoryOf(path), to);
  }
  return ELOOP;
}

// The full path of a file (which need not exist) in an existing directory.
std::string FullPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(DirectoryOf(path).c_str(), resolved) == nullptr) return path;
  return JoinPath(resolved, BaseOf(path));
}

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

// A file rewritten in place is locked exclusively while it is rewritten, and
// shared while it is read, so that two copies of the program never mix
// their bytes and a read never sees half a rewrite: the one that comes
// second waits for the other, for a while (FILE_LOCK_WAIT_MS).
int LockFile(int fd, int how, Clock& clock) {
  const std::int64_t deadline = clock.nowMs() + FILE_LOCK_WAIT_MS;
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return 0;  // a file system without locks: go on
    if (clock.nowMs() >= deadline) return EWOULDBLOCK;
    clock.sleepMs(FILE_LOCK_RETRY_MS);
  }
  return 0;
}

// Writes bytes at offset: the one write loop, after a seek.
int WriteAt(int fd, std::string_view bytes, off_t offset) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return errno;
  return WriteAll(fd, bytes).error;
}

class PosixReader final : public DiskReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;
  ~PosixReader() override { ::close(fd_); }

  DiskCondition read(char* data, std::size_t size, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      got = 0;
      return ClassifyErrno(errno);
    }
    got = static_cast<std::size_t>(n);
    return DiskCondition::Ok;
  }

 private:
  int fd_;
};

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
// the file of that name, is removed; nothing here fails the save.
void RemoveAbandonedTemps(const std::string& directory, const std::string& base) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    if (IsTempFileName(item->d_name, base)) names.emplace_back(item->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = JoinPath(directory, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held = {}, named = {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Creates the temporary file and takes its lock; -1 with errno set when the
// directory refuses a new entry.
int CreateLockedTemp(const std::string& directory, const std::string& base, std::string& temp, Clock& clock) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = JoinPath(directory, TempName(base, clock));
    // 0666 and the umask (and a default ACL) give a new file its usual mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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

// The bytes go to the temporary file as they come; the commit syncs it and
// renames it over the file.
class ReplacingWriter final : public DiskWriter {
 public:
  ReplacingWriter(int fd, std::string temp, std::string path)
      : fd_(fd), temp_(std::move(temp)), path_(std::move(path)) {}
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;
  ~ReplacingWriter() override { discard(); }

  DiskCondition write(std::string_view bytes) override { return ClassifyErrno(WriteAll(fd_, bytes).error); }

  DiskCondition commit() override {
    if (::fsync(fd_) != 0) return fail(errno);
    // The lock on the temporary file is held until it has its new name, so
    // that no other save takes it for abandoned before then.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(errno);
    temp_.clear();
    ::close(fd_);
    fd_ = -1;
    // The rename itself is made durable too; where a file system cannot sync
    // a directory the file is whole all the same.
    const int dir = ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return DiskCondition::Ok;
  }

  // The temporary file goes before its lock goes with the close.
  void discard() override {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  DiskCondition fail(int error) {
    discard();
    return ClassifyErrno(error);
  }

  int fd_;
  std::string temp_;  // empty once renamed or given up
  std::string path_;
};

// The file itself is rewritten at the commit, so the bytes are held until
// then: its old contents stay whole while the file is being written.
class InPlaceWriter final : public DiskWriter {
 public:
  InPlaceWriter(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;
  ~InPlaceWriter() override { discard(); }

  DiskCondition write(std::string_view bytes) override {
    bytes_.append(bytes);
    return DiskCondition::Ok;
  }

  DiskCondition commit() override {
    if (int error = LockFile(fd_, LOCK_EX, clock_); error != 0) return fail(error);
    if (int error = rewrite(); error != 0) return fail(error);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return ClassifyErrno(errno);
    return DiskCondition::Ok;
  }

  void discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  DiskCondition fail(int error) {
    discard();
    return ClassifyErrno(error);
  }

  // The part beyond the old end is written first, so that a full disk or a
  // size limit is met while the old contents are still whole (the file is
  // cut back to them); then the old part is overwritten, the file cut to the
  // new length and synced.
  int rewrite() {
    const std::string_view bytes = bytes_;
    struct stat info = {};
    if (::fstat(fd_, &info) != 0) return errno;
    const auto oldSize = static_cast<std::size_t>(info.st_size);
    if (bytes.size() > oldSize) {
      if (int error = WriteAt(fd_, bytes.substr(oldSize), info.st_size); error != 0) {
        if (::ftruncate(fd_, info.st_size) != 0) {
          // The old contents are there all the same; only their length is not.
        }
        return error;
      }
    }
    if (int error = WriteAt(fd_, bytes.substr(0, std::min(bytes.size(), oldSize)), 0); error != 0)
      return error;
    if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) return errno;
    if (::fsync(fd_) != 0) return errno;
    return 0;
  }

  int fd_;
  Clock& clock_;
  std::string bytes_;
};

DiskCondition OpenInPlace(const std::string& path, std::unique_ptr<DiskWriter>& writer, Clock& clock) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ClassifyErrno(errno);
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return DiskCondition::AccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  writer = std::make_unique<InPlaceWriter>(fd, clock);
  return DiskCondition::Ok;
}

}  // namespace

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
  return suffix.size() == TEMP_SUFFIX_LENGTH && std::all_of(suffix.begin(), suffix.end(), IsAlphanumeric);
}

std::string PosixDisk::currentDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

std::string PosixDisk::findName(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return path;
  const std::string directory = DirectoryOf(path);
  const std::string base = BaseOf(path);
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return path;
  std::string best;
  while (dirent* item = ::readdir(dir)) {
    std::string_view candidate = item->d_name;
    if (SameIgnoringCase(candidate, base) && (best.empty() || candidate < best)) best = candidate;
  }
  ::closedir(dir);
  return best.empty() ? path : JoinPath(directory, best);
}

DiskCondition PosixDisk::openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                                        std::string& fullPath) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      struct stat info = {};
      if (::stat(DirectoryOf(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return DiskCondition::PathNotFound;
    }
    return ClassifyErrno(error);
  }
  // Only plain files: a directory cannot be read as one, and a pipe or a
  // device could make a read wait for ever.
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return DiskCondition::AccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (int error = LockFile(fd, LOCK_SH, clock_); error != 0) {
    ::close(fd);
    return ClassifyErrno(error);
  }
  reader = std::make_unique<PosixReader>(fd);
  fullPath = FullPath(path);
  return DiskCondition::Ok;
}

DiskCondition PosixDisk::locateForWriting(const std::string& path, DiskTarget& target) {
  std::string file;
  if (int error = FollowLinks(path, file); error != 0) return ClassifyErrno(error);
  struct stat info = {};
  if (::stat(DirectoryOf(file).c_str(), &info) != 0) return ClassifyErrno(errno);
  if (!S_ISDIR(info.st_mode)) return DiskCondition::PathNotFound;
  target.path = file;
  target.fullPath = FullPath(file);
  return DiskCondition::Ok;
}

DiskCondition PosixDisk::openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) {
  const std::string directory = DirectoryOf(target.path);
  const std::string base = BaseOf(target.path);
  struct stat old = {};
  const bool exists = ::stat(target.path.c_str(), &old) == 0;
  if (exists) {
    // Replacing a directory, a device or a pipe by a file is no write to it.
    if (!S_ISREG(old.st_mode)) return DiskCondition::AccessDenied;
    // A file the user made read-only stays refused, as an in-place write would be.
    if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return ClassifyErrno(errno);
  }

  // Left-overs of killed saves go first: they may hold the inode or the
  // space this save needs.
  RemoveAbandonedTemps(directory, base);
  std::string temp;
  const int fd = CreateLockedTemp(directory, base, temp, clock_);
  if (fd < 0) {
    const int error = errno;
    if (exists && DirectoryRefusesEntry(error)) return OpenInPlace(target.path, writer, clock_);
    return ClassifyErrno(error);
  }
  if (exists) {
    // The replacement keeps the old file's owner where we may set it, and its mode.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not ours to give away: the new file belongs to us.
      }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) ::fchmod(fd, old.st_mode & 0777);
  }
  writer = std::make_unique<ReplacingWriter>(fd, temp, target.path);
  return DiskCondition::Ok;
}

}  // namespace rs
