// The run's trace (ringsmith --trace FILE): one line for each event, each
// beginning with the milliseconds since the trace began. It only records:
// nothing in it changes what the terminal or the modem gets, and a trace
// that cannot be written is given up without a word.
#pragma once

#include <string>
#include <string_view>

namespace rs {

// Opens path to append the trace to (made 0600 where it is new). Empty on
// success, else what is wrong ("is a symbolic link"): a link or anything
// but a regular file is left alone, never opened for writing.
std::string OpenTrace(const std::string& path);

// Whether a trace is being written: callers build an event's text only then.
bool Tracing();

// Appends "<ms> <event>\n" in one write.
void Trace(std::string_view event);

// Bytes as a trace line shows them: printable ASCII as it is, the rest as
// \r, \n or \xHH.
std::string TraceBytes(std::string_view bytes);

}  // namespace rs
