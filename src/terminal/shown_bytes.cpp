/*
 * Copies printable characters as they are and spells the others as escapes, one byte at a time.
 */
#include "terminal/shown_bytes.h"

namespace rs {

std::string ShowBytes(std::string_view bytes, ShownBytes how) {
  static constexpr char HEX[] = "0123456789abcdef";
  const bool trace = how == ShownBytes::Trace;
  std::string shown;
  for (char c : bytes) {
    // Unsigned, because a negative char would pass the test for control bytes and index HEX out of
    // range.
    const auto byte = static_cast<unsigned char>(c);
    if (trace && c == '\r') {
      shown += "\\r";
    } else if (trace && c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7f || (trace && byte > 0x7f) || c == '\\') {
      shown += "\\x";
      shown += HEX[byte >> 4];
      shown += HEX[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace rs
