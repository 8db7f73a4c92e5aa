// Preloaded into the program by the tests of a real serial device: the
// pseudo-terminal the program opens as its port is shown to it as a USB
// serial adapter (a character device of major 188, on no devpts), and the
// calls that drive the port's exclusive mode and modem lines are written
// down, one line each, in the file that RINGSMITH_PORT_CALLS names:
//
//   exclusive on      TIOCEXCL (answered as done, not passed on: a
//   exclusive off     TIOCNXCL  pseudo-terminal would keep it)
//   raise DTR RTS     TIOCMBIS with those lines (then passed on)
//   drop DTR RTS      TIOCMBIC with those lines (then passed on)
//
// RINGSMITH_SERIAL_STANDIN names the port as the program reaches it, from
// its working directory ("./com1"). The log is written by system calls of
// its own, which a signal handler may make.
//
// It defines fstat and fstat64 (and the statfs pair) itself, so it must not
// have the large-file names redirected onto each other as the rest of the
// build does.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

char gDevice[PATH_MAX];
char gLog[PATH_MAX];

// At load, in the directory the program runs in.
__attribute__((constructor)) void Find() {
  const char* port = std::getenv("RINGSMITH_SERIAL_STANDIN");
  if (port == nullptr || ::realpath(port, gDevice) == nullptr) gDevice[0] = '\0';
  const char* log = std::getenv("RINGSMITH_PORT_CALLS");
  if (log != nullptr && std::strlen(log) < sizeof gLog) std::memcpy(gLog, log, std::strlen(log) + 1);
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool IsPort(int fd) {
  if (gDevice[0] == '\0' || fd < 0) return false;
  char link[32], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strcmp(path, gDevice) == 0;
}

void Log(const char* line) {
  if (gLog[0] == '\0') return;
  const int saved = errno;
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, gLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd >= 0) {
    ::syscall(SYS_write, fd, line, std::strlen(line));
    ::syscall(SYS_close, fd);
  }
  errno = saved;
}

void LogLines(const char* what, const void* argument) {
  int bits = 0;
  if (argument != nullptr) std::memcpy(&bits, argument, sizeof bits);
  char line[64];
  std::snprintf(line, sizeof line, "%s%s%s\n", what, (bits & TIOCM_DTR) != 0 ? " DTR" : "",
                (bits & TIOCM_RTS) != 0 ? " RTS" : "");
  Log(line);
}

constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;  // /dev, where real ports live

template <typename Stat>
void AsAdapter(int fd, Stat* info) {
  if (info != nullptr && IsPort(fd)) info->st_rdev = makedev(188, 0);
}

template <typename StatFs>
void OffDevpts(int fd, StatFs* info) {
  if (info != nullptr && IsPort(fd)) info->f_type = TMPFS_MAGIC_NUMBER;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* info) noexcept {
  static const auto real = Real<int (*)(int, struct stat*)>("fstat");
  const int result = real(fd, info);
  if (result == 0) AsAdapter(fd, info);
  return result;
}

extern "C" int fstat64(int fd, struct stat64* info) noexcept {
  static const auto real = Real<int (*)(int, struct stat64*)>("fstat64");
  const int result = real(fd, info);
  if (result == 0) AsAdapter(fd, info);
  return result;
}

extern "C" int fstatfs(int fd, struct statfs* info) noexcept {
  static const auto real = Real<int (*)(int, struct statfs*)>("fstatfs");
  const int result = real(fd, info);
  if (result == 0) OffDevpts(fd, info);
  return result;
}

extern "C" int fstatfs64(int fd, struct statfs64* info) noexcept {
  static const auto real = Real<int (*)(int, struct statfs64*)>("fstatfs64");
  const int result = real(fd, info);
  if (result == 0) OffDevpts(fd, info);
  return result;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  static const auto real = Real<int (*)(int, unsigned long, void*)>("ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (IsPort(fd)) {
    switch (request) {
      case TIOCEXCL: Log("exclusive on\n"); return 0;
      case TIOCNXCL: Log("exclusive off\n"); return 0;
      case TIOCMBIS: LogLines("raise", argument); break;
      case TIOCMBIC: LogLines("drop", argument); break;
      default: break;
    }
  }
  return real(fd, request, argument);
}
