#include "terminal/shown_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace rs {
namespace {

// Nothing that acts on a terminal gets through, and no two texts show
// alike: the backslash that begins a code is a code itself.
TEST(ShowBytes, WritesWhatWouldActAsCodes) {
  struct Case {
    std::string bytes;
    std::string message;
    std::string trace;
  };
  const Case cases[] = {
      {"ttyUSB0", "ttyUSB0", "ttyUSB0"},
      {"a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
      {"\r\n", "\\x0d\\x0a", "\\r\\n"},
      {"\\x1b", "\\x5cx1b", "\\x5cx1b"},
      {"\x7f", "\\x7f", "\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\\xc3\\xa9"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowBytes(c.bytes, ShownBytes::Message), c.message) << c.bytes;
    EXPECT_EQ(ShowBytes(c.bytes, ShownBytes::Trace), c.trace) << c.bytes;
  }
}

}  // namespace
}  // namespace rs
