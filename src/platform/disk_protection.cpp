#include "platform/disk_protection.h"

#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rs::disk {

namespace {

// The extended attributes the user can see on fd; none where the file
// system or the system has none.
int ReadExtended(int fd, ExtendedAttributes& extended) {
  extended.clear();
#ifdef __linux__
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: one was added since; ask again
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed since it was listed
      if (size < 0) return errno;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        extended.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) return errno;
    }
  }
  std::sort(extended.begin(), extended.end());
#else
  (void)fd;
#endif
  return 0;
}

}  // namespace

int ReadProtection(int fd, const struct stat& info, Protection& protection) {
  protection.info = info;
  return ReadExtended(fd, protection.extended);
}

bool GiveProtection(int fd, const Protection& old) {
  struct stat now = {};
  if (::fstat(fd, &now) != 0) return false;
  const struct stat& want = old.info;
  if (now.st_uid != want.st_uid || now.st_gid != want.st_gid) {
    if (::fchown(fd, now.st_uid == want.st_uid ? static_cast<uid_t>(-1) : want.st_uid,
                 now.st_gid == want.st_gid ? static_cast<gid_t>(-1) : want.st_gid) != 0)
      return false;
  }
#ifdef __linux__
  ExtendedAttributes has;
  if (ReadExtended(fd, has) != 0) return false;
  const auto named = [](const ExtendedAttributes& in, const std::string& name) {
    return std::find_if(in.begin(), in.end(), [&](const auto& item) { return item.first == name; });
  };
  for (const auto& wanted : old.extended) {
    const auto found = named(has, wanted.first);
    if (found != has.end() && found->second == wanted.second) continue;
    if (::fsetxattr(fd, wanted.first.c_str(), wanted.second.data(), wanted.second.size(), 0) != 0)
      return false;
  }
  // What the new file got by itself (from a default ACL, say) goes again.
  for (const auto& given : has) {
    if (named(old.extended, given.first) == old.extended.end() &&
        ::fremovexattr(fd, given.first.c_str()) != 0)
      return false;
  }
#endif
  // The mode last: it sets the ACL's mask as the old file's mode has it.
  if (::fchmod(fd, want.st_mode & 07777) != 0) return false;
  // What the system made of it is looked at, not assumed: it drops a
  // set-group-ID bit the user may not give without a word, for one.
  ExtendedAttributes given;
  return ::fstat(fd, &now) == 0 && now.st_uid == want.st_uid && now.st_gid == want.st_gid &&
         (now.st_mode & 07777) == (want.st_mode & 07777) && ReadExtended(fd, given) == 0 &&
         given == old.extended;
}

bool KeepsAllWhenReplaced(const struct stat& info) {
  return info.st_nlink == 1 && (info.st_uid == ::geteuid() || ::geteuid() == 0);
}

}  // namespace rs::disk
