// Preloaded into the program by the save tests: it stops the program at the
// moment its save exchanges the new settings file with the old one, just
// before the kernel does it, so that another user can change the folder
// exactly there.
//
// RINGSMITH_PAUSE_SOCKET names a listening unix socket: at the pause the
// program connects, sends one byte and waits until it reads one back (or
// the test closes the connection). Only once.
#include <dlfcn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> gPaused{false};

void Pause() {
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
  ::close(s);
}

}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  if ((flags & RENAME_EXCHANGE) != 0 && !gPaused.exchange(true)) {
    const int saved = errno;
    Pause();
    errno = saved;
  }
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
  return real(fromDir, from, toDir, to, flags);
}
