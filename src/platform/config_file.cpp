/*
 * Reads a configuration file whole into a ConfigFile, and answers questions about the process's
 * environment, privileges and effective user. ReadConfigFile reports failures through the returned
 * state and errno. For a file it reads, owner and mode come from the open descriptor, so they
 * describe the same file as the text.
 */
#include "platform/config_file.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rs {

ConfigFile ReadConfigFile(const std::string& path) {
  ConfigFile file;
  // A device is never opened, not even to be refused: opening a tty raises
  // DTR. What the name leads to is looked at first, and again once open.
  struct stat found = {};
  // When stat fails, control goes on to open, whose errno, if it fails too, decides between
  // Missing and Unreadable.
  if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
    file.state = ConfigFile::State::Read;
    file.owner = found.st_uid;
    file.mode = found.st_mode & 07777;
    file.regular = false;
    return file;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    file.state = ConfigFile::State::Unreadable;
    file.error = errno;
    return file;
  }
  struct stat st = {};
  if (::fstat(fd, &st) != 0) {
    file.state = ConfigFile::State::Unreadable;
    file.error = errno;
    ::close(fd);
    return file;
  }
  file.state = ConfigFile::State::Read;
  file.owner = st.st_uid;
  file.mode = st.st_mode & 07777;
  file.regular = S_ISREG(st.st_mode);
  if (!file.regular) {
    ::close(fd);
    return file;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The whole struct is replaced, so text gathered by earlier reads is dropped with it.
      file = {ConfigFile::State::Unreadable, errno, true, st.st_uid, st.st_mode & 07777, {}};
      break;
    }
    if (got == 0) break;
    // Tested before the append: 65536 bytes in all still pass, and one more makes the file
    // Unreadable with error 0.
    if (file.text.size() + static_cast<std::size_t>(got) > CONFIG_FILE_LIMIT) {
      file = {ConfigFile::State::Unreadable, 0, true, st.st_uid, st.st_mode & 07777, {}};
      break;
    }
    file.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return file;
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing gives an empty string, not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool RunsPrivileged() {
#if defined(__linux__)
  return ::getauxval(AT_SECURE) != 0;
#else
  return ::getuid() != ::geteuid() || ::getgid() != ::getegid();
#endif
}

uid_t EffectiveUser() { return ::geteuid(); }

}  // namespace rs
