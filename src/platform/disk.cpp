#include "platform/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/disk_in_place.h"
#include "platform/disk_protection.h"
#include "platform/disk_replace.h"
#include "platform/disk_walk.h"

namespace rs {

namespace {
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

DiskCondition ClassifyErrno(int error) {
  switch (error) {
    case 0: return DiskCondition::Ok;
    case ENOENT: return DiskCondition::NotFound;
    case ENOTDIR:
    case ELOOP: return DiskCondition::PathNotFound;
    case EACCES:
    case EPERM: return DiskCondition::AccessDenied;
    case EISDIR:
    case ENOTTY: return DiskCondition::NotThatKind;
    case EROFS: return DiskCondition::ReadOnly;
    case ETXTBSY:
    case EBUSY:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return DiskCondition::InUse;
    case EMFILE:
    case ENFILE: return DiskCondition::TooManyFiles;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return DiskCondition::DiskFull;
    case ENAMETOOLONG: return DiskCondition::NameTooLong;
    case ENXIO:
    case ENODEV: return DiskCondition::DeviceUnavailable;
    case ENOMEM: return DiskCondition::OutOfMemory;
    default: return DiskCondition::IoError;
  }
}

bool SamePlace(const DiskRoute& a, const DiskRoute& b) {
  return a.directory == b.directory && a.base == b.base;
}

bool MayWriteInsteadOf(const DiskRoute& before, const DiskRoute& now, bool nowIsTheFileRead,
                       std::uint32_t user) {
  if (now.links != before.links || !SamePlace(now, before)) return false;
  if (!now.exists) return true;
  if (nowIsTheFileRead) return true;
  // Another file: only one that another copy of the program can have put in
  // the old one's place, with the protection the old one had. (No link at
  // all: it was replaced in turn as it was looked at.)
  if (!now.regular || now.linkCount > 1) return false;
  if (now.owner != (before.exists ? before.owner : user)) return false;
  return !before.exists || (now.mode & ~before.mode & 07777U) == 0;
}

namespace {

using disk::Descriptor;
using disk::Place;
using disk::SameFile;

// The file a load read, as the real disk holds it: open for reading.
// Where the name led to it straight, with no link on the way, in the
// working directory (which the run never leaves), the walk is not made
// again: its name there is all a save needs to go back to it.
class PosixHeldFile final : public DiskHeldFile {
 public:
  PosixHeldFile(int fd, std::string straightName) : fd_(fd), straightName_(std::move(straightName)) {}
  int fd() const { return fd_.get(); }
  // Empty where the route had a link or another directory.
  const std::string& straightName() const { return straightName_; }

 private:
  Descriptor fd_;
  std::string straightName_;
};

const PosixHeldFile* HeldFile(const DiskTarget& target) {
  return dynamic_cast<const PosixHeldFile*>(target.held.get());
}

// The file target holds open, or -1 (a name never read).
int HeldDescriptor(const DiskTarget& target) {
  const PosixHeldFile* held = HeldFile(target);
  return held != nullptr ? held->fd() : -1;
}

// The place of the file read, as it was found, without walking the name
// again: only where it was reached straight (PosixHeldFile). The facts are
// the file's own, from its descriptor.
bool PlaceOfHeldFile(const DiskTarget& target, Place& place) {
  const PosixHeldFile* held = HeldFile(target);
  if (held == nullptr || held->straightName().empty()) return false;
  place = Place{};
  place.base = held->straightName();
  place.route = target.route;
  if (::fstat(held->fd(), &place.info) != 0) return false;
  disk::DescribeFile(place.info, place.route);
  return true;
}

// Whether info describes the file target holds open. Exact: while that file
// is open its inode is not freed, so no other file has its device and inode
// number, whatever the file system gives a new file.
bool IsTheFileRead(const DiskTarget& target, const struct stat& info) {
  const int fd = HeldDescriptor(target);
  struct stat held = {};
  return fd >= 0 && ::fstat(fd, &held) == 0 && SameFile(held, info);
}

// Whether a save may go where place leads, when the name led where target
// says when it was read. A new file is the directory's to refuse, later.
int CheckWritable(const Place& place, const DiskTarget& target) {
  const bool fileRead = place.route.exists && IsTheFileRead(target, place.info);
  if (!MayWriteInsteadOf(target.route, place.route, fileRead, static_cast<std::uint32_t>(::geteuid())))
    return EACCES;
  if (!place.route.exists) return 0;
  // Replacing a directory, a device or a pipe by a file is no write to it.
  if (!S_ISREG(place.info.st_mode)) return EACCES;
  // A file without any write bit was made read-only: root, whom the bits do
  // not stop, leaves it alone too.
  if ((place.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

// Opens the plain file place ends in for reading and writing; the kernel
// tells whether the user may write it. The rules are then applied to the
// file that is open, whose facts replace what the name showed a moment
// before. EAGAIN when the entry is no longer a plain file (a link swapped
// in, say): the name is looked at again.
int OpenExisting(Place& place, const DiskTarget& target, Descriptor& fd) {
  fd.reset(::openat(place.folder.fd(), place.base.c_str(),
                    O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return errno == ELOOP || errno == ENOENT ? EAGAIN : errno;
  struct stat info = {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EAGAIN;
  place.info = info;
  disk::DescribeFile(info, place.route);
  if (int error = CheckWritable(place, target); error != 0) return error;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return 0;
}

// The file a save of target rewrites now, found by the walker, checked
// against where the name led when it was read and opened, looked up again
// while the name changes under it; none (fd closed) when there is none yet.
int FindFileToSave(const DiskTarget& target, Place& place, Descriptor& fd) {
  for (int lookup = 0;; ++lookup) {
    fd.reset();
    if (int error = disk::Walk(target.name, place); error != 0) return error;
    if (int error = CheckWritable(place, target); error != 0) return error;
    if (!place.route.exists) return 0;
    const int error = OpenExisting(place, target, fd);
    if (error != EAGAIN) return error;
    if (lookup == disk::MAX_LOOKUPS) return EACCES;
  }
}

// Reads through the file the target holds; its shared lock is given up
// when the reader goes, while the file stays open for the save.
class PosixReader final : public DiskReader {
 public:
  explicit PosixReader(std::shared_ptr<const PosixHeldFile> file) : file_(std::move(file)) {}
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;
  ~PosixReader() override { ::flock(file_->fd(), LOCK_UN); }

  DiskCondition read(char* data, std::size_t size, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(file_->fd(), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      got = 0;
      return ClassifyErrno(errno);
    }
    got = static_cast<std::size_t>(n);
    return DiskCondition::Ok;
  }

 private:
  std::shared_ptr<const PosixHeldFile> file_;
};

// The new contents are kept until the commit, the one place a save goes to
// the disk: it finds the file where the name led when it was read, and
// replaces it, makes it where there is none, or rewrites it in place. The
// file read stays open until the writer goes.
class PosixWriter final : public DiskWriter {
 public:
  PosixWriter(DiskTarget target, Clock& clock) : target_(std::move(target)), clock_(clock) {}

  DiskCondition write(std::string_view bytes) override {
    bytes_.append(bytes);
    return DiskCondition::Ok;
  }

  DiskCondition commit() override {
    const int error = save();
    discard();
    return ClassifyErrno(error);
  }

  void discard() override {
    bytes_.clear();
    bytes_.shrink_to_fit();
    target_.held.reset();
  }

  DiskSaveWay way() const override { return way_; }

 private:
  // The usual save, of a file reached straight and replaced whole, looks
  // at the name once, at the exchange, which tells what came out; anything
  // else (a file gone, rewritten in place, something else at the name) goes
  // the long way, from a walk of the name. -1 for that.
  int saveWhereRead() {
    Place place;
    if (!PlaceOfHeldFile(target_, place) || place.info.st_nlink == 0) return -1;
    if (CheckWritable(place, target_) != 0 || !disk::KeepsAllWhenReplaced(place.info)) return -1;
    disk::Protection protection;
    const int held = HeldDescriptor(target_);
    if (disk::ReadProtection(held, place.info, protection) != 0) return -1;
    const int result = disk::ReplaceFile(place, protection, held, target_.route, bytes_, clock_, way_);
    return result == EAGAIN || result == disk::USE_IN_PLACE ? -1 : result;
  }

  int save() {
    if (const int result = saveWhereRead(); result >= 0) return result;
    for (int lookup = 0;; ++lookup) {
      Place place;
      Descriptor old;
      if (int error = FindFileToSave(target_, place, old); error != 0) return error;
      if (!old) {
        const int error = disk::CreateFile(place, bytes_, clock_);
        // A file came where there was none: look again, it may be one to replace.
        if (error == EEXIST && lookup < disk::MAX_LOOKUPS) continue;
        if (error == 0) way_ = DiskSaveWay::Created;
        return error;
      }
      // Another copy's save in the place of the file read stands in for it
      // from here on, held open by old; the file read is of no more use.
      if (!IsTheFileRead(target_, place.info)) target_.held.reset();
      disk::Protection protection;
      if (disk::KeepsAllWhenReplaced(place.info) &&
          disk::ReadProtection(old.get(), place.info, protection) == 0) {
        // The file the exchange must take out of the name, held open: two
        // descriptors at most with the new file, which is all the run has.
        Descriptor expected;
        if (target_.held) {
          old.reset();
        } else {
          expected = std::move(old);
        }
        const int result =
            disk::ReplaceFile(place, protection, expected ? expected.get() : HeldDescriptor(target_),
                              target_.route, bytes_, clock_, way_);
        // Something else came out, and was put back: look at it.
        if (result == EAGAIN) {
          if (lookup < disk::MAX_LOOKUPS) continue;
          return EACCES;
        }
        if (result != disk::USE_IN_PLACE) return result;
        expected.reset();
        if (int error = FindFileToSave(target_, place, old); error != 0) return error;
        if (!old) return EACCES;  // gone meanwhile: not this save's to make again
      }
      const int error = disk::RewriteInPlace(old.get(), bytes_, clock_);
      if (error == 0) way_ = DiskSaveWay::RewrittenInPlace;
      return error;
    }
  }

  DiskTarget target_;
  Clock& clock_;
  std::string bytes_;
  DiskSaveWay way_ = DiskSaveWay::NotSaved;
};

}  // namespace

std::string PosixDisk::currentDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

DiskCondition PosixDisk::openForReading(const std::string& path, std::unique_ptr<DiskReader>& reader,
                                        DiskTarget& target) {
  for (int lookup = 0;; ++lookup) {
    Place place;
    if (int error = disk::Walk(path, place, true); error != 0) return ClassifyErrno(error);
    if (!place.route.exists) return DiskCondition::NotFound;
    // Only plain files: a directory cannot be read as one, and a pipe or a
    // device could make a read wait for ever.
    if (!S_ISREG(place.info.st_mode)) return DiskCondition::AccessDenied;
    Descriptor fd(::openat(place.folder.fd(), place.base.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info = {};
    if (fd && ::fstat(fd.get(), &info) != 0) return ClassifyErrno(errno);
    if (!fd || !S_ISREG(info.st_mode) || !SameFile(info, place.info)) {
      // Changed since it was looked up (a link swapped in, say): look again.
      if (!fd && errno != ELOOP && errno != ENOENT) return ClassifyErrno(errno);
      if (lookup < disk::MAX_LOOKUPS) continue;
      return DiskCondition::AccessDenied;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (int error = disk::LockFile(fd.get(), LOCK_SH, clock_); error != 0) return ClassifyErrno(error);
    // The file as it is open: the place a save of it is held to, and the
    // file itself, held open for it.
    disk::DescribeFile(info, place.route);
    const bool straight = place.route.links.empty() && !place.folder.owned;
    auto held = std::make_shared<const PosixHeldFile>(fd.release(), straight ? place.base : std::string());
    target.name = place.name;
    target.route = place.route;
    target.shown = disk::ShownPath(place);
    target.held = held;
    reader = std::make_unique<PosixReader>(std::move(held));
    return DiskCondition::Ok;
  }
}

DiskCondition PosixDisk::locateForWriting(const std::string& path, DiskTarget& target) {
  Place place;
  if (int error = disk::Walk(path, place, true); error != 0) return ClassifyErrno(error);
  target.held.reset();
#ifdef O_PATH
  // A plain file found there is the one the save is for, held open as a
  // file read is (a descriptor of the file alone, which opens nothing).
  if (place.route.exists && S_ISREG(place.info.st_mode)) {
    Descriptor fd(::openat(place.folder.fd(), place.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
      disk::DescribeFile(info, place.route);
      target.held = std::make_shared<const PosixHeldFile>(fd.release(), std::string());
    }
  }
#endif
  target.name = place.name;
  target.route = place.route;
  target.shown = disk::ShownPath(place);
  return DiskCondition::Ok;
}

DiskCondition PosixDisk::openForWriting(const DiskTarget& target, std::unique_ptr<DiskWriter>& writer) {
  // Refused now rather than at the close; the commit looks again. A file
  // read straight is only opened again where it is, for the kernel to tell
  // whether the user may write it; anything else there is walked to.
  Place place;
  Descriptor fd;
  if (PlaceOfHeldFile(target, place) && OpenExisting(place, target, fd) == 0 &&
      IsTheFileRead(target, place.info)) {
    writer = std::make_unique<PosixWriter>(target, clock_);
    return DiskCondition::Ok;
  }
  if (int error = FindFileToSave(target, place, fd); error != 0) return ClassifyErrno(error);
  writer = std::make_unique<PosixWriter>(target, clock_);
  return DiskCondition::Ok;
}

}  // namespace rs
