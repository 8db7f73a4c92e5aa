#include "state/program_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/keyboard.h"
#include "runtime/errors.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

using testing::FakeClock;

// The closing prompt's pause, in literal milliseconds: long enough for keys
// typed in the moment of the error to be thrown away, short enough to feel
// at once.
constexpr int PAUSE_MS = 300;

// A person at the keyboard after an error: one key still being typed when
// the report appears, which reaches the program only during the pause, then
// a key pressed on purpose to answer the prompt.
class LateTypist final : public Keyboard {
 public:
  explicit LateTypist(FakeClock& clock) : clock_(clock), start_(clock.now) {}

  ReadStatus read(std::vector<KeyEvent>& out, int timeoutMs) override {
    if (arrived(out)) return ReadStatus::Events;
    if (timeoutMs == 0) return ReadStatus::Timeout;
    ++waits;
    out.push_back(KeyEvent::character('y'));
    return ReadStatus::Events;
  }
  void takeTypedAhead(std::vector<KeyEvent>& out) override { arrived(out); }
  ReadStatus awaitInput(int /*timeoutMs*/) override { return ReadStatus::Events; }

  int waits = 0;  // reads that waited for the answering key

 private:
  bool arrived(std::vector<KeyEvent>& out) {
    if (given_ || clock_.now - start_ < PAUSE_MS / 2) return false;
    given_ = true;
    out.push_back(KeyEvent::character('x'));
    return true;
  }
  FakeClock& clock_;
  std::int64_t start_;
  bool given_ = false;
};

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunState& runtime = CurrentRunState();
    runtime.keys.keyboard = &keyboard_;
    runtime.streams = {true, true};
  }
  FakeClock clock_;
  LateTypist keyboard_{clock_};
  testing::TestRunState run_{clock_};
};

// The pause runs on the runtime's clock, and the key that came in during it
// is thrown away: the prompt waits for a key pressed after it.
TEST_F(ProgramEndTest, TheClosingPromptPausesThenDiscardsTheKeysTypedMeanwhile) {
  EXPECT_EQ(stmt::FinishAfterError(RuntimeError(Error::InputPastEndOfFile)), 62);
  EXPECT_EQ(clock_.sleeps, (std::vector<int>{PAUSE_MS}));
  EXPECT_EQ(keyboard_.waits, 1) << "a key typed during the pause answered the prompt";
  EXPECT_TRUE(CurrentRunState().keys.events.empty());
}

// With standard output redirected there is no prompt, and so no pause.
TEST_F(ProgramEndTest, NoPromptAndNoPauseWhenOutputIsRedirected) {
  CurrentRunState().streams.outputIsTerminal = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(stmt::FinishAfterError(RuntimeError(Error::InputPastEndOfFile)), 62);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Input past end of file"), std::string::npos);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(keyboard_.waits, 0);
}

// Ctrl-C at the notice of a terminal too small ends the program at once:
// no prompt to answer on a screen that cannot be seen. From a text dialog
// the prompt stays.
TEST_F(ProgramEndTest, ABreakAtTheSizeNoticeAsksForNoKey) {
  CurrentRunState().keys.brokeAtNotice = true;
  EXPECT_EQ(stmt::FinishAfterBreak(), BREAK_EXIT_STATUS);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(keyboard_.waits, 0);
  EXPECT_EQ(CurrentRunState().screen.frame().at(1, 1).ch, '*');  // *Break*, as ever

  CurrentRunState().keys.brokeAtNotice = false;
  EXPECT_EQ(stmt::FinishAfterBreak(), BREAK_EXIT_STATUS);
  EXPECT_EQ(clock_.sleeps, (std::vector<int>{PAUSE_MS}));
  EXPECT_EQ(keyboard_.waits, 1);
}

}  // namespace
}  // namespace rs
