#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "runtime/errors.h"
#include "runtime/numbers.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

// How the system's errno values become error numbers:
//
//   errno                         error
//   ENOENT (reading)              53 File not found; 76 when the directory is missing
//   ENOENT (writing), ENOTDIR,
//   ELOOP                         76 Path not found
//   EACCES, EPERM, EISDIR         75 Path/File access error
//   EROFS                         70 Permission denied (write-protected medium)
//   ETXTBSY, EBUSY, EAGAIN        70 (the file is in use: the sharing refusal)
//   EMFILE, ENFILE                67 Too many files
//   ENOSPC, EDQUOT, EFBIG         61 Disk full
//   ENAMETOOLONG                  64 Bad file name
//   ENXIO, ENODEV                 68 Device unavailable
//   ENOMEM                         7 Out of memory
//   EIO and anything else         57 Device I/O error (53 when opening for reading)
enum class Stage { OpenInput, OpenOutput, Transfer };

int DiskErrorNumber(int error, Stage stage) {
  switch (error) {
    case ENOENT: return stage == Stage::OpenInput ? 53 : 76;
    case ENOTDIR:
    case ELOOP: return 76;
    case EACCES:
    case EPERM:
    case EISDIR: return 75;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return 70;
    case EMFILE:
    case ENFILE: return 67;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return 61;
    case ENAMETOOLONG: return 64;
    case ENXIO:
    case ENODEV: return 68;
    case ENOMEM: return 7;
    default: return stage == Stage::OpenInput ? 53 : 57;
  }
}

constexpr int CTRL_Z = 26;
constexpr std::size_t MAX_NAME_LENGTH = 129;
constexpr int MAX_LINK_HOPS = 40;

struct Entry {
  FileMode mode = FileMode::Input;
  std::unique_ptr<SerialPort> serial;  // set for COM1 and COM2, else a disk file
  int fd = -1;
  std::string path;  // the file's full path, to tell two opens of one file apart

  // Input: a window on the file, refilled as fields are read.
  std::array<char, FILE_BUFFER_SIZE> window{};
  std::size_t position = 0;
  std::size_t length = 0;
  bool atEnd = false;  // the physical end or a Ctrl-Z: from there on always the end

  // Output: the bytes go to a temporary file beside the file, which takes
  // the file's place only when everything is written. Where the directory
  // takes no new entry the file itself is rewritten at the close instead.
  std::string pending;
  std::string tempPath;
  bool inPlace = false;
};

std::array<std::unique_ptr<Entry>, MAX_FILE_NUMBER + 1> gFiles;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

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

int CurrentDirectoryDepth() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 0;
  int depth = 0;
  for (const char* p = cwd; *p != '\0'; ++p) {
    if (*p == '/' && p[1] != '\0' && p[1] != '/') ++depth;
  }
  return depth;
}

// Checks a disk file name and makes it a POSIX path. A drive letter names
// the one tree there is; "\" separates like "/". The name is not upper-cased
// or cut to eight and three characters: names keep their case on disk, and
// OpenDiskName finds a file that an older copy stored in upper case. The
// length limit counts the name as given, not the working directory, which
// on POSIX systems is often longer than 129 characters by itself.
int MakeDiskPath(std::string_view name, std::string& path) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  if (rest.empty() || rest.size() + 3 > MAX_NAME_LENGTH) return 64;
  for (unsigned char c : rest) {
    if (c < 32) return 64;
    switch (c) {
      case '"':
      case '+':
      case ',':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case ']':
      case '|':
      case '*':
      case '?': return 64;
      default: break;
    }
  }
  path.assign(rest);
  std::replace(path.begin(), path.end(), '\\', '/');
  const bool absolute = path.front() == '/';
  int depth = absolute ? 0 : CurrentDirectoryDepth();
  std::string component;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") {
      if (--depth < 0) return 64;  // above the root
    } else if (!component.empty() && component != ".") {
      if (std::count(component.begin(), component.end(), '.') > 1) return 64;
      ++depth;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The name must end in a file name, not a directory.
  if (component.empty() || component == "." || component == "..") return 64;
  return 0;
}

// A name that does not exist in exactly the case given, but does in another
// (TRANSFER.SET from an old disk for transfer.set), names that file. Of
// several such files the first in byte order is taken.
std::string FindExistingCase(const std::string& path) {
  struct stat info {};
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

// The file a path finally names, following symbolic links (the last
// component only; the directories are the system's business).
int FollowLinks(std::string path, std::string& target) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat info {};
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

bool PathIsOpen(const std::string& fullPath, int except) {
  for (int n = 1; n <= MAX_FILE_NUMBER; ++n) {
    if (n != except && gFiles[n] && !gFiles[n]->serial && gFiles[n]->path == fullPath) return true;
  }
  return false;
}

std::string RandomSuffix() {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = 0;
  try {
    std::random_device source;
    seed = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  } catch (...) {
    seed =
        static_cast<std::uint64_t>(MonotonicMilliseconds()) ^ (static_cast<std::uint64_t>(::getpid()) << 40);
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
// second waits for the other, for a while.
constexpr int FILE_LOCK_WAIT_MS = 5000;
constexpr int FILE_LOCK_RETRY_MS = 10;

int LockFile(int fd, int how) {
  const std::int64_t deadline = MonotonicMilliseconds() + FILE_LOCK_WAIT_MS;
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return 0;  // a file system without locks: go on
    if (MonotonicMilliseconds() >= deadline) return EWOULDBLOCK;
    SleepMilliseconds(FILE_LOCK_RETRY_MS);
  }
  return 0;
}

void OpenInput(Entry& entry, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      struct stat info {};
      if (::stat(DirectoryOf(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) RaiseError(76);
    }
    RaiseError(DiskErrorNumber(error, Stage::OpenInput));
  }
  // Only plain files: a directory cannot be read as one, and a pipe or a
  // device could make a field read wait for ever.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    RaiseError(75);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (int error = LockFile(fd, LOCK_SH); error != 0) {
    ::close(fd);
    RaiseError(DiskErrorNumber(error, Stage::OpenInput));
  }
  entry.fd = fd;
  entry.path = FullPath(path);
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

bool IsTempName(std::string_view name, std::string_view base) {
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

std::string TempName(const std::string& base) {
  return "." + base + "." + std::to_string(::getpid()) + "." + RandomSuffix();
}

// Removes the temporary files that earlier saves of this file left when they
// were killed. Only a file whose lock this process takes, and that is still
// the file of that name, is removed; nothing here fails the save.
void RemoveAbandonedTemps(const std::string& directory, const std::string& base) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    if (IsTempName(item->d_name, base)) names.emplace_back(item->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = JoinPath(directory, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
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
int CreateLockedTemp(const std::string& directory, const std::string& base, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = JoinPath(directory, TempName(base));
    // 0666 and the umask (and a default ACL) give a new file its usual mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Another save may have found the file between its creation and the
    // lock, taken it for abandoned and removed it: then try another name.
    // Where the file system has no locks, no save removes anything.
    struct stat info {};
    if (LockFile(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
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

void OpenInPlace(Entry& entry, const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) RaiseError(DiskErrorNumber(errno, Stage::OpenOutput));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    RaiseError(75);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  entry.fd = fd;
  entry.inPlace = true;
}

// The file is not touched until it is closed: the bytes go to a temporary
// file in the same directory, which is renamed over the file when all is
// written, so a failure or a crash leaves the old settings whole. Where the
// directory takes no new entry but the file may be written, the file is
// rewritten in place at the close.
void OpenOutput(Entry& entry, const std::string& path, int number) {
  std::string target;
  if (int error = FollowLinks(path, target); error != 0)
    RaiseError(DiskErrorNumber(error, Stage::OpenOutput));
  const std::string directory = DirectoryOf(target);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) RaiseError(DiskErrorNumber(errno, Stage::OpenOutput));
  if (!S_ISDIR(info.st_mode)) RaiseError(76);

  entry.path = FullPath(target);
  if (PathIsOpen(entry.path, number)) RaiseError(55);

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    // Replacing a directory, a device or a pipe by a file is no write to it.
    if (!S_ISREG(old.st_mode)) RaiseError(75);
    // A file the user made read-only stays refused, as an in-place write would be.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      RaiseError(DiskErrorNumber(errno, Stage::OpenOutput));
    }
  }

  // Left-overs of killed saves go first: they may hold the inode or the
  // space this save needs.
  RemoveAbandonedTemps(directory, BaseOf(target));
  std::string temp;
  const int fd = CreateLockedTemp(directory, BaseOf(target), temp);
  if (fd < 0) {
    const int error = errno;
    if (exists && DirectoryRefusesEntry(error)) {
      OpenInPlace(entry, target);
      return;
    }
    RaiseError(DiskErrorNumber(error, Stage::OpenOutput));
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
  entry.fd = fd;
  entry.tempPath = temp;
}

// Gives up an output file: the temporary file goes (before its lock goes
// with the close), the old file stays.
void DiscardOutput(Entry& entry) {
  if (!entry.tempPath.empty()) ::unlink(entry.tempPath.c_str());
  entry.tempPath.clear();
  if (entry.fd >= 0) ::close(entry.fd);
  entry.fd = -1;
}

int WriteOut(int fd, std::string_view bytes, off_t offset = -1) {
  while (!bytes.empty()) {
    ssize_t n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                           : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
  }
  return 0;
}

// Any failure while writing closes the file: it is discarded, and the error
// is raised with the number freed.
[[noreturn]] void FailOutput(int number, int error) {
  DiscardOutput(*gFiles[number]);
  gFiles[number].reset();
  RaiseError(DiskErrorNumber(error, Stage::Transfer));
}

void FlushFullBuffers(int number) {
  Entry& entry = *gFiles[number];
  // A file rewritten in place keeps its old contents until the close.
  if (entry.inPlace || entry.pending.size() < FILE_BUFFER_SIZE) return;
  std::size_t whole = entry.pending.size() / FILE_BUFFER_SIZE * FILE_BUFFER_SIZE;
  if (int error = WriteOut(entry.fd, std::string_view(entry.pending).substr(0, whole)); error != 0) {
    FailOutput(number, error);
  }
  entry.pending.erase(0, whole);
}

// Rewrites the file itself with everything written. The part beyond the old
// end is written first, so that a full disk or a size limit is met while
// the old contents are still whole (the file is cut back to them); then the
// old part is overwritten, the file cut to the new length and synced.
int RewriteInPlace(int fd, std::string_view bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  const auto oldSize = static_cast<std::size_t>(info.st_size);
  if (bytes.size() > oldSize) {
    if (int error = WriteOut(fd, bytes.substr(oldSize), static_cast<off_t>(oldSize)); error != 0) {
      if (::ftruncate(fd, info.st_size) != 0) {
        // The old contents are there all the same; only their length is not.
      }
      return error;
    }
  }
  if (int error = WriteOut(fd, bytes.substr(0, std::min(bytes.size(), oldSize)), 0); error != 0) return error;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

void CommitOutput(int number) {
  Entry& entry = *gFiles[number];
  if (entry.inPlace) {
    if (int error = LockFile(entry.fd, LOCK_EX); error != 0) FailOutput(number, error);
    if (int error = RewriteInPlace(entry.fd, entry.pending); error != 0) FailOutput(number, error);
    const int fd = entry.fd;
    entry.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) FailOutput(number, errno);
    return;
  }
  if (int error = WriteOut(entry.fd, entry.pending); error != 0) FailOutput(number, error);
  if (::fsync(entry.fd) != 0) FailOutput(number, errno);
  // The lock on the temporary file is held until it has its new name, so
  // that no other save takes it for abandoned before then.
  if (::rename(entry.tempPath.c_str(), entry.path.c_str()) != 0) FailOutput(number, errno);
  entry.tempPath.clear();
  ::close(entry.fd);
  entry.fd = -1;
  // The rename itself is made durable too; where a file system cannot sync
  // a directory the file is whole all the same.
  int dir = ::open(DirectoryOf(entry.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

Entry& OpenEntry(int number) {
  if (number < 1 || number > MAX_FILE_NUMBER || !gFiles[number]) RaiseError(52);
  return *gFiles[number];
}

Entry& OutputEntry(int number) {
  Entry& entry = OpenEntry(number);
  if (entry.mode != FileMode::Output) RaiseError(54);
  return entry;
}

void Write(int number, std::string_view bytes) {
  Entry& entry = OutputEntry(number);
  if (entry.serial) {
    entry.serial->write(bytes);
    return;
  }
  entry.pending.append(bytes);
  FlushFullBuffers(number);
}

// The next byte of an input file, or -1 at its end. Inside a quoted text a
// Ctrl-Z is a character: a text holding one is written in quotes, so that
// the program reads back what it wrote.
int Peek(Entry& entry, bool inQuotes = false) {
  if (entry.atEnd) return -1;
  if (entry.position == entry.length) {
    ssize_t n;
    do {
      n = ::read(entry.fd, entry.window.data(), entry.window.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseError(DiskErrorNumber(errno, Stage::Transfer));
    entry.position = 0;
    entry.length = static_cast<std::size_t>(n);
    if (n == 0) {
      entry.atEnd = true;
      return -1;
    }
  }
  auto byte = static_cast<unsigned char>(entry.window[entry.position]);
  if (byte == CTRL_Z && !inQuotes) {
    entry.atEnd = true;
    return -1;
  }
  return byte;
}

void Take(Entry& entry) { ++entry.position; }

// After a CR that ended a field a line feed belongs to it too.
void TakeLineEnd(Entry& entry) {
  Take(entry);
  if (Peek(entry) == '\n') Take(entry);
}

// After a closing quote or a blank that ended a number: blanks, then a
// comma or a line end is taken; anything else starts the next field.
void FinishField(Entry& entry) {
  while (Peek(entry) == ' ') Take(entry);
  int c = Peek(entry);
  if (c == ',') {
    Take(entry);
  } else if (c == '\r') {
    TakeLineEnd(entry);
  }
}

// The characters of one field; quoted is set for a text field in quotes.
std::string ReadField(int number, bool numberField, bool& quoted) {
  Entry& entry = OpenEntry(number);
  if (entry.mode != FileMode::Input || entry.serial) RaiseError(54);
  quoted = false;
  while (Peek(entry) == ' ') Take(entry);
  if (Peek(entry) < 0) RaiseError(62);
  std::string chars;
  if (!numberField && Peek(entry) == '"') {
    quoted = true;
    Take(entry);
    for (int c = Peek(entry, true); c >= 0 && c != '"'; c = Peek(entry, true)) {
      chars.push_back(static_cast<char>(c));
      Take(entry);
    }
    if (Peek(entry) == '"') Take(entry);
    FinishField(entry);
    return chars;
  }
  for (;;) {
    int c = Peek(entry);
    if (c < 0) return chars;
    if (c == ',') {
      Take(entry);
      return chars;
    }
    if (c == '\r') {
      TakeLineEnd(entry);
      return chars;
    }
    if (c == ' ' && numberField) {
      FinishField(entry);
      return chars;
    }
    Take(entry);
    // A zero byte is dropped; a line feed ends nothing, and a text drops it.
    if (c == 0 || (c == '\n' && !numberField)) continue;
    chars.push_back(static_cast<char>(c));
  }
}

void CloseEntry(int number) {
  Entry& entry = *gFiles[number];
  if (entry.serial) {
    std::unique_ptr<Entry> gone = std::move(gFiles[number]);
    gone->serial->close();
  } else if (entry.mode == FileMode::Output) {
    CommitOutput(number);
    gFiles[number].reset();
  } else {
    ::close(entry.fd);
    gFiles[number].reset();
  }
}

}  // namespace

bool IsDeviceName(std::string_view name) {
  static constexpr std::string_view DEVICES[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') return false;
  for (std::string_view device : DEVICES) {
    if (SameIgnoringCase(name.substr(0, 4), device)) return true;
  }
  return false;
}

void OpenFile(std::string_view name, FileMode mode, int number) {
  if (number < 1 || number > MAX_FILE_NUMBER) RaiseError(52);
  if (gFiles[number]) RaiseError(55);
  if (name.empty()) RaiseError(52);

  auto entry = std::make_unique<Entry>();
  entry->mode = mode;
  if (IsDeviceName(name)) {
    // Of the device names only the two serial ports are there to be opened;
    // the console, printer and pipe names give "Device unavailable".
    if (!SameIgnoringCase(name.substr(0, 3), "COM")) RaiseError(68);
    const int port = name[3] - '0';
    for (const auto& open : gFiles) {
      if (open && open->serial && open->serial->port() == port) RaiseError(55);
    }
    // Text after the colon would be port options; the defaults always apply.
    entry->serial = SerialPort::Open(port);
    gFiles[number] = std::move(entry);
    return;
  }

  std::string path;
  if (int error = MakeDiskPath(name, path); error != 0) RaiseError(error);
  path = FindExistingCase(path);
  if (mode == FileMode::Input) {
    OpenInput(*entry, path);
  } else {
    OpenOutput(*entry, path, number);
  }
  gFiles[number] = std::move(entry);
}

void WriteText(int number, std::string_view text) { Write(number, text); }

void WriteNumber(int number, float value) {
  OutputEntry(number);  // the number and mode are checked before the value is formatted
  Write(number, FormatNumber(value) + " ");
}

void EndLine(int number) {
  Entry& entry = OutputEntry(number);
  Write(number, entry.serial ? "\r" : "\r\n");
}

float ReadNumberField(int number) {
  bool quoted = false;
  std::string chars = ReadField(number, true, quoted);
  // Too big for single precision is an overflow too: an infinity would be
  // written back as "INF", which reads as 0.
  const float value = static_cast<float>(ParseNumber(chars));
  if (std::isinf(value)) RaiseError(6);
  return value;
}

std::string ReadTextField(int number) {
  bool quoted = false;
  std::string chars = ReadField(number, false, quoted);
  if (quoted) return chars;  // the text between the quotes, as it stands
  return ParseTextItem(chars).value;
}

void CloseFile(int number) {
  if (number < 1 || number > MAX_FILE_NUMBER || !gFiles[number]) return;
  CloseEntry(number);
}

void CloseAll() {
  // Every file is closed even when one fails; the first failure is raised.
  std::exception_ptr first;
  for (int number = 1; number <= MAX_FILE_NUMBER; ++number) {
    if (!gFiles[number]) continue;
    try {
      CloseEntry(number);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void CloseAllAtEnd() {
  for (int number = 1; number <= MAX_FILE_NUMBER; ++number) {
    if (!gFiles[number]) continue;
    std::unique_ptr<Entry> entry = std::move(gFiles[number]);
    try {
      if (entry->serial) {
        entry->serial->close();
      } else if (entry->mode == FileMode::Output) {
        DiscardOutput(*entry);
      } else {
        ::close(entry->fd);
      }
    } catch (...) {
      // The program is ending; the port has been released all the same.
    }
  }
}

bool IsFileOpen(int number) { return number >= 1 && number <= MAX_FILE_NUMBER && gFiles[number] != nullptr; }

}  // namespace rs
