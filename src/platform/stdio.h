// The few facts about the process's standard streams the program needs.
#pragma once

#include <string_view>

namespace rs {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// nothing the program opens later lands there: a closed standard input then
// reads as ended, and a closed output takes what is written. Call first.
void OpenClosedStandardDescriptors();

// How many more descriptors the process could open now, counting up to
// upTo at most (the limit of open files, ulimit -n, less those open).
int FreeDescriptors(int upTo);

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

// Writes all bytes to standard output, retrying partial writes and EINTR.
// Returns 0, or the errno of the write that failed (a full disk, a stream
// that is gone): the caller decides whether that matters.
int WriteStandardOutput(std::string_view bytes);
// The same for standard error.
void WriteStandardError(std::string_view bytes);

}  // namespace rs
