#include "console/key_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "console/scripted_keyboard.h"
#include "platform/fake_clock.h"
#include "runtime/errors.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "terminal/pc_keys.h"

namespace rs {
namespace {

using K = KeyEvent;

class CountingDisplay final : public Display {
 public:
  void present(const Frame&) override { ++presents; }
  void finish(const Frame&) override {}
  int presents = 0;
};

class KeyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { CurrentRunState().keys.keyboard = &keyboard; }
  template <typename F>
  static int ErrorOf(F f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  }
  ScriptedKeyboard keyboard;
  testing::TestRunState run_;
};

TEST_F(KeyQueueTest, ReadKeyGivesCharactersAndAZeroForExtendedKeysAndBreak) {
  keyboard
      .typed({K::character('y'), K::extended(scan_code::UP), K::keyDown(), K::unmappable(), K::breakKey()})
      .later({K::character('Y')});
  EXPECT_EQ(ReadKey(), "y");
  EXPECT_EQ(keyboard.waits, 0);  // typed before: no wait
  EXPECT_EQ(ReadKey(), std::string(1, '\0'));
  EXPECT_EQ(ReadKey(), std::string(1, '\0'));  // Ctrl-Break; the key-down and the unmappable key were dropped
  EXPECT_EQ(ReadKey(), "Y");                   // no case change
  EXPECT_EQ(ErrorOf([] { ReadKey(); }), 62);
}

TEST_F(KeyQueueTest, PollKeyNeverWaitsAndDropsBreak) {
  keyboard.later({K::character(key_char::ENTER), K::extended(scan_code::F1), K::breakKey(),
                  K::character(key_char::CtrlOf('C'))});
  EXPECT_EQ(PollKey(), "");
  EXPECT_EQ(keyboard.waits, 0);
  EXPECT_TRUE(WaitForInput(-1));
  EXPECT_EQ(PollKey(), "\r");
  EXPECT_EQ(PollKey(), std::string("\0;", 2));  // F1: zero and scan code 59
  EXPECT_EQ(PollKey(), "");                     // Ctrl-Break is dropped
  EXPECT_EQ(PollKey(), "\x03");                 // Ctrl-C is only a character
  // At the end of the input a polling loop cannot go on for ever.
  EXPECT_EQ(ErrorOf([] { PollKey(); }), 62);
  EXPECT_EQ(ErrorOf([] { WaitForInput(-1); }), 62);
}

TEST_F(KeyQueueTest, WaitForKeyPressIgnoresKeysTypedBeforeAndLeavesTheKeyQueued) {
  keyboard.typed({K::character('a')})
      .typed({K::extended(scan_code::UP)})
      .later({K::keyDown()})
      .later({K::character('b')});
  WaitForKeyPress();  // Shift alone ends it
  EXPECT_EQ(keyboard.waits, 1);
  WaitForKeyPress();
  EXPECT_EQ(keyboard.waits, 2);
  EXPECT_EQ(ReadKey(), "a");
  EXPECT_EQ(ReadKey(), std::string(1, '\0'));
  EXPECT_EQ(ReadKey(), "b");
  EXPECT_EQ(ErrorOf([] { WaitForKeyPress(); }), 62);
}

TEST_F(KeyQueueTest, DiscardWaitingKeysTakesWhatWasTypedAheadOnly) {
  keyboard.typed({K::character('a')}).typed({K::character('b')}).later({K::character('c')});
  EXPECT_EQ(PollKey(), "a");
  DiscardWaitingKeys();
  EXPECT_EQ(ReadKey(), "c");
}

TEST_F(KeyQueueTest, AResizeWhileWaitingRedrawsAndTheWaitGoesOn) {
  CountingDisplay display;
  CurrentRunState().display = &display;
  PrintText("x", false);
  keyboard.wake().later({K::character('k')});
  EXPECT_EQ(ReadKey(), "k");
  EXPECT_EQ(display.presents, 2);  // before the wait, and once for the resize
}

TEST_F(KeyQueueTest, NoKeyboardReadsAsEndOfInput) {
  CurrentRunState().keys.keyboard = nullptr;
  EXPECT_EQ(ErrorOf([] { ReadKey(); }), 62);
  EXPECT_NO_THROW(DiscardWaitingKeys());
}

// The reads work on the queue they are given and call back before each
// wait; no runtime is made here at all, so one reaching for the current
// runtime would abort.
TEST(KeyQueueAlone, TheReadsNeedNoRuntime) {
  ScriptedKeyboard keyboard;
  KeyQueue queue;
  queue.keyboard = &keyboard;
  int waits = 0;
  queue.beforeWait = [&] { ++waits; };
  keyboard.typed({K::character('a'), K::character('b')});
  EXPECT_EQ(ReadKey(queue), "a");
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(ReadKey(queue), "b");
  EXPECT_EQ(waits, 1) << "a key already queued is read without a wait";
  EXPECT_THROW(ReadKey(queue), RuntimeError);
}

// A keyboard on the stand-in clock: every read takes the time a terminal
// would, and the script says when a wait is woken (a resize).
class TimedKeyboard final : public Keyboard {
 public:
  explicit TimedKeyboard(rs::testing::FakeClock& clock) : clock_(clock) {}
  ReadStatus read(std::vector<KeyEvent>&, int timeoutMs) override {
    timeouts.push_back(timeoutMs);
    if (!wakeAfter.empty() && (timeoutMs < 0 || wakeAfter.front() < timeoutMs)) {
      clock_.now += wakeAfter.front();
      wakeAfter.pop_front();
      return ReadStatus::Woken;
    }
    if (timeoutMs < 0) return ReadStatus::EndOfInput;
    clock_.now += timeoutMs;
    return ReadStatus::Timeout;
  }
  void takeTypedAhead(std::vector<KeyEvent>&) override {}
  ReadStatus awaitInput(int) override { return ReadStatus::EndOfInput; }

  std::deque<int> wakeAfter;  // ms into each read when it is woken
  std::vector<int> timeouts;  // what each read was given

 private:
  rs::testing::FakeClock& clock_;
};

TEST(KeyQueueClockTest, AWaitWithATimeOutEndsOnTimeThoughResizesCutItUp) {
  rs::testing::FakeClock clock;
  rs::testing::TestRunState run(clock);
  TimedKeyboard keyboard(clock);
  keyboard.wakeAfter = {200, 150};
  CurrentRunState().keys.keyboard = &keyboard;
  const std::int64_t start = clock.now;
  EXPECT_FALSE(WaitForInput(500));
  EXPECT_EQ(clock.now - start, 500);
  EXPECT_EQ(keyboard.timeouts, (std::vector<int>{500, 300, 150}));
}

}  // namespace
}  // namespace rs
