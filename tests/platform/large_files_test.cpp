// Every source is built with 64-bit file offsets, inode numbers and times,
// also on 32-bit systems, where a stat() of a file with a larger inode number
// or size fails with EOVERFLOW and the settings file cannot be opened.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>

namespace rs {
namespace {

TEST(Build, FileOffsetsInodeNumbersAndTimesHave64Bits) {
  EXPECT_GE(sizeof(off_t), 8U);
  EXPECT_GE(sizeof(ino_t), 8U);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Older C libraries have no 64-bit time on 32-bit systems at all.
  EXPECT_GE(sizeof(time_t), 8U);
#endif
}

}  // namespace
}  // namespace rs
