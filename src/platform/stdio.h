// The few facts about the process's standard streams the program needs.
#pragma once

#include <string_view>

namespace rs {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

// Writes all bytes to standard output, retrying partial writes and EINTR;
// gives up quietly if the stream is gone.
void WriteStandardOutput(std::string_view bytes);
// The same for standard error.
void WriteStandardError(std::string_view bytes);

}  // namespace rs
