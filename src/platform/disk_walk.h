// The path walker of the disk layer: the one way a name is followed to its
// file, for a load and a save alike. It follows symbolic links itself, link
// by link, holding each directory it ends in open, so that what is found
// there cannot be sent elsewhere by a directory renamed or swapped meanwhile.
// Internal to src/platform (disk.cpp and the two saves).
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

#include "platform/disk.h"

namespace rs {
class Clock;
}  // namespace rs

namespace rs::disk {

// A descriptor closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);
std::string JoinPath(const std::string& directory, const std::string& base);

DiskFileKey KeyOf(const struct stat& info);
bool SameFile(const struct stat& a, const struct stat& b);
// The facts of a file the save's rules look at, from its status.
void DescribeFile(const struct stat& info, DiskRoute& route);

// A directory a file is reached in. The working directory has no
// descriptor of its own, so that a name there costs none; any other is
// held open.
struct Folder {
  Descriptor owned;
  std::string path = ".";  // as a path (absolute, or from the working directory), for a person

  int fd() const;
};

// Where a name leads, and the directory it ends in, held open.
struct Place {
  std::string name;  // the path walked, in the letter case found
  Folder folder;
  std::string base;
  struct stat info = {};  // the entry at the end, when route.exists
  DiskRoute route;
};

// Follows path to the file it names, link by link (the directories on the
// way are the system's business, as they are the kernel's). 0 or an errno
// value: EACCES for a link that is not followed, ELOOP for too many.
// With anotherCase, a name that is not there in its own case leads to one
// there in another, the first in byte order; place.name tells it.
int Walk(const std::string& path, Place& place, bool anotherCase = false);

// Where a place ends, as a path from the working directory, for a person.
std::string ShownPath(const Place& place);

// Times a name is looked up again when it changes while it is followed.
inline constexpr int MAX_LOOKUPS = 10;

// Waits for the flock of fd (LOCK_SH or LOCK_EX) for FILE_LOCK_WAIT_MS at
// most; EWOULDBLOCK then. A file system without locks is no failure.
int LockFile(int fd, int how, Clock& clock);

}  // namespace rs::disk
