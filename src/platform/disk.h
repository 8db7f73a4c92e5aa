// The one place that works disk files through the system's calls: finding a
// name in another letter case, following a name safely to its file, opening
// for reading under a shared lock, and the safe replacement of a file's
// contents. The file rules above it
// (runtime/files) see only this narrow interface, so tests can stand a disk
// with any fault in for the real one.
//
// Behind it, in its own files: the path walker (disk_walk), the replacing
// save (disk_replace), the in-place save (disk_in_place) and what protects a
// file (disk_protection). A save goes one way down and back: the place a
// name led to when it was read, and the file read itself, held open, are
// carried to the save, which looks at the name again only where it must
// (at the exchange that puts the new file in place, which tells what came
// out) and then replaces the file or rewrites it in place.
//
// Results are conditions, the system's errno values sorted into the kinds of
// failure the file rules tell apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace rs {

enum class DiskCondition {
  Ok,
  NotFound,           // no file of that name (ENOENT)
  PathNotFound,       // a directory on the way is missing or no directory (ENOTDIR, ELOOP)
  AccessDenied,       // EACCES, EPERM; a directory, device or pipe where a file belongs;
                      // a link not followed, a name that leads elsewhere than when it was read
  NotThatKind,        // EISDIR, ENOTTY: a directory, or a node that is no terminal
  ReadOnly,           // the medium is write-protected (EROFS)
  InUse,              // another holds the file (ETXTBSY, EBUSY, EAGAIN, a lock not had in time)
  TooManyFiles,       // EMFILE, ENFILE, or no free name for a temporary file
  DiskFull,           // ENOSPC, EDQUOT, EFBIG
  NameTooLong,        // ENAMETOOLONG
  DeviceUnavailable,  // ENXIO, ENODEV
  OutOfMemory,        // ENOMEM
  IoError,            // EIO and anything else
};

// The errno table, the one way a system error is sorted, for the disk and
// the serial port alike (each tells its conditions as its errors): 0 is Ok.
DiskCondition ClassifyErrno(int error);

// File and device names compare as the PC's file system compares them: ASCII
// letters alike in either case, every other byte as it is.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// A file as the disk tells files apart: its device and inode number.
struct DiskFileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const DiskFileKey&, const DiskFileKey&) = default;
};

// Where a name leads: the symbolic links followed on the way, the directory
// and the name at the end, and the file found there, if any.
struct DiskRoute {
  std::vector<DiskFileKey> links;  // each link followed, in order
  DiskFileKey directory;           // the directory the file is (or would be) in
  std::string base;                // its name there
  bool exists = false;
  // When it exists:
  DiskFileKey file;
  std::uint64_t linkCount = 0;  // the file's hard links
  std::uint32_t owner = 0;      // its user id
  std::uint32_t mode = 0;       // its permission bits (07777)
  bool regular = false;         // a plain file
};

// Whether a save by user may write where a name leads now, when it led
// `before` when it was read: by the same links to the same directory and
// name, and there either the file that was read (nowIsTheFileRead, which
// the disk tells by the file it holds open, never by a number), no file, or
// a file that can only be another copy's save of it: a plain file with no
// other name, of the same owner as the file read (of user, where none was
// read), with no permission bit the file read did not have. Any other
// change (a link swapped in, another file's second name, another user's
// file, a copy of the user's own more widely readable) is refused.
bool MayWriteInsteadOf(const DiskRoute& before, const DiskRoute& now, bool nowIsTheFileRead,
                       std::uint32_t user);

// The file a load read, kept open from the read until the last copy of its
// target goes (the save's commit): while it is open its inode cannot be
// freed, so no other file can be given its number, and the save tells "the
// file read" from any other file at the name by it.
class DiskHeldFile {
 public:
  virtual ~DiskHeldFile() = default;
};

// Where a name leads, as the file rules need it told: found once, when the
// file is read (or, for a name never read, when it is opened for writing),
// and carried to the save, which goes there only while the name still
// leads there (MayWriteInsteadOf).
//
// A file is known by one thing, where its name led: the directory it ended
// in and the name there (SamePlace). Two names of one file lead to one
// place, whatever links or letter case took them there.
struct DiskTarget {
  std::string name;   // the name in the letter case found, walked again only where a save must
  DiskRoute route;    // where it led
  std::string shown;  // that place as a path, for a trace to show: never compared
  std::shared_ptr<const DiskHeldFile> held;  // the file read, open; none for a name never read
};

// Whether two routes end at one place: the same directory, the same name there.
bool SamePlace(const DiskRoute& a, const DiskRoute& b);

// How a commit put the new contents in place, kept for a trace of the run
// to tell.
enum class DiskSaveWay {
  NotSaved,
  Exchanged,         // swapped in by one atomic exchange, and what came out was the file expected
  RenamedAfterLook,  // no exchange on this system or file system: a last look, then a rename over it
  Created,           // no file at the name: made, never put over one that came meanwhile
  RewrittenInPlace,  // the file itself rewritten, its old bytes kept to be put back
};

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
  // On failure the old file is left as it was, byte for byte; where even
  // putting it back failed, IoError.
  virtual DiskCondition commit() = 0;
  // Gives up: the old file stays as it was, nothing is left behind. Never fails.
  virtual void discard() = 0;
  // After a commit: how the new contents were put in place.
  virtual DiskSaveWay way() const { return DiskSaveWay::NotSaved; }
};

// Symbolic links are followed only where the kernel's rule for shared
// directories would follow them: in a sticky directory that anyone may
// write, only a link that belongs to the user or to the directory's owner.
// Another link there is AccessDenied, for reading and for writing alike.
class Disk {
 public:
  virtual ~Disk() = default;

  // The full path of the working directory; empty when it cannot be told.
  virtual std::string currentDirectory() = 0;
  // A name that names nothing in exactly its case but does in another leads
  // there (TRANSFER.SET for transfer.set), of several to the first in byte
  // order, when it is read or located; a save goes to the one found then.
  //
  // Opens a plain file for reading and takes its shared lock, which goes
  // with the reader; target tells where the name led, for a save of it, and
  // holds the file open until its last copy goes. NotFound when there is no such
  // file in an existing directory, PathNotFound when the directory is not
  // there; AccessDenied for anything but a plain file.
  virtual DiskCondition openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                                       DiskTarget& target) = 0;
  // Where a save of a name never read goes, in a directory that exists.
  virtual DiskCondition locateForWriting(const std::string& path, DiskTarget& target) = 0;
  // Starts the safe replacement of the file at target, the place the name
  // led to when it was read (or located), which may not exist. A save where
  // the name leads otherwise now (MayWriteInsteadOf) is refused with
  // AccessDenied, at the open and again at the commit, and nothing is
  // written. A file without any write permission bit, or one the user may
  // not write, is refused too, also for root.
  //
  // At the commit the file is replaced whole: the bytes go to a temporary
  // file beside it, which takes the old file's owner, group, mode and
  // extended attributes (its ACL among them) and is exchanged with it in
  // one step; what came out must be the file expected (the file read, held
  // open), or it is put back and looked at again. Where the system has no
  // exchange, a last look at the name comes just before a plain rename.
  // Temporary files left by killed saves are removed first. Where that would
  // lose something (a file with other hard links, an owner, group or
  // attribute the new file cannot be given) or the directory takes no new
  // entry or refuses the rename (a sticky directory, a file of another
  // user), the file is rewritten in place instead, its old bytes kept to be
  // put back should the rewrite fail.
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
  DiskCondition openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                               DiskTarget& target) override;
  DiskCondition locateForWriting(const std::string& path, DiskTarget& target) override;
  DiskCondition openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) override;

 private:
  Clock& clock_;
};

// Whether name has the form of a temporary file of a save of base:
// "." base "." process id "." twelve letters or digits.
bool IsTempFileName(std::string_view name, std::string_view base);

}  // namespace rs
