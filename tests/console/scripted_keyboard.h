// A keyboard stand-in that plays a script of key events, for tests of the
// key queue and the line editor.
#pragma once

#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keyboard.h"

namespace rs {

class ScriptedKeyboard final : public Keyboard {
 public:
  // Keys already typed when the program next looks at the keyboard.
  ScriptedKeyboard& typed(std::vector<KeyEvent> keys) { return add(Step::Typed, std::move(keys)); }
  // Keys typed while the program waits: each group ends one wait.
  ScriptedKeyboard& later(std::vector<KeyEvent> keys) { return add(Step::Later, std::move(keys)); }
  // A wake-up (a resize) while the program waits.
  ScriptedKeyboard& wake() { return add(Step::Wake, {}); }
  // When the script has run out, the input has ended.

  static std::vector<KeyEvent> Text(std::string_view text) {
    std::vector<KeyEvent> keys;
    for (char c : text) keys.push_back(KeyEvent::character(static_cast<std::uint8_t>(c)));
    return keys;
  }

  ReadStatus read(std::vector<KeyEvent>& out, int timeoutMs) override {
    if (steps_.empty()) return ReadStatus::EndOfInput;
    if (steps_.front().kind != Step::Typed) {
      if (timeoutMs == 0) return ReadStatus::Timeout;
      ++waits;
      if (onWait) onWait();
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.kind == Step::Wake) return Woken();
    out.insert(out.end(), step.keys.begin(), step.keys.end());
    return ReadStatus::Events;
  }

  void takeTypedAhead(std::vector<KeyEvent>& out) override {
    while (!steps_.empty() && steps_.front().kind == Step::Typed) {
      out.insert(out.end(), steps_.front().keys.begin(), steps_.front().keys.end());
      steps_.pop_front();
    }
  }

  // Keys typed next arrive, but stay unread: the next read gets them as
  // typed before it.
  ReadStatus awaitInput(int timeoutMs) override {
    if (steps_.empty()) return ReadStatus::EndOfInput;
    Step& step = steps_.front();
    if (step.kind == Step::Typed) return ReadStatus::Events;
    if (timeoutMs == 0) return ReadStatus::Timeout;
    ++waits;
    if (step.kind == Step::Wake) {
      steps_.pop_front();
      return Woken();
    }
    step.kind = Step::Typed;
    return ReadStatus::Events;
  }

  void giveBack() override { ++givenBack; }
  // Keys that came before the terminal took a mode given back (see meanwhile()).
  ReadStatus awaitGivenBack(std::vector<KeyEvent>& out) override {
    out.insert(out.end(), meanwhile_.begin(), meanwhile_.end());
    meanwhile_.clear();
    return ReadStatus::Events;
  }
  ScriptedKeyboard& meanwhile(std::vector<KeyEvent> keys) {
    meanwhile_ = std::move(keys);
    return *this;
  }

  int waits = 0;      // reads that had to wait for the script to go on
  int givenBack = 0;  // calls of giveBack
  // Runs as a read begins to wait: what the program shows while it waits.
  std::function<void()> onWait;
  // Run at each wake-up, before the wait returns (a resize takes effect).
  std::function<void()> onWake;

 private:
  ReadStatus Woken() {
    if (onWake) onWake();
    return ReadStatus::Woken;
  }
  struct Step {
    enum Kind { Typed, Later, Wake } kind;
    std::vector<KeyEvent> keys;
  };
  ScriptedKeyboard& add(Step::Kind kind, std::vector<KeyEvent> keys) {
    steps_.push_back(Step{kind, std::move(keys)});
    return *this;
  }
  std::deque<Step> steps_;
  std::vector<KeyEvent> meanwhile_;
};

}  // namespace rs
