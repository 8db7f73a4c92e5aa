#include "platform/disk_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace rs::disk {

namespace {
constexpr int MAX_LINK_HOPS = 40;
}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& base) {
  if (directory == ".") return base;
  if (!directory.empty() && directory.back() == '/') return directory + base;
  return directory + "/" + base;
}

DiskFileKey KeyOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void DescribeFile(const struct stat& info, DiskRoute& route) {
  route.exists = true;
  route.file = KeyOf(info);
  route.linkCount = static_cast<std::uint64_t>(info.st_nlink);
  route.owner = static_cast<std::uint32_t>(info.st_uid);
  route.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  route.regular = S_ISREG(info.st_mode);
}

int Folder::fd() const { return owned ? owned.get() : AT_FDCWD; }

namespace {

// Goes on from folder into where (relative to it, or absolute).
int EnterFolder(Folder& folder, const std::string& where) {
  if (where == ".") return 0;
  int fd = ::openat(folder.fd(), where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
#ifdef O_PATH
  // A directory one may search but not list is still one to save in.
  if (fd < 0 && errno == EACCES) fd = ::openat(folder.fd(), where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  // A directory missing on the way is a path not found, not a file.
  if (fd < 0) return errno == ENOENT ? ENOTDIR : errno;
  folder.path = where.front() == '/' ? where : JoinPath(folder.path, where);
  folder.owned.reset(fd);
  return 0;
}

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the system is set to, since the program follows links
// itself: in a sticky directory that anyone may write, only a link of the
// user's own or of the directory's owner is followed. Like the kernel's, it
// covers the name and each link it leads to, not the directories passed
// through on the way.
bool MayFollow(const struct stat& link, const struct stat& directory) {
  const bool shared = (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

// The text of the link base in folder, which must still be the link that
// info describes (EAGAIN when it has been replaced since).
int ReadLink(const Folder& folder, const std::string& base, const struct stat& info, std::string& to) {
  std::vector<char> text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
  ssize_t n = -1;
#ifdef O_PATH
  // Through a descriptor of the link itself: the text read is that of the
  // link whose owner was looked at.
  const Descriptor link(::openat(folder.fd(), base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (link) {
    struct stat held = {};
    if (::fstat(link.get(), &held) != 0 || !S_ISLNK(held.st_mode) || !SameFile(held, info)) return EAGAIN;
    n = ::readlinkat(link.get(), "", text.data(), text.size());
  }
#endif
  if (n < 0) {
    n = ::readlinkat(folder.fd(), base.c_str(), text.data(), text.size());
    if (n < 0) return errno == EINVAL ? EAGAIN : errno;  // no longer a link
    struct stat after = {};
    if (::fstatat(folder.fd(), base.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(after, info))
      return EAGAIN;
  }
  if (static_cast<std::size_t>(n) >= text.size()) return EAGAIN;  // grown since: a new link
  to.assign(text.data(), static_cast<std::size_t>(n));
  return to.empty() ? ENOENT : 0;
}

// The name in folder that is base in another letter case, the first such
// in byte order; empty where there is none.
std::string NameInAnotherCase(const Folder& folder, const std::string& base) {
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return {};
  }
  std::string best;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view candidate = item->d_name;
    if (SameIgnoringCase(candidate, base) && (best.empty() || candidate < best)) best = candidate;
  }
  ::closedir(dir);
  return best;
}

}  // namespace

int Walk(const std::string& path, Place& place, bool anotherCase) {
  place = Place{};
  place.name = path;
  if (int error = EnterFolder(place.folder, DirectoryOf(path)); error != 0) return error;
  std::string base = BaseOf(path);
  int lookups = 0;
  for (int hop = 0;;) {
    if (base.empty() || base == "." || base == "..") return EISDIR;
    struct stat entry = {};
    const bool exists = ::fstatat(place.folder.fd(), base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return errno;
    // The name as given only: what a link leads to is taken as it is written.
    if (!exists && hop == 0 && anotherCase) {
      anotherCase = false;
      if (std::string other = NameInAnotherCase(place.folder, base); !other.empty()) {
        base = std::move(other);
        place.name = JoinPath(DirectoryOf(path), base);
        continue;
      }
    }
    struct stat directory = {};
    if (::fstatat(place.folder.fd(), ".", &directory, 0) != 0) return errno;
    if (!exists || !S_ISLNK(entry.st_mode)) {
      place.base = base;
      place.info = entry;
      place.route.directory = KeyOf(directory);
      place.route.base = base;
      if (exists) DescribeFile(entry, place.route);
      return 0;
    }
    if (hop == MAX_LINK_HOPS) return ELOOP;
    if (!MayFollow(entry, directory)) return EACCES;
    std::string to;
    if (int error = ReadLink(place.folder, base, entry, to); error != 0) {
      if (error == EAGAIN && ++lookups < MAX_LOOKUPS) continue;  // it changed as it was read: look again
      return error;
    }
    place.route.links.push_back(KeyOf(entry));
    if (int error = EnterFolder(place.folder, DirectoryOf(to)); error != 0) return error;
    base = BaseOf(to);
    ++hop;
  }
}

std::string ShownPath(const Place& place) { return JoinPath(place.folder.path, place.base); }

// A file rewritten in place is locked exclusively while it is rewritten, and
// shared while it is read, so that two copies of the program never mix
// their bytes and a read never sees half a rewrite: the one that comes
// second waits for the other, for a while (FILE_LOCK_WAIT_MS).
int LockFile(int fd, int how, Clock& clock) {
  const std::int64_t deadline = clock.nowMs() + FILE_LOCK_WAIT_MS;
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return 0;  // a file system without locks: go on
    if (clock.nowMs() >= deadline) return EWOULDBLOCK;
    clock.sleepMs(FILE_LOCK_RETRY_MS);
  }
  return 0;
}

}  // namespace rs::disk
