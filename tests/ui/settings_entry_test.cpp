/*
 * Runs the settings dialogs on scripted keys and checks the values they give and what they leave
 * on the screen. Every dialog test starts from the title screen with known settings, so a dialog
 * that has closed properly leaves the pattern behind it. The menus hand their choice back through
 * a float, while the whole entry pass is judged by the settings in the run state.
 */
#include "ui/settings_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/key_queue.h"
#include "console/screen.h"
#include "console/scripted_keyboard.h"
#include "settings/settings.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "terminal/pc_keys.h"
#include "ui/drawing.h"
#include "ui/menus.h"
#include "ui/title.h"

namespace rs {
namespace {

using Keys = ScriptedKeyboard;

TEST(StripChar, RemovesEveryOccurrenceAndKeepsTheRestInOrder) {
  struct Case {
    const char *text, *ch, *result;
  };
  // "--" has two matches side by side, which a loop that steps on after each removal would half
  // miss. One call strips one character: the space in "(1) 23" stays.
  for (const Case& c : {Case{"(1) 2-3", "-", "(1) 23"}, Case{"--", "-", ""}, Case{"a-b-c", "-", "abc"},
                        Case{"+1 #*", " ", "+1#*"}, Case{"", "-", ""}, Case{"abc", "x", "abc"}}) {
    EXPECT_EQ(StripChar(c.text, c.ch), c.result) << c.text;
  }
}

class EntryTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the run state is there to receive the settings and the
  // keyboard pointer.
  void SetUp() override {
    ShowTitle();
    CurrentRunState().settings = Settings{2400, "555", "Joe", 1};
    CurrentRunState().keys.keyboard = &keyboard_;
  }
  // All bounds are included, and both character and attribute must match. Row 25 holds the banner,
  // so ranges have to end at row 24.
  bool PatternOver(int r1, int c1, int r2, int c2) const {
    for (int r = r1; r <= r2; ++r) {
      for (int c = c1; c <= c2; ++c) {
        if (!(CurrentRunState().screen.frame().at(r, c) == Cell{PATTERN_CHAR, 0x75})) return false;
      }
    }
    return true;
  }
  // Declared before run_, so it is destroyed after it and outlives the state that holds a pointer
  // to it.
  ScriptedKeyboard keyboard_;
  testing::TestRunState run_;
};

TEST_F(EntryTest, BaudRateMenuIgnoresOtherKeysAndPaintsAwayALargerRectangle) {
  // Something the menu's larger rectangle covers beyond its own box.
  stmt::SetColor(15, 1);
  // The menu's box ends at row 17, column 30, so this letter disappears only if the larger
  // rectangle is painted.
  stmt::Locate(20, 40);
  stmt::PrintText("x", false);
  keyboard_.later(Keys::Text("059a"))
      .later({KeyEvent::extended(scan_code::UP), KeyEvent::character(key_char::CtrlOf('C'))})
      .later(Keys::Text("3"));
  float rate = 0;
  AskBaudRate(rate);
  EXPECT_EQ(rate, 2400);
  EXPECT_TRUE(PatternOver(10, 10, 20, 40));
}

// The colours of each menu while it waits for its key, cell by cell: the
// box white on blue, the speeds and the Enter line yellow on blue, the
// ports white on blue, and the title screen's pattern all around.
TEST_F(EntryTest, MenusShowTheirColours) {
  struct Layer {
    int top, left, bottom, right;
    std::uint8_t attr;  // background << 4 | foreground
  };
  struct Case {
    const char* menu;
    void (*ask)(float&);
    std::vector<Layer> layers;  // painted in order over the pattern (0x75)
  };
  // Later layers win: row 12, column 16 lies in both the box and the speeds, so 0x1E is expected
  // there rather than 0x1F.
  const Case cases[] = {
      {"baud rate", AskBaudRate, {{10, 10, 17, 30, 0x1F}, {12, 16, 15, 23, 0x1E}, {16, 12, 16, 27, 0x1E}}},
      {"COM port", AskComPort, {{10, 10, 13, 20, 0x1F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    Frame shown;
    // The frame has to be copied during the wait, since the menu is painted away before the call
    // returns.
    keyboard_.onWait = [&] { shown = CurrentRunState().screen.frame(); };
    keyboard_.later(Keys::Text("\r"));
    float value = 0;
    c.ask(value);
    std::string wrong;
    // Stops at row 24 because the banner below has another attribute, 0x7F.
    for (int row = 1; row <= 24; ++row) {
      for (int col = 1; col <= Frame::COLS; ++col) {
        std::uint8_t want = 0x75;
        for (const Layer& l : c.layers) {
          if (row >= l.top && row <= l.bottom && col >= l.left && col <= l.right) want = l.attr;
        }
        const std::uint8_t got = shown.at(row, col).attr;
        // The cap keeps a failure readable; one recorded cell is already enough to fail the test.
        if (got != want && wrong.size() < 400) {
          char line[64];
          std::snprintf(line, sizeof line, "row %d col %d: %02X, not %02X\n", row, col, got, want);
          wrong += line;
        }
      }
    }
    EXPECT_EQ(wrong, "");
  }
}

TEST_F(EntryTest, MenusGiveTheirValuesAndEnterKeepsTheCurrentOne) {
  struct Case {
    const char* keys;
    float baudRate, comPort;
  };
  // In "231" the 2 picks 1200, the port menu ignores the 3, and the 1 picks port 1. In "1\r" Enter
  // keeps port 0.
  for (const Case& c : {Case{"1\r", 300, 0}, Case{"42", 9600, 2}, Case{"\r\r", 0, 0}, Case{"231", 1200, 1}}) {
    CurrentRunState().settings.baudRate = 0;
    CurrentRunState().settings.comPort = 0;
    keyboard_.typed(Keys::Text(c.keys));
    // No menu gives -1, so a value left unwritten would be noticed.
    float rate = -1, port = -1;
    AskBaudRate(rate);
    AskComPort(port);
    EXPECT_EQ(rate, c.baudRate) << c.keys;
    EXPECT_EQ(port, c.comPort) << c.keys;
    EXPECT_TRUE(PatternOver(10, 10, 20, 40)) << c.keys;
  }
}

TEST_F(EntryTest, TypedAheadKeysAnswerTheWholeEntryPass) {
  // Name and number each end with Enter, then a single key answers each menu: 4 for 9600 baud, 2
  // for the port. The number loses its brackets, space and dash.
  keyboard_.typed(Keys::Text("Ann\r(1) 2-3\r42"));
  EnterSettings();
  EXPECT_EQ(CurrentRunState().settings.userName, "Ann");
  EXPECT_EQ(CurrentRunState().settings.phoneNumber, "123");
  EXPECT_EQ(CurrentRunState().settings.baudRate, 9600);
  EXPECT_EQ(CurrentRunState().settings.comPort, 2);
  EXPECT_TRUE(PatternOver(10, 10, 20, 40));  // every dialog painted away again
}

TEST_F(EntryTest, EmptyLinesKeepTheNameAndTheStrippedNumber) {
  // Replaces the fixture's "555", which has nothing to strip, to show that a number kept with
  // Enter is cleaned too.
  CurrentRunState().settings.phoneNumber = "5-5 5";
  // One Enter for each of the four questions.
  keyboard_.typed(Keys::Text("\r\r\r\r"));
  EnterSettings();
  EXPECT_EQ(CurrentRunState().settings.userName, "Joe");
  EXPECT_EQ(CurrentRunState().settings.phoneNumber, "555");
  EXPECT_EQ(CurrentRunState().settings.baudRate, 2400);
  EXPECT_EQ(CurrentRunState().settings.comPort, 1);
}

}  // namespace
}  // namespace rs
