// Running part of a test as another user: root may read and write anything,
// so a test of what permission bits refuse drops to nobody in a child
// process. What that user must run (the program, a preload) is staged where
// it can reach it, as the build tree may lie in a folder only root may enter
// (a clone under /root, mode 0700).
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace rs::testing {

inline constexpr uid_t NOBODY = 65534;
inline constexpr gid_t NOGROUP = 65534;

// Becomes nobody when root; as any other user stays as it is. For a child
// before exec: async-signal-safe.
inline bool BecomeNobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(NOGROUP) == 0 && ::setuid(NOBODY) == 0;
}

// Runs body in a child process that is nobody and gives its exit status, or
// -1 when the child could not become nobody (the test does not run as root).
inline int AsNobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() != 0 || !BecomeNobody()) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return -1;
  return WEXITSTATUS(status);
}

// Runs body as an ordinary user: as any user but root, as it is; as root, as
// nobody (AsNobody), with each of openedToIt (a directory, a device) first
// made readable and writable by everyone.
inline int AsOrdinaryUser(const std::vector<std::string>& openedToIt, const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  for (const std::string& path : openedToIt) {
    std::error_code ignored;
    ::chmod(path.c_str(), std::filesystem::is_directory(path, ignored) ? 0777 : 0666);
  }
  return AsNobody(body);
}

// A copy of file that every user may run, in a folder of this process's
// own under /tmp that every user may enter; the same copy for the same file
// all along, and the folder removed when the process ends. /tmp, not
// $TMPDIR: that may be as private as the build tree.
inline std::string StagedForEveryone(const std::string& file) {
  struct Staging {
    std::string folder;
    pid_t owner = ::getpid();
    std::map<std::string, std::string> copies;
    ~Staging() {
      // A forked child that ends by exit() leaves the folder to its parent.
      std::error_code ignored;
      if (!folder.empty() && ::getpid() == owner) std::filesystem::remove_all(folder, ignored);
    }
  };
  static Staging staging;
  if (staging.folder.empty()) {
    std::string name = "/tmp/ringsmith-staged-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr || ::chmod(name.c_str(), 0755) != 0)
      throw std::system_error(errno, std::generic_category(), "staging folder " + name);
    staging.folder = name;
  }
  auto [at, made] = staging.copies.try_emplace(file);
  if (made) {
    // Numbered, as two files may share a name.
    const std::filesystem::path copy = std::filesystem::path(staging.folder) /
                                       std::to_string(staging.copies.size()) /
                                       std::filesystem::path(file).filename();
    std::filesystem::create_directory(copy.parent_path());
    std::filesystem::permissions(copy.parent_path(), std::filesystem::perms(0755));
    std::filesystem::copy_file(file, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    at->second = copy.string();
  }
  return at->second;
}

}  // namespace rs::testing
