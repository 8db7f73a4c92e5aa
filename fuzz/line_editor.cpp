// ReadLine on any stream of key events, from any cursor position: the line
// editor keeps the cursor on the screen, returns at most 255 characters, and
// ends only by Enter, Ctrl-C or Ctrl-Break, or the end of the input.
//
// Input: the start row, the start column (81: a wrap pending) and the
// colours, then the keys: a byte other than FFh is that character; FFh, a
// kind and a code is any other event (see NextKey).
#include <deque>
#include <vector>

#include "console/key_queue.h"
#include "console/screen.h"
#include "fuzz_support.h"
#include "platform/keyboard.h"
#include "runtime/errors.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "terminal/pc_keys.h"

namespace rs::fuzz {
namespace {

void CheckCursor(const char* when) {
  const Screen& s = CurrentRunState().screen;
  FUZZ_CHECK(s.row() >= 1 && s.row() <= Screen::ROWS && s.col() >= 1 && s.col() <= Screen::COLS + 1,
             "cursor at (%d,%d) %s", s.row(), s.col(), when);
}

// Plays the keys in groups: each read that waits gets the next group, and
// the cursor is checked every time the editor waits for a key.
class FuzzKeyboard final : public Keyboard {
 public:
  struct Step {
    bool wake = false;
    std::vector<KeyEvent> keys;
  };
  explicit FuzzKeyboard(std::deque<Step> steps) : steps_(std::move(steps)) {}

  ReadStatus read(std::vector<KeyEvent>& out, int timeoutMs) override {
    CheckCursor("while waiting for a key");
    if (steps_.empty()) return ReadStatus::EndOfInput;
    if (timeoutMs == 0) return ReadStatus::Timeout;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.wake) return ReadStatus::Woken;
    out.insert(out.end(), step.keys.begin(), step.keys.end());
    return ReadStatus::Events;
  }

  void takeTypedAhead(std::vector<KeyEvent>&) override {}
  ReadStatus awaitInput(int) override { return steps_.empty() ? ReadStatus::EndOfInput : ReadStatus::Events; }

 private:
  std::deque<Step> steps_;
};

std::deque<FuzzKeyboard::Step> ReadSteps(ByteReader& in) {
  std::deque<FuzzKeyboard::Step> steps(1);
  auto add = [&](KeyEvent e) { steps.back().keys.push_back(e); };
  auto next = [&] {
    if (!steps.back().keys.empty() || steps.back().wake) steps.emplace_back();
  };
  while (!in.empty()) {
    const std::uint8_t b = in.byte();
    if (b != 0xFF) {
      add(KeyEvent::character(b));
      continue;
    }
    const std::uint8_t kind = in.byte();
    const std::uint8_t code = in.byte();
    switch (kind % 8) {
      case 0: add(KeyEvent::character(code)); break;
      case 1: add(KeyEvent::extended(code)); break;
      case 2: add(KeyEvent::breakKey()); break;
      case 3: add(KeyEvent::keyDown()); break;
      case 4: add(KeyEvent::unmappable()); break;
      case 5: next(); break;  // the keys after it come at a later wait
      case 6:
        next();
        steps.back().wake = true;  // a resize while waiting
        steps.emplace_back();
        break;
      default:
        // The F keys, the cursor keys and the modified forms above them.
        add(KeyEvent::extended(static_cast<std::uint8_t>(scan_code::F1 + code % 90)));
        break;
    }
  }
  while (!steps.empty() && !steps.back().wake && steps.back().keys.empty()) steps.pop_back();
  return steps;
}

}  // namespace
}  // namespace rs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rs;
  using namespace rs::fuzz;
  ByteReader in(data, size);
  RunState runtime;
  const CurrentRunStateScope current(runtime);
  Screen& screen = runtime.screen;
  const int row = in.byte() % Screen::ROWS + 1;
  const int col = in.byte() % (Screen::COLS + 1) + 1;
  const std::uint8_t colours = in.byte();
  screen.setColor(colours & 31, colours >> 4);
  screen.setCursor(row, col);

  FuzzKeyboard keyboard(ReadSteps(in));
  CurrentRunState().keys.keyboard = &keyboard;
  try {
    for (;;) {
      const std::string value = stmt::ReadLine();
      FUZZ_CHECK(value.size() <= 255, "a value of %zu characters", value.size());
      CheckCursor("after ReadLine");
    }
  } catch (const BreakEnd&) {
    CheckCursor("after Ctrl-C or Ctrl-Break");
  } catch (const RuntimeError& e) {
    FUZZ_CHECK(e.error() == Error::InputPastEndOfFile, "ReadLine raised error %d", e.number());
    CheckCursor("at the end of the input");
  }
  return 0;
}
