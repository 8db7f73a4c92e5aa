#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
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

bool MayWriteInsteadOf(const DiskRoute& before, const DiskRoute& now) {
  if (now.links != before.links || !(now.directory == before.directory) || now.base != before.base)
    return false;
  if (!now.exists) return true;
  if (before.exists && now.file == before.file) return true;
  // No other name (none at all: it was replaced in turn as it was looked at).
  return now.linkCount <= 1;
}

namespace {

constexpr int MAX_LINK_HOPS = 40;
// Times a name is looked up again when it changes while it is followed.
constexpr int MAX_LOOKUPS = 10;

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

// A descriptor closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

DiskFileKey KeyOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory a file is reached in. The working directory has no
// descriptor of its own, so that a name there costs none; any other is
// held open, so that nothing done in it can be sent elsewhere by a
// directory renamed or swapped on the way.
struct Folder {
  Descriptor owned;
  std::string path = ".";  // as a path: for the full path of a file in it

  int fd() const { return owned ? owned.get() : AT_FDCWD; }
};

// Goes on from folder into where (relative to it, or absolute).
int EnterFolder(Folder& folder, const std::string& where) {
  if (where == ".") return 0;
  int fd = ::openat(folder.fd(), where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
#ifdef O_PATH
  // A directory one may search but not list is still one to save in.
  if (fd < 0 && errno == EACCES) fd = ::openat(folder.fd(), where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  // A directory missing on the way is a path not found, not a file.
  if (fd < 0) return errno == ENOENT ? ENOTDIR : errno;
  folder.path = where.front() == '/' ? where : JoinPath(folder.path, where);
  folder.owned.reset(fd);
  return 0;
}

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the system is set to, since the program follows links
// itself: in a sticky directory that anyone may write, only a link of the
// user's own or of the directory's owner is followed.
bool MayFollow(const struct stat& link, const struct stat& directory) {
  const bool shared = (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

// The text of the link base in folder, which must still be the link that
// info describes (EAGAIN when it has been replaced since).
int ReadLink(const Folder& folder, const std::string& base, const struct stat& info, std::string& to) {
  std::vector<char> text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
  ssize_t n = -1;
#ifdef O_PATH
  // Through a descriptor of the link itself: the text read is that of the
  // link whose owner was looked at.
  const Descriptor link(::openat(folder.fd(), base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (link) {
    struct stat held = {};
    if (::fstat(link.get(), &held) != 0 || !S_ISLNK(held.st_mode) || !SameFile(held, info)) return EAGAIN;
    n = ::readlinkat(link.get(), "", text.data(), text.size());
  }
#endif
  if (n < 0) {
    n = ::readlinkat(folder.fd(), base.c_str(), text.data(), text.size());
    if (n < 0) return errno == EINVAL ? EAGAIN : errno;  // no longer a link
    struct stat after = {};
    if (::fstatat(folder.fd(), base.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(after, info))
      return EAGAIN;
  }
  if (static_cast<std::size_t>(n) >= text.size()) return EAGAIN;  // grown since: a new link
  to.assign(text.data(), static_cast<std::size_t>(n));
  return to.empty() ? ENOENT : 0;
}

// Where a name leads, and the directory it ends in, held open.
struct Place {
  Folder folder;
  std::string base;
  struct stat info = {};  // the entry at the end, when route.exists
  DiskRoute route;
};

// Follows path to the file it names, link by link (the directories on the
// way are the system's business). 0 or an errno value: EACCES for a link
// that is not followed, ELOOP for too many of them.
int Resolve(const std::string& path, Place& place) {
  place = Place{};
  if (int error = EnterFolder(place.folder, DirectoryOf(path)); error != 0) return error;
  std::string base = BaseOf(path);
  int lookups = 0;
  for (int hop = 0;;) {
    if (base.empty() || base == "." || base == "..") return EISDIR;
    struct stat entry = {};
    const bool exists = ::fstatat(place.folder.fd(), base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return errno;
    struct stat directory = {};
    if (::fstatat(place.folder.fd(), ".", &directory, 0) != 0) return errno;
    if (!exists || !S_ISLNK(entry.st_mode)) {
      place.base = base;
      place.info = entry;
      place.route.directory = KeyOf(directory);
      place.route.base = base;
      place.route.exists = exists;
      if (exists) {
        place.route.file = KeyOf(entry);
        place.route.linkCount = static_cast<std::uint64_t>(entry.st_nlink);
      }
      return 0;
    }
    if (hop == MAX_LINK_HOPS) return ELOOP;
    if (!MayFollow(entry, directory)) return EACCES;
    std::string to;
    if (int error = ReadLink(place.folder, base, entry, to); error != 0) {
      if (error == EAGAIN && ++lookups < MAX_LOOKUPS) continue;  // it changed as it was read: look again
      return error;
    }
    place.route.links.push_back(KeyOf(entry));
    if (int error = EnterFolder(place.folder, DirectoryOf(to)); error != 0) return error;
    base = BaseOf(to);
    ++hop;
  }
}

// The full path of the file a place ends in (which need not exist).
std::string FullPath(const Place& place) {
  char resolved[PATH_MAX];
  if (::realpath(place.folder.path.c_str(), resolved) == nullptr)
    return JoinPath(place.folder.path, place.base);
  return JoinPath(resolved, place.base);
}

// Whether a save may go where place leads, when the name led `before` when
// it was read. A new file is the directory's to refuse, later.
int CheckWritable(const Place& place, const DiskRoute& before) {
  if (!MayWriteInsteadOf(before, place.route)) return EACCES;
  if (!place.route.exists) return 0;
  // Replacing a directory, a device or a pipe by a file is no write to it.
  if (!S_ISREG(place.info.st_mode)) return EACCES;
  // A file without any write bit was made read-only: root, whom the bits do
  // not stop, leaves it alone too.
  if ((place.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

// Opens the plain file place ends in for reading and writing; the kernel
// tells whether the user may write it. EAGAIN when the entry is no longer
// the file that was looked at (another save's file, a link swapped in).
int OpenExisting(const Place& place, Descriptor& fd, struct stat& info) {
  fd.reset(::openat(place.folder.fd(), place.base.c_str(),
                    O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return errno == ELOOP || errno == ENOENT ? EAGAIN : errno;
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || !SameFile(info, place.info)) return EAGAIN;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return 0;
}

// Resolve, CheckWritable and OpenExisting, looked up again while the name
// changes under them: the file a save of path rewrites, or none (fd closed)
// when there is none yet.
int FindFileToSave(const std::string& path, const DiskRoute& before, Place& place, Descriptor& fd,
                   struct stat& info) {
  for (int lookup = 0;; ++lookup) {
    fd.reset();
    if (int error = Resolve(path, place); error != 0) return error;
    if (int error = CheckWritable(place, before); error != 0) return error;
    if (!place.route.exists) return 0;
    const int error = OpenExisting(place, fd, info);
    if (error != EAGAIN) return error;
    if (lookup == MAX_LOOKUPS) return EACCES;
  }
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
WriteResult WriteAt(int fd, std::string_view bytes, std::size_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return {0, errno};
  return WriteAll(fd, bytes);
}

// The whole contents of a file, from its start.
int ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  char piece[4096];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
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

// What protects a file beyond its contents, to be given to the file that
// replaces it: owner, group and mode, and the extended attributes (the
// ACL, "system.posix_acl_access", is one), by name in byte order.
using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>;

struct Protection {
  struct stat info = {};
  ExtendedAttributes extended;
};

// The extended attributes the user can see on fd; none where the file
// system or the system has none.
int ReadExtended(int fd, ExtendedAttributes& extended) {
  extended.clear();
#ifdef __linux__
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: one was added since; ask again
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed since it was listed
      if (size < 0) return errno;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        extended.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) return errno;
    }
  }
  std::sort(extended.begin(), extended.end());
#else
  (void)fd;
#endif
  return 0;
}

int ReadProtection(int fd, const struct stat& info, Protection& protection) {
  protection.info = info;
  return ReadExtended(fd, protection.extended);
}

// Gives the new file what protects the old one. False when any part of it
// cannot be given exactly: the file is then rewritten in place instead, so
// that no save widens who may read or write it.
bool GiveProtection(int fd, const Protection& old) {
  struct stat now = {};
  if (::fstat(fd, &now) != 0) return false;
  const struct stat& want = old.info;
  if (now.st_uid != want.st_uid || now.st_gid != want.st_gid) {
    if (::fchown(fd, now.st_uid == want.st_uid ? static_cast<uid_t>(-1) : want.st_uid,
                 now.st_gid == want.st_gid ? static_cast<gid_t>(-1) : want.st_gid) != 0)
      return false;
  }
#ifdef __linux__
  ExtendedAttributes has;
  if (ReadExtended(fd, has) != 0) return false;
  const auto named = [](const ExtendedAttributes& in, const std::string& name) {
    return std::find_if(in.begin(), in.end(), [&](const auto& item) { return item.first == name; });
  };
  for (const auto& wanted : old.extended) {
    const auto found = named(has, wanted.first);
    if (found != has.end() && found->second == wanted.second) continue;
    if (::fsetxattr(fd, wanted.first.c_str(), wanted.second.data(), wanted.second.size(), 0) != 0)
      return false;
  }
  // What the new file got by itself (from a default ACL, say) goes again.
  for (const auto& given : has) {
    if (named(old.extended, given.first) == old.extended.end() &&
        ::fremovexattr(fd, given.first.c_str()) != 0)
      return false;
  }
#endif
  // The mode last: it sets the ACL's mask as the old file's mode has it.
  if (::fchmod(fd, want.st_mode & 07777) != 0) return false;
  // What the system made of it is looked at, not assumed: it drops a
  // set-group-ID bit the user may not give without a word, for one.
  ExtendedAttributes given;
  return ::fstat(fd, &now) == 0 && now.st_uid == want.st_uid && now.st_gid == want.st_gid &&
         (now.st_mode & 07777) == (want.st_mode & 07777) && ReadExtended(fd, given) == 0 &&
         given == old.extended;
}

// Puts back the old bytes of a file whose rewrite in place failed:
// `overwritten` bytes from its start were written over, and when cutAt is
// not npos it was cut there. False when that failed too.
bool PutBack(int fd, std::string_view old, std::size_t overwritten, std::size_t cutAt) {
  bool whole = WriteAt(fd, old.substr(0, overwritten), 0).error == 0;
  if (cutAt != std::string_view::npos) whole = whole && WriteAt(fd, old.substr(cutAt), cutAt).error == 0;
  whole = whole && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0;
  return whole && ::fsync(fd) == 0;
}

// The new contents are kept until the commit, which finds the file again,
// checks it is still the one to write, and then replaces it or rewrites it
// in place.
class PosixWriter final : public DiskWriter {
 public:
  PosixWriter(std::string path, DiskRoute before, Clock& clock)
      : path_(std::move(path)), before_(std::move(before)), clock_(clock) {}

  DiskCondition write(std::string_view bytes) override {
    bytes_.append(bytes);
    return DiskCondition::Ok;
  }

  DiskCondition commit() override {
    const int error = save();
    discard();
    return ClassifyErrno(error);
  }

  void discard() override {
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

 private:
  // replace() found that the file is to be rewritten in place after all.
  static constexpr int USE_IN_PLACE = -1;

  int save() {
    for (int lookup = 0;; ++lookup) {
      Place place;
      Descriptor old;
      struct stat info = {};
      if (int error = FindFileToSave(path_, before_, place, old, info); error != 0) return error;
      if (!old) {
        const int error = create(place);
        // A file came where there was none: look again, it may be one to replace.
        if (error == EEXIST && lookup < MAX_LOOKUPS) continue;
        return error;
      }
      Protection protection;
      if (KeepsAllWhenReplaced(info) && ReadProtection(old.get(), info, protection) == 0) {
        old.reset();  // the run may have one descriptor to spare, no more
        const int result = replace(place, protection);
        if (result != USE_IN_PLACE) return result;
        if (int error = FindFileToSave(path_, before_, place, old, info); error != 0) return error;
        if (!old) return EACCES;  // gone meanwhile: not this save's to make again
      }
      return rewriteInPlace(old.get());
    }
  }

  // A new file could not keep another user's ownership (only root may give
  // a file away), and other hard links would keep the old contents.
  static bool KeepsAllWhenReplaced(const struct stat& info) {
    return info.st_nlink == 1 && (info.st_uid == ::geteuid() || ::geteuid() == 0);
  }

  // A file where there was none: made in the directory's usual way (the
  // umask, a default ACL), and never put over one that came meanwhile.
  int create(const Place& place) {
    RemoveAbandonedTemps(place.folder, place.base);
    std::string name;
    const Descriptor fd(CreateLockedTemp(place.folder, place.base, 0666, name, clock_));
    if (!fd) return errno;
    TempFile temp(place.folder, name);
    if (int error = WriteAll(fd.get(), bytes_).error; error != 0) return error;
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

  // The bytes go to a locked temporary file beside the old one, which is
  // given the old one's protection, synced and renamed over it, so that the
  // old file stays whole whatever happens before the rename.
  int replace(const Place& place, const Protection& protection) {
    // Left-overs of killed saves go first: they may hold the inode or the
    // space this save needs.
    RemoveAbandonedTemps(place.folder, place.base);
    std::string name;
    // Made for the user alone: nobody else may open it before it has the
    // old file's protection.
    Descriptor fd(CreateLockedTemp(place.folder, place.base, 0600, name, clock_));
    if (!fd) return DirectoryRefusesEntry(errno) ? USE_IN_PLACE : errno;
    TempFile temp(place.folder, name);
    if (!GiveProtection(fd.get(), protection)) return USE_IN_PLACE;
    if (int error = WriteAll(fd.get(), bytes_).error; error != 0) return error;
    if (::fsync(fd.get()) != 0) return errno;
    // The name must still lead to the file whose protection was taken, or to
    // one that took its place whole: a link or another file's second name
    // swapped in is refused.
    struct stat now = {};
    if (::fstatat(place.folder.fd(), place.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
      // (No link at all: it was replaced itself as it was looked at.)
      if (!S_ISREG(now.st_mode) || (!SameFile(now, protection.info) && now.st_nlink > 1)) return EACCES;
    } else if (errno != ENOENT) {
      return errno;
    }
    // The lock on the temporary file is held until it has its new name, so
    // that no other save takes it for abandoned before then. A sticky
    // directory refuses to put it over another user's file: that file is
    // rewritten in place.
    if (::renameat(place.folder.fd(), name.c_str(), place.folder.fd(), place.base.c_str()) != 0)
      return errno == EPERM || errno == EACCES ? USE_IN_PLACE : errno;
    temp.keep();
    fd.reset();
    SyncFolder(place.folder);
    return 0;
  }

  // The file itself is rewritten, locked, its old bytes kept: whatever
  // fails (a size limit, a full disk, an I/O error), they are put back
  // before the failure is told. Growing, the part beyond the old end goes
  // first, so that a limit is met before the old bytes are touched.
  int rewriteInPlace(int fd) {
    if (int error = LockFile(fd, LOCK_EX, clock_); error != 0) return error;
    std::string old;
    if (int error = ReadWhole(fd, old); error != 0) return error;
    const std::string_view bytes = bytes_;
    const std::size_t common = std::min(bytes.size(), old.size());
    std::size_t overwritten = 0;
    std::size_t cutAt = std::string_view::npos;
    int error = 0;
    if (bytes.size() > old.size()) error = WriteAt(fd, bytes.substr(old.size()), old.size()).error;
    if (error == 0) {
      const WriteResult head = WriteAt(fd, bytes.substr(0, common), 0);
      overwritten = head.written;
      error = head.error;
    }
    if (error == 0 && bytes.size() < old.size()) {
      if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        error = errno;
      } else {
        cutAt = bytes.size();
      }
    }
    if (error == 0 && ::fsync(fd) != 0) {
      error = errno;
      overwritten = common;  // what reached the disk cannot be told
    }
    if (error == 0) return 0;
    // Where the old bytes cannot be put back either, the file may be half
    // written: that is told as a device error, not as the first failure.
    return PutBack(fd, old, overwritten, cutAt) ? error : EIO;
  }

  std::string path_;
  DiskRoute before_;
  Clock& clock_;
  std::string bytes_;
};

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
                                        DiskTarget& target) {
  for (int lookup = 0;; ++lookup) {
    Place place;
    if (int error = Resolve(path, place); error != 0) return ClassifyErrno(error);
    if (!place.route.exists) return DiskCondition::NotFound;
    // Only plain files: a directory cannot be read as one, and a pipe or a
    // device could make a read wait for ever.
    if (!S_ISREG(place.info.st_mode)) return DiskCondition::AccessDenied;
    Descriptor fd(::openat(place.folder.fd(), place.base.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info = {};
    if (fd && ::fstat(fd.get(), &info) != 0) return ClassifyErrno(errno);
    if (!fd || !S_ISREG(info.st_mode) || !SameFile(info, place.info)) {
      // Changed since it was looked up (a link swapped in, say): look again.
      if (!fd && errno != ELOOP && errno != ENOENT) return ClassifyErrno(errno);
      if (lookup < MAX_LOOKUPS) continue;
      return DiskCondition::AccessDenied;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (int error = LockFile(fd.get(), LOCK_SH, clock_); error != 0) return ClassifyErrno(error);
    place.route.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    target.path = path;
    target.fullPath = FullPath(place);
    target.route = place.route;
    reader = std::make_unique<PosixReader>(fd.release());
    return DiskCondition::Ok;
  }
}

DiskCondition PosixDisk::locateForWriting(const std::string& path, DiskTarget& target) {
  Place place;
  if (int error = Resolve(path, place); error != 0) return ClassifyErrno(error);
  target.path = path;
  target.fullPath = FullPath(place);
  target.route = place.route;
  return DiskCondition::Ok;
}

DiskCondition PosixDisk::openForWriting(const DiskTarget& target, const DiskRoute* expected,
                                        std::unique_ptr<DiskWriter>& writer) {
  const DiskRoute& before = expected != nullptr ? *expected : target.route;
  // Refused now rather than at the close; the commit looks again.
  Place place;
  Descriptor fd;
  struct stat info = {};
  if (int error = FindFileToSave(target.path, before, place, fd, info); error != 0)
    return ClassifyErrno(error);
  writer = std::make_unique<PosixWriter>(target.path, before, clock_);
  return DiskCondition::Ok;
}

}  // namespace rs
