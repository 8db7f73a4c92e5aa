// The four ways the program reads the keyboard. All draw on one queue of key
// events that the program never flushes.
#pragma once

#include <memory>
#include <string>

namespace rs {

class Keyboard;

// The keyboard the queue is filled from; none (nullptr) reads as end of input.
void AttachKeyboard(Keyboard* keyboard);

// Never waits: "" when no key is waiting, one character for a character key,
// a zero character and the scan code for an extended key.
std::string PollKey();

// Waits for one key: the character, or a single zero character for an
// extended key and for Ctrl-Break.
std::string ReadKey();

// Waits until a key goes down after the call began; the key stays queued.
void WaitForKeyPress();

// Discards every key waiting in the queue (only the end of the program does).
void DiscardWaitingKeys();

// Reads one line with the line editor at the cursor.
std::string ReadLine();

}  // namespace rs
