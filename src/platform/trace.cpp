#include "platform/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/write_all.h"
#include "terminal/shown_bytes.h"

namespace rs {
namespace {

int traceFd = -1;
std::int64_t traceStartMs = 0;

}  // namespace

std::string OpenTrace(const std::string& path) {
  // A device must never be opened for writing here: opening a tty raises
  // DTR. What is there is looked at first, and checked again once open.
  struct stat before = {};
  if (::lstat(path.c_str(), &before) == 0) {
    if (S_ISLNK(before.st_mode)) return "is a symbolic link";
    if (!S_ISREG(before.st_mode)) return "is not a regular file";
  } else if (errno != ENOENT) {
    return std::string("cannot be opened (") + std::strerror(errno) + ")";
  }
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return "is a symbolic link";
    return std::string("cannot be opened (") + std::strerror(errno) + ")";
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "is not a regular file";
  }
  traceFd = fd;
  traceStartMs = MonotonicMilliseconds();
  return {};
}

bool Tracing() { return traceFd >= 0; }

void Trace(std::string_view event) {
  if (traceFd < 0) return;
  std::string line = std::to_string(MonotonicMilliseconds() - traceStartMs) + " ";
  line += event;
  line += '\n';
  if (WriteAll(traceFd, line).error != 0) {
    // A full disk or a file gone bad: the run goes on without its trace.
    ::close(traceFd);
    traceFd = -1;
  }
}

std::string TraceBytes(std::string_view bytes) { return ShowBytes(bytes, ShownBytes::Trace); }

}  // namespace rs
