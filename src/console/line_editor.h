// The line editor: one line typed at the screen's cursor from the key queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rs {

class Screen;
struct KeyQueue;
struct TextItem;

// The longest line the editor takes; one more character is refused with a beep.
inline constexpr std::size_t MAX_LINE_LENGTH = 255;

// Edits one line at the cursor until Enter accepts it, then makes the line
// end, and returns the characters typed. Ctrl-C and Ctrl-Break end the
// program (BreakProgram); the end of the program writes "*Break*".
std::string EditLine(Screen& screen, KeyQueue& keys);

// Reads one line with the line editor at the cursor and takes the text item
// of it (ParseTextItem); a line that holds more than the item is refused
// with "Redo from start" and typed again.
std::string ReadLine(Screen& screen, KeyQueue& keys);

// Whether the editor takes the character code c into the line as it is (the
// printable ones and the Ctrl letters that do no editing): what a typed
// line can hold, blanks for Tab included.
bool IsTypedCharacter(std::uint8_t c);

// True when the item taken from a typed line reaches the end of the line:
// only blanks, tabs and line feeds may follow a closing quote, and an
// unquoted line holds no comma.
bool IsWholeLine(std::string_view line, const TextItem& item);

}  // namespace rs
