// Preloaded into the program by the test of how often a save looks at its
// file: every call that asks the system for the working directory or looks
// a name up, one line each, in the file that RINGSMITH_LOOKUPS names; then
// the real call runs.
//
//   cwd [NAME]     getcwd(), or realpath() of the relative NAME (it asks too)
//   lookup NAME    a status, access, link-reading or opening call on NAME
//   open NAME      an opening call on NAME (also written as a lookup)
//
// NAME is as the program gave it. A rename is the save's own act, not a
// look, and is not written.
//
// It defines both stat and stat64 (and the other pairs) itself, so it must
// not have the large-file names redirected onto each other as the rest of
// the build does.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Written by system calls of its own, so that the log is not taken for the
// program's files.
void Log(const char* what, const char* name = nullptr) {
  const char* log = std::getenv("RINGSMITH_LOOKUPS");
  if (log == nullptr) return;
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd < 0) return;
  char line[4200];
  const int n = name != nullptr ? std::snprintf(line, sizeof line, "%s %s\n", what, name)
                                : std::snprintf(line, sizeof line, "%s\n", what);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof line) ::syscall(SYS_write, fd, line, n);
  ::syscall(SYS_close, fd);
}

void Lookup(const char* name) {
  if (name != nullptr && name[0] != '\0') Log("lookup", name);
}

void Open(const char* name) {
  Lookup(name);
  if (name != nullptr && name[0] != '\0') Log("open", name);
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" char* getcwd(char* buffer, size_t size) {
  Log("cwd");
  static const auto real = Real<char* (*)(char*, size_t)>("getcwd");
  return real(buffer, size);
}

extern "C" char* realpath(const char* name, char* resolved) {
  if (name != nullptr && name[0] != '/') Log("cwd", name);
  static const auto real = Real<char* (*)(const char*, char*)>("realpath");
  return real(name, resolved);
}

#define RECORDING_OPEN(fn)                                              \
  extern "C" int fn(const char* path, int flags, ...) {                 \
    va_list args;                                                       \
    va_start(args, flags);                                              \
    const mode_t mode = ModeOf(flags, args);                            \
    va_end(args);                                                       \
    Open(path);                                                         \
    static const auto real = Real<int (*)(const char*, int, ...)>(#fn); \
    return real(path, flags, mode);                                     \
  }
RECORDING_OPEN(open)
RECORDING_OPEN(open64)

#define RECORDING_OPENAT(fn)                                                 \
  extern "C" int fn(int dir, const char* path, int flags, ...) {             \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    const mode_t mode = ModeOf(flags, args);                                 \
    va_end(args);                                                            \
    Open(path);                                                              \
    static const auto real = Real<int (*)(int, const char*, int, ...)>(#fn); \
    return real(dir, path, flags, mode);                                     \
  }
RECORDING_OPENAT(openat)
RECORDING_OPENAT(openat64)

// The real call of that name, found each time: stat and lstat share a type.
template <typename Status>
int StatusOf(const char* fn, const char* path, Status* info) {
  Lookup(path);
  return reinterpret_cast<int (*)(const char*, Status*)>(::dlsym(RTLD_NEXT, fn))(path, info);
}

template <typename Status>
int StatusAt(const char* fn, int dir, const char* path, Status* info, int flags) {
  Lookup(path);
  return reinterpret_cast<int (*)(int, const char*, Status*, int)>(::dlsym(RTLD_NEXT, fn))(dir, path, info,
                                                                                           flags);
}

extern "C" int stat(const char* path, struct stat* info) { return StatusOf("stat", path, info); }
extern "C" int stat64(const char* path, struct stat64* info) { return StatusOf("stat64", path, info); }
extern "C" int lstat(const char* path, struct stat* info) { return StatusOf("lstat", path, info); }
extern "C" int lstat64(const char* path, struct stat64* info) { return StatusOf("lstat64", path, info); }
extern "C" int fstatat(int dir, const char* path, struct stat* info, int flags) {
  return StatusAt("fstatat", dir, path, info, flags);
}
extern "C" int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  return StatusAt("fstatat64", dir, path, info, flags);
}

extern "C" int access(const char* path, int how) {
  Lookup(path);
  static const auto real = Real<int (*)(const char*, int)>("access");
  return real(path, how);
}

extern "C" int faccessat(int dir, const char* path, int how, int flags) {
  Lookup(path);
  static const auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
  return real(dir, path, how, flags);
}

extern "C" ssize_t readlinkat(int dir, const char* path, char* buffer, size_t size) {
  Lookup(path);
  static const auto real = Real<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
  return real(dir, path, buffer, size);
}
