// The few facts of the process and its files that the map of the serial
// ports is made from: a configuration file as found, the environment, and
// whether the process runs with privileges its user does not have.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace rs {

struct ConfigFile {
  enum class State { Missing, Unreadable, Read };
  State state = State::Missing;
  int error = 0;        // Unreadable: the errno, or 0 for a file too long
  bool regular = true;  // Read: false for a device, FIFO or folder
  uid_t owner = 0;      // Read: the owner and mode of what was opened
  mode_t mode = 0;
  std::string text;  // Read and regular: the whole file
};

// The mode bits that let group or others change a file.
inline constexpr mode_t GROUP_OR_OTHERS_WRITE = S_IWGRP | S_IWOTH;

// The longest configuration file read; a longer one counts as unreadable.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 64 * 1024;

// Opens path (following links, as a user's dotfiles often are) without
// waiting on a FIFO or a device and reads it whole. A missing file, or a
// missing folder on the way, is Missing.
ConfigFile ReadConfigFile(const std::string& path);

// The variable's value; none when it is unset.
std::optional<std::string> EnvironmentValue(const char* name);

// Set-user-ID, set-group-ID or with file capabilities: the kernel's
// AT_SECURE, which is what secure_getenv goes by.
bool RunsPrivileged();

// The effective user, the one a file must belong to (or root).
uid_t EffectiveUser();

}  // namespace rs
