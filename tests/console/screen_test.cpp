#include "console/screen.h"

#include <gtest/gtest.h>

namespace rs {
namespace {
TEST(Screen, StartsBlank) {
  Screen s;
  EXPECT_EQ(s.frame().at(1, 1).ch, ' ');
}
}  // namespace
}  // namespace rs
