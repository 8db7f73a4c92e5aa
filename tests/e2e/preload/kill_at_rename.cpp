// Preloaded into the program by the save tests: the process is killed at
// the moment the new settings file would be put in place, as a kill -9 or a
// power cut there would end it. The program renames nothing else.
#include <signal.h>
#include <unistd.h>

namespace {
[[noreturn]] void KillHere() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}
}  // namespace

extern "C" int rename(const char*, const char*) { KillHere(); }
extern "C" int renameat(int, const char*, int, const char*) { KillHere(); }
extern "C" int renameat2(int, const char*, int, const char*, unsigned) { KillHere(); }
