// Preloaded into the program by the save tests: the process is killed at
// the moment the new settings file would be put in place, as a kill -9 or a
// power cut there would end it. The program renames nothing else.
#include <signal.h>
#include <unistd.h>

extern "C" int rename(const char*, const char*) {
  ::kill(::getpid(), SIGKILL);
  return -1;
}
