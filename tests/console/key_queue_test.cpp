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
  EXPECT_EQ(stmt::ReadKey(), "y");
  EXPECT_EQ(keyboard.waits, 0);  // typed before: no wait
  EXPECT_EQ(stmt::ReadKey(), std::string(1, '\0'));
  EXPECT_EQ(stmt::ReadKey(),
            std::string(1, '\0'));  // Ctrl-Break; the key-down and the unmappable key were dropped
  EXPECT_EQ(stmt::ReadKey(), "Y");  // no case change
  EXPECT_EQ(ErrorOf([] { stmt::ReadKey(); }), 62);
}

TEST_F(KeyQueueTest, PollKeyNeverWaitsAndDropsBreak) {
  keyboard.later({K::character(key_char::ENTER), K::extended(scan_code::F1), K::breakKey(),
                  K::character(key_char::CtrlOf('C'))});
  EXPECT_EQ(stmt::PollKey(), "");
  EXPECT_EQ(keyboard.waits, 0);
  EXPECT_TRUE(stmt::WaitForInput(-1));
  EXPECT_EQ(stmt::PollKey(), "\r");
  EXPECT_EQ(stmt::PollKey(), std::string("\0;", 2));  // F1: zero and scan code 59
  EXPECT_EQ(stmt::PollKey(), "");                     // Ctrl-Break is dropped
  EXPECT_EQ(stmt::PollKey(), "\x03");                 // Ctrl-C is only a character
  // At the end of the input a polling loop cannot go on for ever.
  EXPECT_EQ(ErrorOf([] { stmt::PollKey(); }), 62);
  EXPECT_EQ(ErrorOf([] { stmt::WaitForInput(-1); }), 62);
}

TEST_F(KeyQueueTest, WaitForKeyPressIgnoresKeysTypedBeforeAndLeavesTheKeyQueued) {
  keyboard.typed({K::character('a')})
      .typed({K::extended(scan_code::UP)})
      .later({K::keyDown()})
      .later({K::character('b')});
  stmt::WaitForKeyPress();  // Shift alone ends it
  EXPECT_EQ(keyboard.waits, 1);
  stmt::WaitForKeyPress();
  EXPECT_EQ(keyboard.waits, 2);
  EXPECT_EQ(stmt::ReadKey(), "a");
  EXPECT_EQ(stmt::ReadKey(), std::string(1, '\0'));
  EXPECT_EQ(stmt::ReadKey(), "b");
  EXPECT_EQ(ErrorOf([] { stmt::WaitForKeyPress(); }), 62);
}

TEST_F(KeyQueueTest, DiscardWaitingKeysTakesWhatWasTypedAheadOnly) {
  keyboard.typed({K::character('a')}).typed({K::character('b')}).later({K::character('c')});
  EXPECT_EQ(stmt::PollKey(), "a");
  stmt::DiscardWaitingKeys();
  EXPECT_EQ(stmt::ReadKey(), "c");
}

TEST_F(KeyQueueTest, AResizeWhileWaitingRedrawsAndTheWaitGoesOn) {
  CountingDisplay display;
  CurrentRunState().display = &display;
  stmt::PrintText("x", false);
  keyboard.wake().later({K::character('k')});
  EXPECT_EQ(stmt::ReadKey(), "k");
  EXPECT_EQ(display.presents, 2);  // before the wait, and once for the resize
}

TEST_F(KeyQueueTest, NoKeyboardReadsAsEndOfInput) {
  CurrentRunState().keys.keyboard = nullptr;
  EXPECT_EQ(ErrorOf([] { stmt::ReadKey(); }), 62);
  EXPECT_NO_THROW(stmt::DiscardWaitingKeys());
}

// A window too small for the screen until the test makes it large enough;
// what the notice was told a key does.
class SmallWindow final : public Display {
 public:
  void present(const Frame&) override { ++presents; }
  void finish(const Frame&) override {}
  bool showsScreen() const override { return !small; }
  void setNoticeKeys(NoticeKeys keys) override { told.push_back(keys); }
  bool small = true;
  int presents = 0;
  std::vector<NoticeKeys> told;
};

class HiddenScreenTest : public KeyQueueTest {
 protected:
  void SetUp() override {
    KeyQueueTest::SetUp();
    CurrentRunState().display = &window;
    CurrentRunState().streams.inputIsTerminal = true;
    stmt::PrintText("x", false);
    keyboard.onWake = [this] { window.small = false; };
  }
  std::uint32_t bells() const { return CurrentRunState().screen.frame().bells; }
  SmallWindow window;
};

// Each of the reads that take a key, as the program calls them; the result
// as text.
struct GatedRead {
  const char* name;
  std::string (*read)();
};
const GatedRead GATED_READS[] = {
    {"ReadKey", [] { return stmt::ReadKey(); }},
    {"PollKey",
     [] {
       for (;;) {
         std::string key = stmt::PollKey();
         if (!key.empty()) return key;
         stmt::WaitForInput();
       }
     }},
    {"WaitForInput", [] { return stmt::WaitForInput(-1) ? stmt::PollKey() : std::string(); }},
    {"ReadKeyEvent", [] { return std::string(1, static_cast<char>(stmt::ReadKeyEvent().code)); }},
};

// While only the notice shows, nothing typed reaches the read: each key is
// dropped with a bell (a modifier alone silently), a key queued before the
// screen was hidden waits, and once the screen is back the read goes on
// and takes what comes then.
TEST_F(HiddenScreenTest, KeysTypedWhileTheScreenIsHiddenAreDroppedWithABell) {
  for (const GatedRead& r : GATED_READS) {
    window.small = true;
    const std::uint32_t before = bells();
    keyboard.later({K::character('y'), K::character(' ')})
        .later({K::extended(scan_code::F1), K::keyDown(), K::unmappable()})
        .wake()
        .later({K::character('n')});
    EXPECT_EQ(r.read(), "n") << r.name;
    EXPECT_EQ(bells() - before, 4u) << r.name;
    EXPECT_FALSE(window.small);

    // Queued while the screen showed: kept for when it shows again.
    CurrentRunState().keys.events.push_back(K::character('k'));
    window.small = true;
    keyboard.later({K::character('y')}).wake();
    EXPECT_EQ(r.read(), "k") << r.name;
    EXPECT_EQ(ErrorOf(r.read), 62) << r.name;
    EXPECT_TRUE(CurrentRunState().keys.ended);
    CurrentRunState().keys.ended = false;
  }
}

// Ctrl-C and Ctrl-Break at the notice end the program at once, from every
// read; the end then asks for no key.
TEST_F(HiddenScreenTest, CtrlCAndCtrlBreakAtTheNoticeEndTheProgram) {
  for (const GatedRead& r : GATED_READS) {
    for (const KeyEvent key : {K::character(key_char::CtrlOf('C')), K::breakKey()}) {
      window.small = true;
      CurrentRunState().keys.brokeAtNotice = false;
      CurrentRunState().keys.events.push_back(K::character('k'));
      keyboard.later({K::character('a'), key, K::character('b')});
      EXPECT_THROW(r.read(), BreakEnd) << r.name;
      EXPECT_TRUE(CurrentRunState().keys.brokeAtNotice) << r.name;
      CurrentRunState().keys.events.clear();
      stmt::DiscardWaitingKeys();
    }
  }
  // Keys that were not typed at the terminal (a file, a pipe) are read
  // whatever it shows.
  CurrentRunState().streams.inputIsTerminal = false;
  const std::uint32_t before = bells();
  keyboard.later({K::character('y')});
  EXPECT_EQ(stmt::ReadKey(), "y");
  EXPECT_EQ(bells(), before);
  CurrentRunState().streams.inputIsTerminal = true;
  // On a screen that shows, Ctrl-C is the character it always was.
  window.small = false;
  CurrentRunState().keys.brokeAtNotice = false;
  keyboard.later({K::character(key_char::CtrlOf('C'))});
  EXPECT_EQ(stmt::ReadKey(), "");
  EXPECT_FALSE(CurrentRunState().keys.brokeAtNotice);
}

// The dial wait passes no gate: a key there hangs up, and the notice says
// so while the wait lasts. The key is left unread.
TEST_F(HiddenScreenTest, TheDialWaitEndsOnAKeyWhileTheScreenIsHidden) {
  keyboard.typed({K::character('a')}).later({K::character('q')});
  stmt::WaitForKeyPress();
  EXPECT_EQ(window.told, (std::vector<NoticeKeys>{NoticeKeys::HangUp, NoticeKeys::Ignored}));
  EXPECT_EQ(keyboard.givenBack, 1);
  EXPECT_EQ(bells(), 0u);
  window.small = false;
  EXPECT_EQ(stmt::ReadKey(), "a");
  EXPECT_EQ(stmt::ReadKey(), "q");
}

// Keys that came before the terminal took the keyboard given back at the
// start of the wait count as typed before it: only a later key ends it.
TEST_F(KeyQueueTest, KeysBeforeTheKeyboardWasTakenBackDoNotEndTheWait) {
  keyboard.meanwhile({K::character('a'), K::keyDown()}).later({K::character('q')});
  stmt::WaitForKeyPress();
  EXPECT_EQ(keyboard.givenBack, 1);
  EXPECT_EQ(keyboard.waits, 1);
  EXPECT_EQ(stmt::ReadKey(), "a");
  EXPECT_EQ(stmt::ReadKey(), "q");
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
  EXPECT_FALSE(stmt::WaitForInput(500));
  EXPECT_EQ(clock.now - start, 500);
  EXPECT_EQ(keyboard.timeouts, (std::vector<int>{500, 300, 150}));
}

}  // namespace
}  // namespace rs
