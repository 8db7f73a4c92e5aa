// The four ways the program reads the keyboard. All draw on one queue of key
// events that the program never flushes.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "terminal/display.h"  // IWYU pragma: export (NoticeKeys is part of this interface)
#include "terminal/key_event.h"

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
  // What the waits go by.
  Clock* clock = &SystemClock();
  // Run before every wait and every empty poll (the run brings its terminal
  // up to date there); empty: nothing.
  std::function<void()> beforeWait;
  // True while the terminal shows only the notice of its size in place of
  // the screen; empty: the screen is always shown.
  std::function<bool()> screenHidden;
  // Rings the bell for a key dropped while the screen is hidden.
  std::function<void()> bell;
  // Tells the notice what a key does while it shows.
  std::function<void(NoticeKeys)> noticeKeys;
  // A Ctrl-C or Ctrl-Break at the notice ended the run: the end asks for no
  // key on a screen that cannot be seen.
  bool brokeAtNotice = false;
};

// Every read that takes a key passes one gate first: while the screen is
// hidden behind the notice of the terminal's size, the keys typed are not
// meant for anything on it. They are dropped, each with a bell, except
// Ctrl-C and Ctrl-Break, which end the program at once (BreakProgram);
// once the screen is back the read goes on. The dial wait alone does not
// pass it: a key there hangs up, whatever the terminal shows.

// Every read that has to wait for a key raises InputPastEndOfFile once the
// input has ended: a scripted run never hangs.

// Never waits: "" when no key is waiting, one character for a character key,
// a zero character and the scan code for an extended key. At the end of the
// input, with nothing waiting, InputPastEndOfFile instead of "".
std::string PollKey(KeyQueue& queue);

// For loops around PollKey: waits, without using the processor, until a key
// is waiting or timeoutMs has passed (-1: no limit). True when a key came.
bool WaitForInput(KeyQueue& queue, int timeoutMs = -1);

// Waits for one key: the character, or a single zero character for an
// extended key and for Ctrl-Break.
std::string ReadKey(KeyQueue& queue);

// The run's last keys are read from here on: a keyboard mode that would
// hand the shell its keys in a form of the program's own is given back, and
// once the terminal has taken it (its answer to a query says so), what came
// before is in the queue. From then on no read takes more of the input than
// the keys it returns: the rest is the shell's.
void GiveBackKeyboard(KeyQueue& queue);

// Waits until a key goes down after the call began. What was typed before is
// taken into the queue; the key that ends the wait and everything after it
// is not read at all, so it stays for whoever reads the terminal next (the
// shell, once the program has ended). The keyboard is given back first
// (GiveBackKeyboard); what comes before the terminal has taken it was typed
// before.
void WaitForKeyPress(KeyQueue& queue);

// Discards every key waiting in the queue (only the end of the program does).
void DiscardWaitingKeys(KeyQueue& queue);

// Waits for and takes the next event of the queue as it is, Ctrl-Break and
// unmappable characters included (what the line editor reads).
KeyEvent ReadKeyEvent(KeyQueue& queue);

}  // namespace rs
