// Ties the screen model to the terminal it is shown on (none when there is
// no terminal).
#pragma once

namespace rs {

class Display;
class Screen;

// Brings the display up to date with the screen model (none: nothing to
// do). Called before every wait for input, before every pause and at every
// end of the program.
void UpdateDisplay(Display* display, const Screen& screen);

// The last update at an end of the program: the cursor is shown again.
void FinishDisplay(Display* display, const Screen& screen);

}  // namespace rs
