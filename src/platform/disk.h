// The one place that works disk files through the system's calls: finding a
// name in another letter case, opening for reading under a shared lock, and
// the safe replacement of a file's contents. The file rules above it
// (runtime/files) see only this narrow interface, so tests can stand a disk
// with any fault in for the real one.
//
// Results are conditions, the system's errno values sorted into the kinds of
// failure the file rules tell apart.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace rs {

enum class DiskCondition {
  Ok,
  NotFound,           // no file of that name (ENOENT)
  PathNotFound,       // a directory on the way is missing or no directory (ENOTDIR, ELOOP)
  AccessDenied,       // EACCES, EPERM, EISDIR; a directory, device or pipe where a file belongs
  ReadOnly,           // the medium is write-protected (EROFS)
  InUse,              // another holds the file (ETXTBSY, EBUSY, EAGAIN, a lock not had in time)
  TooManyFiles,       // EMFILE, ENFILE, or no free name for a temporary file
  DiskFull,           // ENOSPC, EDQUOT, EFBIG
  NameTooLong,        // ENAMETOOLONG
  DeviceUnavailable,  // ENXIO, ENODEV
  OutOfMemory,        // ENOMEM
  IoError,            // EIO and anything else
};

// The errno table: 0 is Ok.
DiskCondition ClassifyErrno(int error);

// File and device names compare as the PC's file system compares them: ASCII
// letters alike in either case, every other byte as it is.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// A plain file open for reading, under a shared lock until it is destroyed.
class DiskReader {
 public:
  virtual ~DiskReader() = default;
  // Up to size bytes into data; got is 0 at the end of the file.
  virtual DiskCondition read(char* data, std::size_t size, std::size_t& got) = 0;
};

// The new contents of a file. The old contents stay whole until commit()
// puts the new ones in their place; a writer destroyed without a commit is
// discarded.
class DiskWriter {
 public:
  virtual ~DiskWriter() = default;
  // Adds bytes to the new contents.
  virtual DiskCondition write(std::string_view bytes) = 0;
  // The file now holds exactly what was written, and the writer is closed.
  // On failure the old file is left as it was where that can be done.
  virtual DiskCondition commit() = 0;
  // Gives up: the old file stays as it was, nothing is left behind. Never fails.
  virtual void discard() = 0;
};

// Where a save of a name goes.
struct DiskTarget {
  std::string path;      // the file to be written, symbolic links followed
  std::string fullPath;  // its full path: two names of one file give the same one
};

class Disk {
 public:
  virtual ~Disk() = default;

  // The full path of the working directory; empty when it cannot be told.
  virtual std::string currentDirectory() = 0;
  // A path that names nothing in exactly its case but does in another
  // (TRANSFER.SET for transfer.set) gives that name; of several the first
  // in byte order. Any other path is given back as it is.
  virtual std::string findName(const std::string& path) = 0;
  // Opens a plain file for reading and takes its shared lock. NotFound
  // when there is no such file in an existing directory, PathNotFound when
  // the directory is not there; AccessDenied for anything but a plain file.
  virtual DiskCondition openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                                       std::string& fullPath) = 0;
  // The file a save of path replaces, in a directory that exists.
  virtual DiskCondition locateForWriting(const std::string& path, DiskTarget& target) = 0;
  // Starts the safe replacement of target, which may not exist yet. In a
  // directory that takes a new entry the bytes go to a locked temporary
  // file beside it, renamed over it at the commit; temporary files left by
  // killed saves are removed first. Where the directory takes no new entry
  // but the file may be written, the file is rewritten in place at the
  // commit. A file the user may not write is refused (AccessDenied).
  virtual DiskCondition openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) = 0;
};

// A file another program holds locked is tried again every
// FILE_LOCK_RETRY_MS until FILE_LOCK_WAIT_MS have passed; then it is InUse.
inline constexpr int FILE_LOCK_WAIT_MS = 5000;
inline constexpr int FILE_LOCK_RETRY_MS = 10;

// The real disk, through POSIX calls. The waits for a lock go by clock.
class PosixDisk final : public Disk {
 public:
  explicit PosixDisk(Clock& clock = SystemClock()) : clock_(clock) {}
  std::string currentDirectory() override;
  std::string findName(const std::string& path) override;
  DiskCondition openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                               std::string& fullPath) override;
  DiskCondition locateForWriting(const std::string& path, DiskTarget& target) override;
  DiskCondition openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) override;

 private:
  Clock& clock_;
};

// Whether name has the form of a temporary file of a save of base:
// "." base "." process id "." twelve letters or digits.
bool IsTempFileName(std::string_view name, std::string_view base);

}  // namespace rs
