// The four ways the program reads the keyboard. All draw on one queue of key
// events that the program never flushes.
#pragma once

#include <deque>
#include <string>

#include "platform/key_event.h"

namespace rs {

class Keyboard;

// The one queue of key events, kept in the runtime.
struct KeyQueue {
  // The keyboard the queue is filled from; none (nullptr) reads as end of input.
  Keyboard* keyboard = nullptr;
  std::deque<KeyEvent> events;
  bool ended = false;
  // PollKey calls in a row that found nothing; see PollKey.
  int emptyPolls = 0;
};

// The reads below work on the current runtime's queue.

// Every read that has to wait for a key raises error 62, "Input past end of
// file", once the input has ended: a scripted run never hangs.

// Never waits: "" when no key is waiting, one character for a character key,
// a zero character and the scan code for an extended key. At the end of the
// input, with nothing waiting, error 62 instead of "".
std::string PollKey();

// For loops around PollKey: waits, without using the processor, until a key
// is waiting or timeoutMs has passed (-1: no limit). True when a key came.
bool WaitForInput(int timeoutMs = -1);

// Waits for one key: the character, or a single zero character for an
// extended key and for Ctrl-Break.
std::string ReadKey();

// Waits until a key goes down after the call began; the key stays queued.
void WaitForKeyPress();

// Discards every key waiting in the queue (only the end of the program does).
void DiscardWaitingKeys();

// Reads one line with the line editor at the cursor.
std::string ReadLine();

// Waits for and takes the next event of the queue as it is, Ctrl-Break and
// unmappable characters included (what the line editor reads).
KeyEvent ReadKeyEvent();

}  // namespace rs
