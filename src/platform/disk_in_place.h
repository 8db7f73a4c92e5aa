// The in-place save: the file itself is rewritten, for where replacing it
// would lose something or is refused. Its inode, owner, mode, ACL and
// attributes are untouched, and every hard link shows the new contents.
// Internal to src/platform.
#pragma once

#include <string_view>

namespace rs {
class Clock;
}  // namespace rs

namespace rs::disk {

// Rewrites the open file fd to hold exactly bytes, under its exclusive lock,
// its old bytes kept: whatever fails (a size limit, a full disk, an I/O
// error), they are put back before the failure is told; EIO where even that
// failed. 0 or an errno value.
int RewriteInPlace(int fd, std::string_view bytes, Clock& clock);

}  // namespace rs::disk
