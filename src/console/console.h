// Ties the screen model to the terminal it is shown on.
#pragma once

#include "platform/display.h"

namespace rs {

// The display the screen is shown on; none (nullptr) when there is no terminal.
void AttachDisplay(Display* display);

// Brings the terminal up to date with the screen model. Called before every
// wait for input, before every pause and at every end of the program.
void UpdateDisplay();

// The last update at an end of the program: the cursor is shown again.
void FinishDisplay();

}  // namespace rs
