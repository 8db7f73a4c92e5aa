// The replacing save: the new contents go to a temporary file beside the
// old one, which is given the old file's protection, synced and renamed
// over it, so that the old file stays whole whatever happens before the
// rename. A new file is made the same way, never put over one that came
// meanwhile. Internal to src/platform.
#pragma once

#include <string>
#include <string_view>

namespace rs {
class Clock;
namespace disk {
struct Place;
struct Protection;
}  // namespace disk
struct DiskRoute;
enum class DiskSaveWay;
}  // namespace rs

namespace rs::disk {

// ReplaceFile's answer where the file is to be rewritten in place after all:
// the directory takes no new entry or refuses the rename, or the new file
// cannot be given the old one's protection.
inline constexpr int USE_IN_PLACE = -1;

// Replaces the file place ends in, whose protection is given, by one
// holding bytes. The new file takes the name in one atomic exchange, and
// what came out must be expected, the open file the save decided to
// replace (the file read, or another copy's save in its place), or one
// that may be written instead of the file read (before, by
// MayWriteInsteadOf): anything else is put back where it was, and the
// answer is EAGAIN, for the save to look at the name again. Where the
// system cannot exchange, the name is looked at one last time before a
// plain rename. way tells which was done. 0, USE_IN_PLACE, EAGAIN or an
// errno value.
int ReplaceFile(const Place& place, const Protection& protection, int expected, const DiskRoute& before,
                std::string_view bytes, Clock& clock, DiskSaveWay& way);

// Makes the file place ends in, where there is none, in the directory's
// usual way (the umask, a default ACL). EEXIST when a file came meanwhile.
int CreateFile(const Place& place, std::string_view bytes, Clock& clock);

}  // namespace rs::disk
