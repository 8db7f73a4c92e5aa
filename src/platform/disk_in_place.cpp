#include "platform/disk_in_place.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/disk_walk.h"
#include "platform/write_all.h"

namespace rs::disk {

namespace {

// Writes bytes at offset: the one write loop, after a seek.
WriteResult WriteAt(int fd, std::string_view bytes, std::size_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return {0, errno};
  return WriteAll(fd, bytes);
}

// The whole contents of a file, from its start.
int ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  char piece[4096];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
}

// Puts back the old bytes of a file whose rewrite in place failed:
// `overwritten` bytes from its start were written over, and when cutAt is
// not npos it was cut there. False when that failed too.
bool PutBack(int fd, std::string_view old, std::size_t overwritten, std::size_t cutAt) {
  bool whole = WriteAt(fd, old.substr(0, overwritten), 0).error == 0;
  if (cutAt != std::string_view::npos) whole = whole && WriteAt(fd, old.substr(cutAt), cutAt).error == 0;
  whole = whole && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0;
  return whole && ::fsync(fd) == 0;
}

}  // namespace

// Growing, the part beyond the old end goes first, so that a limit is met
// before the old bytes are touched.
int RewriteInPlace(int fd, std::string_view bytes, Clock& clock) {
  if (int error = LockFile(fd, LOCK_EX, clock); error != 0) return error;
  std::string old;
  if (int error = ReadWhole(fd, old); error != 0) return error;
  const std::size_t common = std::min(bytes.size(), old.size());
  std::size_t overwritten = 0;
  std::size_t cutAt = std::string_view::npos;
  int error = 0;
  if (bytes.size() > old.size()) error = WriteAt(fd, bytes.substr(old.size()), old.size()).error;
  if (error == 0) {
    const WriteResult head = WriteAt(fd, bytes.substr(0, common), 0);
    overwritten = head.written;
    error = head.error;
  }
  if (error == 0 && bytes.size() < old.size()) {
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      error = errno;
    } else {
      cutAt = bytes.size();
    }
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
    overwritten = common;  // what reached the disk cannot be told
  }
  if (error == 0) return 0;
  // Where the old bytes cannot be put back either, the file may be half
  // written: that is told as a device error, not as the first failure.
  return PutBack(fd, old, overwritten, cutAt) ? error : EIO;
}

}  // namespace rs::disk
