// Preloaded into the program by the save tests: every file the program
// creates through openat() is written down, with the mode it is created
// with, in the file that RINGSMITH_CREATIONS names, one "name mode" line
// each (the mode in octal). Then the real openat() runs.
//
// It defines both openat and openat64 itself, so it must not have the
// large-file names redirected onto each other as the rest of the build does.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

OpenAt RealOpenAt() {
  static const auto real = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
  return real;
}

int OpenAndRecord(int dir, const char* path, int flags, mode_t mode) {
  const char* log = std::getenv("RINGSMITH_CREATIONS");
  if ((flags & O_CREAT) != 0 && log != nullptr) {
    const int fd = RealOpenAt()(AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      char line[4200];
      const int n = std::snprintf(line, sizeof line, "%s %o\n", path, static_cast<unsigned>(mode));
      if (n > 0 && static_cast<std::size_t>(n) < sizeof line)
        (void)!::write(fd, line, static_cast<std::size_t>(n));
      ::close(fd);
    }
  }
  return RealOpenAt()(dir, path, flags, mode);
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
