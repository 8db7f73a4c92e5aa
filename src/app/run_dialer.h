// The run sequence of the program and the settings summary.
#pragma once

namespace rs {

// Title, loading, summary (and dialing), saving.
void RunDialer();

// The "Current settings" summary: Y or y dials, any other key leads through
// the settings entry and back here.
void ShowSettings();

}  // namespace rs
