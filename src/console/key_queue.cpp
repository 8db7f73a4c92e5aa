// The one key queue and the reads that draw on it.
//
// Keys typed ahead: WaitForKeyPress must tell keys pressed after it began
// from keys typed before. Everything the keyboard has already delivered,
// everything already readable from the input when the call starts, and a
// sequence that was still arriving then, is taken as typed before; only
// events read after that end the wait.
#include "console/key_queue.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "runtime/errors.h"

namespace rs {
namespace {

constexpr int BUSY_POLLS = 100;

void ShowScreen(const KeyQueue& queue) {
  if (queue.beforeWait) queue.beforeWait();
}
constexpr int BUSY_POLL_WAIT_MS = 10;

void Enqueue(KeyQueue& queue, const std::vector<KeyEvent>& events) {
  // A key-down that delivers nothing is only of use to the wait that reads it.
  for (const KeyEvent& e : events) {
    if (e.kind != KeyEvent::Kind::KeyDown) queue.events.push_back(e);
  }
}

// One read from the keyboard.
ReadStatus Pump(KeyQueue& queue, int timeoutMs, std::vector<KeyEvent>* arrived = nullptr) {
  if (queue.keyboard == nullptr || queue.ended) {
    queue.ended = true;
    return ReadStatus::EndOfInput;
  }
  std::vector<KeyEvent> events;
  const ReadStatus status = queue.keyboard->read(events, timeoutMs);
  if (status == ReadStatus::EndOfInput) queue.ended = true;
  if (status == ReadStatus::Woken) {
    // An ending signal ends the wait; a resize is redrawn by the display,
    // which reads the resize flag itself (one redraw for a burst).
    CheckTerminationSignal();
    ShowScreen(queue);
  }
  Enqueue(queue, events);
  if (arrived != nullptr) *arrived = std::move(events);
  return status;
}

// Waits up to timeoutMs (-1: no limit) for events; true when some came.
// Resizes redraw the screen and the wait goes on. InputPastEndOfFile at end of input.
bool WaitForEvents(KeyQueue& queue, int timeoutMs, std::vector<KeyEvent>* arrived = nullptr) {
  Clock& clock = *queue.clock;
  const std::int64_t deadline = clock.nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  ShowScreen(queue);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) left = static_cast<int>(std::max<std::int64_t>(0, deadline - clock.nowMs()));
    switch (Pump(queue, left, arrived)) {
      case ReadStatus::Events: return true;
      case ReadStatus::Timeout: return false;
      case ReadStatus::EndOfInput: RaiseError(Error::InputPastEndOfFile);
      case ReadStatus::Woken: break;
    }
  }
}

void TakeTypedAhead(KeyQueue& queue) {
  if (queue.keyboard == nullptr || queue.ended) return;
  std::vector<KeyEvent> events;
  queue.keyboard->takeTypedAhead(events);
  Enqueue(queue, events);
}

bool KeyWaiting(const KeyQueue& queue) {
  for (const KeyEvent& e : queue.events) {
    if (e.kind == KeyEvent::Kind::Character || e.kind == KeyEvent::Kind::Extended) return true;
  }
  return false;
}

}  // namespace

std::string PollKey(KeyQueue& queue) {
  std::deque<KeyEvent>& waiting = queue.events;
  int& emptyPolls = queue.emptyPolls;
  if (waiting.empty()) {
    // PollKey never waits for a key. A caller that polls in a tight loop
    // instead of calling WaitForInput would burn the processor, though, so
    // after many empty polls in a row each one sleeps in poll() for a moment,
    // ending at once when input arrives.
    Pump(queue, emptyPolls >= BUSY_POLLS ? BUSY_POLL_WAIT_MS : 0);
  }
  while (!waiting.empty()) {
    const KeyEvent e = waiting.front();
    waiting.pop_front();
    switch (e.kind) {
      case KeyEvent::Kind::Character: emptyPolls = 0; return std::string(1, static_cast<char>(e.code));
      case KeyEvent::Kind::Extended: emptyPolls = 0; return std::string{'\0', static_cast<char>(e.code)};
      case KeyEvent::Kind::Break: emptyPolls = 0; return "";  // dropped here; only the line editor acts on it
      default: break;  // unmappable characters are dropped outside the line editor
    }
  }
  if (queue.ended) RaiseError(Error::InputPastEndOfFile);
  ++emptyPolls;
  // The screen is brought up to date while the program polls.
  ShowScreen(queue);
  return "";
}

bool WaitForInput(KeyQueue& queue, int timeoutMs) {
  queue.emptyPolls = 0;
  if (KeyWaiting(queue)) return true;
  WaitForEvents(queue, timeoutMs);
  return KeyWaiting(queue);
}

std::string ReadKey(KeyQueue& queue) {
  std::deque<KeyEvent>& waiting = queue.events;
  for (;;) {
    while (!waiting.empty()) {
      const KeyEvent e = waiting.front();
      waiting.pop_front();
      switch (e.kind) {
        case KeyEvent::Kind::Character: return std::string(1, static_cast<char>(e.code));
        case KeyEvent::Kind::Extended:
        case KeyEvent::Kind::Break: return std::string(1, '\0');
        default: break;
      }
    }
    WaitForEvents(queue, -1);
  }
}

void WaitForKeyPress(KeyQueue& queue) {
  ShowScreen(queue);
  TakeTypedAhead(queue);
  for (;;) {
    std::vector<KeyEvent> arrived;
    // Every event read now is a key that went down after the call began.
    if (WaitForEvents(queue, -1, &arrived) && !arrived.empty()) return;
  }
}

void DiscardWaitingKeys(KeyQueue& queue) {
  TakeTypedAhead(queue);
  queue.events.clear();
}

KeyEvent ReadKeyEvent(KeyQueue& queue) {
  std::deque<KeyEvent>& waiting = queue.events;
  while (waiting.empty()) WaitForEvents(queue, -1);
  const KeyEvent e = waiting.front();
  waiting.pop_front();
  return e;
}

}  // namespace rs
