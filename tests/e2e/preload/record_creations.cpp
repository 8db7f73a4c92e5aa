// Preloaded into the program by the save tests: what it does to files, one
// line each, in the file that RINGSMITH_CREATIONS names, in the order it
// happened; then the real call runs.
//
//   open NAME MODE    a file created through openat(), as named, its mode in octal
//   write PATH        a write to a regular file (not the terminal, not a pipe)
//   truncate PATH     a file cut to a length
//   sync PATH         fsync() or fdatasync() of a file or a folder
//   rename FROM TO    a rename, each name as given, after its folder's path
//
// PATH is what the descriptor stands for now (/proc/self/fd), so a file
// synced before its rename shows its old name.
//
// It defines both openat and openat64 (and the other pairs) itself, so it
// must not have the large-file names redirected onto each other as the rest
// of the build does.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The log is written by system calls of its own, so that its writes are not
// taken for the program's.
void Log(const char* format, const char* a, const char* b = "") {
  const char* log = std::getenv("RINGSMITH_CREATIONS");
  if (log == nullptr) return;
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd < 0) return;
  char line[8400];
  const int n = std::snprintf(line, sizeof line, format, a, b);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof line) ::syscall(SYS_write, fd, line, n);
  ::syscall(SYS_close, fd);
}

// What the descriptor (or AT_FDCWD) stands for, or "" when that cannot be
// told.
void PathOf(int fd, char (&path)[4096]) {
  char link[64];
  if (fd == AT_FDCWD) {
    std::snprintf(link, sizeof link, "/proc/self/cwd");
  } else {
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  }
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
}

void LogOnFile(const char* what, int fd, bool regularOnly) {
  struct stat info = {};
  if (regularOnly && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) return;
  char path[4096];
  PathOf(fd, path);
  Log("%s %s\n", what, path);
}

void LogRename(int fromDir, const char* from, int toDir, const char* to) {
  char fromPath[4096] = "", toPath[4096] = "";
  if (from[0] != '/') PathOf(fromDir, fromPath);
  if (to[0] != '/') PathOf(toDir, toPath);
  char joined[8400];
  std::snprintf(joined, sizeof joined, "%s%s%s %s%s%s", fromPath, from[0] != '/' ? "/" : "", from, toPath,
                to[0] != '/' ? "/" : "", to);
  Log("rename %s\n", joined);
}

using OpenAt = int (*)(int, const char*, int, ...);

int OpenAndRecord(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0) {
    char modeText[16];
    std::snprintf(modeText, sizeof modeText, "%o", static_cast<unsigned>(mode));
    Log("open %s %s\n", path, modeText);
  }
  static const auto real = Real<OpenAt>("openat");
  return real(dir, path, flags, mode);
}

}  // namespace

#define RECORDING_OPENAT(name)                                     \
  extern "C" int name(int dir, const char* path, int flags, ...) { \
    mode_t mode = 0;                                               \
    if ((flags & O_CREAT) != 0) {                                  \
      va_list args;                                                \
      va_start(args, flags);                                       \
      mode = static_cast<mode_t>(va_arg(args, unsigned));          \
      va_end(args);                                                \
    }                                                              \
    return OpenAndRecord(dir, path, flags, mode);                  \
  }

RECORDING_OPENAT(openat)
RECORDING_OPENAT(openat64)

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  LogOnFile("write", fd, true);
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, size);
}

#define RECORDING_PWRITE(name)                                                            \
  extern "C" ssize_t name(int fd, const void* data, size_t size, off64_t offset) {        \
    LogOnFile("write", fd, true);                                                         \
    static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>(#name); \
    return real(fd, data, size, offset);                                                  \
  }
RECORDING_PWRITE(pwrite)
RECORDING_PWRITE(pwrite64)

#define RECORDING_FTRUNCATE(name)                                \
  extern "C" int name(int fd, off64_t length) {                  \
    LogOnFile("truncate", fd, true);                             \
    static const auto real = Real<int (*)(int, off64_t)>(#name); \
    return real(fd, length);                                     \
  }
RECORDING_FTRUNCATE(ftruncate)
RECORDING_FTRUNCATE(ftruncate64)

#define RECORDING_SYNC(name)                            \
  extern "C" int name(int fd) {                         \
    LogOnFile("sync", fd, false);                       \
    static const auto real = Real<int (*)(int)>(#name); \
    return real(fd);                                    \
  }
RECORDING_SYNC(fsync)
RECORDING_SYNC(fdatasync)

extern "C" int rename(const char* from, const char* to) {
  LogRename(AT_FDCWD, from, AT_FDCWD, to);
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  LogRename(fromDir, from, toDir, to);
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  LogRename(fromDir, from, toDir, to);
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}
