// The one key queue and the reads that draw on it.
//
// Keys typed ahead: WaitForKeyPress must tell keys pressed after it began
// from keys typed before. Everything the keyboard has already delivered,
// everything already readable from the input when the call starts, a
// sequence that was still arriving then, and what comes before the
// terminal has taken the keyboard given back, is taken as typed before;
// only input that arrives after that ends the wait, and it is left unread.
//
// The gate: keys act only on a screen the user can see. Every read that
// takes a key passes PassGate first, and every wait of such a read passes
// it again after each wake-up (a resize may have hidden the screen).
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
ReadStatus Pump(KeyQueue& queue, int timeoutMs) {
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
  return status;
}

bool ScreenHidden(const KeyQueue& queue) { return queue.screenHidden && queue.screenHidden(); }

// Ctrl-C, as every read but the line editor's takes it, and Ctrl-Break.
bool IsBreak(const KeyEvent& e) {
  return e.kind == KeyEvent::Kind::Break || (e.kind == KeyEvent::Kind::Character && e.code == 3);
}

// Holds a read while the screen is hidden: what is typed meanwhile is read
// and dropped (a modifier alone silently), Ctrl-C and Ctrl-Break end the
// program. Keys queued before the screen was hidden stay queued for when
// it is back.
void PassGate(KeyQueue& queue) {
  if (!ScreenHidden(queue)) return;
  for (;;) {
    // Draws the notice, or the screen again once the window is large enough.
    ShowScreen(queue);
    if (!ScreenHidden(queue)) return;
    if (queue.keyboard == nullptr || queue.ended) {
      queue.ended = true;
      RaiseError(Error::InputPastEndOfFile);
    }
    std::vector<KeyEvent> typed;
    switch (queue.keyboard->read(typed, -1)) {
      case ReadStatus::EndOfInput: queue.ended = true; RaiseError(Error::InputPastEndOfFile);
      case ReadStatus::Woken: CheckTerminationSignal(); break;
      case ReadStatus::Timeout: break;
      case ReadStatus::Events:
        for (const KeyEvent& e : typed) {
          if (IsBreak(e)) {
            queue.brokeAtNotice = true;
            BreakProgram();
          }
          if (e.kind != KeyEvent::Kind::KeyDown && queue.bell) queue.bell();
        }
        break;
    }
  }
}

// Waits up to timeoutMs (-1: no limit) for events; true when some came.
// Resizes redraw the screen and the wait goes on. Error 62 at end of input.
bool WaitForEvents(KeyQueue& queue, int timeoutMs) {
  Clock& clock = *queue.clock;
  const std::int64_t deadline = clock.nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  ShowScreen(queue);
  for (;;) {
    PassGate(queue);
    int left = -1;
    if (timeoutMs >= 0) left = static_cast<int>(std::max<std::int64_t>(0, deadline - clock.nowMs()));
    switch (Pump(queue, left)) {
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
  PassGate(queue);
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
  PassGate(queue);
  if (KeyWaiting(queue)) return true;
  WaitForEvents(queue, timeoutMs);
  return KeyWaiting(queue);
}

std::string ReadKey(KeyQueue& queue) {
  std::deque<KeyEvent>& waiting = queue.events;
  for (;;) {
    PassGate(queue);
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

void GiveBackKeyboard(KeyQueue& queue) {
  if (queue.keyboard == nullptr || queue.ended) return;
  queue.keyboard->giveBack();
  for (;;) {
    std::vector<KeyEvent> before;
    const ReadStatus status = queue.keyboard->awaitGivenBack(before);
    Enqueue(queue, before);
    switch (status) {
      case ReadStatus::Events:
      case ReadStatus::Timeout: return;
      case ReadStatus::EndOfInput: queue.ended = true; return;
      case ReadStatus::Woken:
        CheckTerminationSignal();
        ShowScreen(queue);
        break;
    }
  }
}

void WaitForKeyPress(KeyQueue& queue) {
  ShowScreen(queue);
  TakeTypedAhead(queue);
  GiveBackKeyboard(queue);
  if (queue.keyboard == nullptr || queue.ended) RaiseError(Error::InputPastEndOfFile);
  // A key here hangs up, also while the notice hides the screen.
  struct NoticeSaysHangUp {
    explicit NoticeSaysHangUp(KeyQueue& q) : queue(q) { Tell(NoticeKeys::HangUp); }
    ~NoticeSaysHangUp() { Tell(NoticeKeys::Ignored); }
    NoticeSaysHangUp(const NoticeSaysHangUp&) = delete;
    NoticeSaysHangUp& operator=(const NoticeSaysHangUp&) = delete;
    void Tell(NoticeKeys keys) const {
      if (queue.noticeKeys) queue.noticeKeys(keys);
    }
    KeyQueue& queue;
  } notice(queue);
  for (;;) {
    ShowScreen(queue);
    switch (queue.keyboard->awaitInput(-1)) {
      case ReadStatus::Events: return;
      case ReadStatus::EndOfInput: queue.ended = true; RaiseError(Error::InputPastEndOfFile);
      case ReadStatus::Woken: CheckTerminationSignal(); break;
      case ReadStatus::Timeout: break;
    }
  }
}

void DiscardWaitingKeys(KeyQueue& queue) {
  TakeTypedAhead(queue);
  queue.events.clear();
}

KeyEvent ReadKeyEvent(KeyQueue& queue) {
  std::deque<KeyEvent>& waiting = queue.events;
  PassGate(queue);
  while (waiting.empty()) WaitForEvents(queue, -1);
  const KeyEvent e = waiting.front();
  waiting.pop_front();
  return e;
}

}  // namespace rs
