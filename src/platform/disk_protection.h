// What protects a file beyond its contents: owner, group and mode, and the
// extended attributes (the ACL, "system.posix_acl_access", is one). A
// replacing save reads it from the old file and gives it to the new one, or
// learns that it cannot and rewrites the file in place instead. Internal to
// src/platform.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace rs::disk {

// By name in byte order.
using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>;

struct Protection {
  struct stat info = {};
  ExtendedAttributes extended;
};

// The protection of the open file fd, whose status is info; 0 or errno.
int ReadProtection(int fd, const struct stat& info, Protection& protection);

// Gives the file fd the protection old describes. False when any part of it
// cannot be given exactly, so that no save widens who may read or write it.
bool GiveProtection(int fd, const Protection& old);

// Whether a new file can keep everything of this one: not another user's
// ownership (only root may give a file away), and no other hard links,
// which would keep the old contents.
bool KeepsAllWhenReplaced(const struct stat& info);

}  // namespace rs::disk
