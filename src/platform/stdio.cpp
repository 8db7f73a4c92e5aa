#include "platform/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write_all.h"

namespace rs {

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one: those
    // below it are open already.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int FreeDescriptors(int upTo) {
  // Counted by taking them: copies of standard input, all given back.
  int taken[64];
  int count = 0;
  if (upTo > 64) upTo = 64;
  while (count < upTo) {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    taken[count++] = fd;
  }
  for (int i = 0; i < count; ++i) ::close(taken[i]);
  return count;
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int WriteStandardOutput(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes).error; }
void WriteStandardError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

}  // namespace rs
