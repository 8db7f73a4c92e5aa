// Ties the screen model to the terminal it is shown on (the current
// runtime's display; none when there is no terminal).
#pragma once

namespace rs {

// Brings the terminal up to date with the screen model. Called before every
// wait for input, before every pause and at every end of the program.
void UpdateDisplay();

// The last update at an end of the program: the cursor is shown again.
void FinishDisplay();

}  // namespace rs
