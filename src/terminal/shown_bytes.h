// Bytes made safe to show on a terminal: a control byte would act on the
// terminal rather than show, so it is written \xHH, and so is a backslash,
// so that no shown text can pass for another.
#pragma once

#include <string>
#include <string_view>

namespace rs {

enum class ShownBytes {
  Message,  // for a person's message: bytes from 0x80 kept, so UTF-8 names stay readable
  Trace,    // for a trace line: CR and LF by name, and every byte from 0x7f as \xHH
};

std::string ShowBytes(std::string_view bytes, ShownBytes how);

}  // namespace rs
