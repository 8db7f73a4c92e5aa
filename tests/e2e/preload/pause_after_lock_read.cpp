// Preloaded into the program by the lock race tests: it stops the program
// just after it has read a UUCP lock file (at the close of the descriptor
// it read it through), before it acts on what it read, so that another
// copy can take its turn exactly there.
//
// RINGSMITH_PAUSE_SOCKET names a listening unix socket: at the pause the
// program connects, sends one byte and waits until it reads one back (or
// the test closes the connection). RINGSMITH_PAUSE_AT=n pauses after the
// n-th read of a lock file (the first when unset); only once.
//
// It defines open and open64 (and the openat pair) itself, so it must not
// have the large-file names redirected onto each other as the rest of the
// build does.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using Close = int (*)(int);

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::atomic<int> gLockFd{-1};
std::atomic<int> gReads{0};

bool IsLockFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strncmp(slash != nullptr ? slash + 1 : path, "LCK..", 5) == 0;
}

void Note(const char* path, int flags, int fd) {
  if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && IsLockFile(path)) gLockFd = fd;
}

void Pause() {
  static const Close realClose = Real<Close>("close");
  const char* where = std::getenv("RINGSMITH_PAUSE_SOCKET");
  if (where == nullptr) return;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, where, sizeof address.sun_path - 1);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    char byte = 'p';
    if (::write(s, &byte, 1) == 1) {
      while (::read(s, &byte, 1) < 0 && errno == EINTR) {
      }
    }
  }
  realClose(s);
}

int PauseAt() {
  const char* at = std::getenv("RINGSMITH_PAUSE_AT");
  return at != nullptr && *at != '\0' ? std::atoi(at) : 1;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

#define PAUSING_OPEN(name)                                \
  extern "C" int name(const char* path, int flags, ...) { \
    static const Open real = Real<Open>(#name);           \
    va_list args;                                         \
    va_start(args, flags);                                \
    const mode_t mode = ModeOf(flags, args);              \
    va_end(args);                                         \
    const int saved = errno;                              \
    const int fd = real(path, flags, mode);               \
    const int error = errno;                              \
    Note(path, flags, fd);                                \
    errno = fd < 0 ? error : saved;                       \
    return fd;                                            \
  }

#define PAUSING_OPENAT(name)                                       \
  extern "C" int name(int dir, const char* path, int flags, ...) { \
    static const OpenAt real = Real<OpenAt>(#name);                \
    va_list args;                                                  \
    va_start(args, flags);                                         \
    const mode_t mode = ModeOf(flags, args);                       \
    va_end(args);                                                  \
    const int saved = errno;                                       \
    const int fd = real(dir, path, flags, mode);                   \
    const int error = errno;                                       \
    Note(path, flags, fd);                                         \
    errno = fd < 0 ? error : saved;                                \
    return fd;                                                     \
  }

PAUSING_OPEN(open)
PAUSING_OPEN(open64)
PAUSING_OPENAT(openat)
PAUSING_OPENAT(openat64)

extern "C" int close(int fd) {
  static const Close real = Real<Close>("close");
  int expected = fd;
  const bool lock = fd >= 0 && gLockFd.compare_exchange_strong(expected, -1);
  const int result = real(fd);
  if (lock && ++gReads == PauseAt()) {
    const int saved = errno;
    Pause();
    errno = saved;
  }
  return result;
}
