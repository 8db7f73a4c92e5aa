// Preloaded into the program by the save tests: what another program or
// the file system does at the moment the new settings file is put in place.
//
//   RINGSMITH_RENAME_REFUSAL=EPERM (or EACCES): every rename fails so, as a
//     sticky folder refuses a user's rename over another user's file;
//   RINGSMITH_RENAME_MEANWHILE=PATH: just before the first rename, a
//     symbolic link to PATH appears at its target, as if another program
//     had made one there since the save looked; then the rename runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The errno every rename fails with, 0 for none.
int Refusal() {
  const char* refusal = std::getenv("RINGSMITH_RENAME_REFUSAL");
  if (refusal == nullptr) return 0;
  if (std::strcmp(refusal, "EPERM") == 0) return EPERM;
  if (std::strcmp(refusal, "EACCES") == 0) return EACCES;
  return 0;
}

std::atomic<bool> gAppeared{false};

// 0 to go on with the real rename, else -1 with errno set.
int Before(int toDir, const char* to) {
  if (const int error = Refusal(); error != 0) {
    errno = error;
    return -1;
  }
  const char* link = std::getenv("RINGSMITH_RENAME_MEANWHILE");
  if (link != nullptr && !gAppeared.exchange(true)) {
    const int saved = errno;
    (void)::symlinkat(link, toDir, to);
    errno = saved;
  }
  return 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return Before(AT_FDCWD, to) != 0 ? -1 : real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return Before(toDir, to) != 0 ? -1 : real(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Before(toDir, to) != 0 ? -1 : real(fromDir, from, toDir, to, flags);
}
