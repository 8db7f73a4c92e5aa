#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "console/scripted_keyboard.h"
#include "runtime/errors.h"
#include "state/program_end.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "terminal/pc_keys.h"

namespace rs {
namespace {

using K = KeyEvent;
using Keys = std::vector<KeyEvent>;

const K ENTER = K::character(key_char::ENTER);
const K BACKSPACE = K::character(key_char::BACKSPACE);
const K TAB = K::character(key_char::TAB);
const K ESC = K::character(key_char::ESCAPE);
const K CTRL_E = K::character(key_char::CtrlOf('E'));
const K CTRL_C = K::character(key_char::CtrlOf('C'));
const K HOME = K::extended(scan_code::HOME);
const K END = K::extended(scan_code::END);
const K LEFT = K::extended(scan_code::LEFT);
const K RIGHT = K::extended(scan_code::RIGHT);
const K INS = K::extended(scan_code::INS);
const K DEL = K::extended(scan_code::DEL);
const K UP = K::extended(scan_code::UP);
const K F1 = K::extended(scan_code::F1);
const K CTRL_LEFT = K::extended(scan_code::CTRL_LEFT);
const K CTRL_RIGHT = K::extended(scan_code::CTRL_RIGHT);

Keys Text(std::string_view text) { return ScriptedKeyboard::Text(text); }
// Takes its left side by value, so a chain such as Text("ab") + TAB + ENTER grows a temporary. The
// chain has to start with Keys, since neither overload accepts a single event on the left.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Keys operator+(Keys a, K b) {
  a.push_back(b);
  return a;
}

// Keeps the frame shown at every wait for a key.
class RecordingDisplay final : public Display {
 public:
  // Stores a copy, so a recorded frame keeps the state of its own wait while the screen goes on
  // changing.
  void present(const Frame& frame) override { frames.push_back(frame); }
  void finish(const Frame&) override {}
  std::vector<Frame> frames;
};

class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stmt::SetTextMode();  // the screen has been drawn on: every wait presents it
    CurrentRunState().keys.keyboard = &keyboard;
    CurrentRunState().display = &display;
  }

  // Types all keys ahead and reads one line.
  std::string Read(const Keys& keys) {
    keyboard.typed(keys);
    return stmt::ReadLine();
  }
  std::string RowText(int row, int from = 1, int to = 80) const {
    std::string text;
    const Frame& frame = CurrentRunState().screen.frame();
    for (int c = from; c <= to; ++c) text += static_cast<char>(frame.at(row, c).ch);
    return text;
  }

  ScriptedKeyboard keyboard;
  RecordingDisplay display;
  testing::TestRunState run_;
  Screen& s = CurrentRunState().screen;
};

TEST_F(LineEditorTest, ANameTypedOverUnderscoresLeavesTheRestOfTheField) {
  stmt::SetColor(15, 1);
  stmt::Locate(5, 10);
  stmt::PrintText("__________", false);
  stmt::Locate(5, 10);
  EXPECT_EQ(Read(Text("Joe") + ENTER), "Joe");
  EXPECT_EQ(RowText(5, 10, 19), "Joe_______");
  EXPECT_EQ(s.frame().at(5, 10).attr, 0x1F);
  EXPECT_EQ(s.row(), 6);
  EXPECT_EQ(s.col(), 1);
  EXPECT_FALSE(s.frame().cursorVisible);
  EXPECT_EQ(s.frame().cursorShape, CursorShape::Initial);
}

TEST_F(LineEditorTest, OverwriteAndInsertModesWithTheirCursorShapes) {
  stmt::Locate(1, 1);
  keyboard.later(Text("abc"))
      .later({HOME, K::character('X')})
      .later({INS})
      .later({K::character('Y')})
      .later({LEFT});
  keyboard.later({ENTER});
  EXPECT_EQ(stmt::ReadLine(), "XYbc");
  // The frame shown while each group was awaited.
  ASSERT_GE(display.frames.size(), 6u);
  EXPECT_TRUE(display.frames[0].cursorVisible);
  EXPECT_EQ(display.frames[0].cursorShape, CursorShape::Underline);
  EXPECT_EQ(display.frames[3].cursorShape, CursorShape::Block);      // after Ins
  EXPECT_EQ(display.frames[4].cursorShape, CursorShape::Block);      // typing keeps it on
  EXPECT_EQ(display.frames[5].cursorShape, CursorShape::Underline);  // Left switched it off
  EXPECT_EQ(display.frames[5].cursorCol, 2);
  EXPECT_EQ(RowText(1, 1, 5), "XYbc ");
}

TEST_F(LineEditorTest, EditingKeys) {
  struct Case {
    const char* name;
    Keys keys;
    std::string value;
    std::string row;  // columns 1-10 of the row afterwards
  };
  const std::vector<Case> cases = {
      {"Backspace at the start deletes under the cursor", Text("abc") + HOME + BACKSPACE + ENTER, "bc",
       "bc #######"},
      {"Backspace deletes before the cursor", Text("abc") + LEFT + BACKSPACE + ENTER, "ac", "ac #######"},
      {"Del at the end does nothing", Text("ab") + DEL + LEFT + DEL + ENTER, "a", "a ########"},
      {"Tab types blanks to the next multiple of 8", Text("ab") + TAB + Text("c") + ENTER, "ab      c",
       "ab      c#"},
      {"Esc erases the whole line", Text("abcd") + ESC + Text("z") + ENTER, "z", "z   ######"},
      {"Ctrl-E erases to the end", Text("abcdef") + HOME + RIGHT + RIGHT + CTRL_E + ENTER, "ab",
       "ab    ####"},
      {"Right at the end appends a blank", Text("ab") + RIGHT + Text("c") + ENTER, "ab c", "ab c######"},
      {"Insert mode moves the rest right", Text("ac") + LEFT + INS + Text("b") + ENTER, "abc", "abc#######"},
      {"End goes to the end of the line", Text("abc") + HOME + END + Text("d") + ENTER, "abcd", "abcd######"},
      {"Enter accepts the whole line wherever the cursor is", Text("abc") + HOME + ENTER, "abc",
       "abc#######"},
      {"Ctrl-Left goes to the start of the previous word",
       Text("one two  three") + CTRL_LEFT + CTRL_LEFT + Text("T") + ENTER, "one Two  three", "one Two  t"},
      {"Ctrl-Right goes to the start of the next word",
       Text("one; two") + HOME + CTRL_RIGHT + Text("T") + ENTER, "one; Two", "one; Two##"},
      {"Ctrl-Right at the last word goes to the end",
       Text("ab cd") + HOME + CTRL_RIGHT + CTRL_RIGHT + Text("!") + ENTER, "ab cd!", "ab cd!####"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stmt::Locate(3, 1);
    stmt::PrintText("##########", false);
    stmt::Locate(3, 1);
    EXPECT_EQ(Read(c.keys), c.value) << c.name;
    EXPECT_EQ(RowText(3, 1, 10), c.row) << c.name;
  }
}

TEST_F(LineEditorTest, RefusedKeysBeepAndFunctionKeysAreIgnored) {
  stmt::Locate(1, 1);
  const auto before = s.frame().bells;
  EXPECT_EQ(Read(Text("a") + UP + F1 + K::unmappable() + K::keyDown() + Text("b") + ENTER), "ab");
  EXPECT_EQ(s.frame().bells - before, 2u);  // Up and the character the code page lacks
}

TEST_F(LineEditorTest, The256thCharacterIsRefusedWithABeepAndTheLineWrapsAcrossRows) {
  stmt::Locate(1, 1);
  const std::string full(MAX_LINE_LENGTH, 'x');
  EXPECT_EQ(Read(Text(full) + K::character('y') + ENTER), full);
  EXPECT_EQ(s.frame().bells, 1u);
  EXPECT_EQ(RowText(3), std::string(80, 'x'));
  EXPECT_EQ(RowText(4, 1, 16), std::string(15, 'x') + " ");
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.col(), 1);
}

TEST_F(LineEditorTest, AfterColumn80TheCursorIsAtOnceOnTheNextRowAndLeftGoesBack) {
  stmt::Locate(3, 78);
  keyboard.later(Text("abc")).later({LEFT}).later({RIGHT, K::character('d')}).later({ENTER});
  EXPECT_EQ(stmt::ReadLine(), "abcd");
  ASSERT_GE(display.frames.size(), 3u);
  EXPECT_EQ(display.frames[1].cursorRow, 4);  // "c" went into column 80
  EXPECT_EQ(display.frames[1].cursorCol, 1);
  EXPECT_EQ(display.frames[2].cursorRow, 3);  // Left from column 1
  EXPECT_EQ(display.frames[2].cursorCol, 80);
  EXPECT_EQ(RowText(3, 78, 80), "abc");
  EXPECT_EQ(RowText(4, 1, 1), "d");
}

TEST_F(LineEditorTest, ALineReachingPastRow24ScrollsTheTextWindow) {
  stmt::Locate(1, 1);
  stmt::PrintText("top", false);
  stmt::Locate(25, 1);
  stmt::PrintText("status", false);
  stmt::Locate(24, 75);
  EXPECT_EQ(Read(Text("abcdefghij") + HOME + Text("A") + ENTER), "Abcdefghij");
  // The window scrolled once for the line and once for the line end.
  EXPECT_EQ(RowText(22, 75, 80), "Abcdef");
  EXPECT_EQ(RowText(23, 1, 4), "ghij");
  EXPECT_EQ(RowText(25, 1, 6), "status");
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.col(), 1);
}

TEST_F(LineEditorTest, ACommaGivesRedoFromStartTwoRowsBelowAndQuotesAcceptIt) {
  stmt::Locate(10, 5);
  EXPECT_EQ(Read(Text("a,b") + ENTER + Text("\"a,b\"  ") + ENTER), "a,b");
  EXPECT_EQ(RowText(10, 5, 7), "a,b");
  EXPECT_EQ(RowText(11, 1, 15), std::string(15, ' '));
  EXPECT_EQ(RowText(12, 1, 16), "Redo from start ");
  EXPECT_EQ(RowText(13, 1, 7), "\"a,b\"  ");
  EXPECT_EQ(s.row(), 14);
}

TEST_F(LineEditorTest, TheValueIsTheTextItemOfTheLine) {
  EXPECT_EQ(Read(Text("  Joe Bloggs   ") + ENTER), "Joe Bloggs");
  EXPECT_EQ(Read(Text("   ") + ENTER), "");
  EXPECT_EQ(Read({ENTER}), "");
  // The quotes stay in the value here because the text does not begin with one.
  EXPECT_EQ(Read(Text("say \"hi\"") + ENTER), "say \"hi\"");
}

TEST_F(LineEditorTest, CtrlCAndCtrlBreakEndTheProgramWithBreakAtTheCursor) {
  for (const K stop : {CTRL_C, K::breakKey()}) {
    testing::TestRunState fresh;
    CurrentRunState().keys.keyboard = &keyboard;
    CurrentRunState().display = &display;
    stmt::Locate(7, 3);
    keyboard.typed(Text("abc") + LEFT + stop + Text("zz"));
    bool ended = false;
    try {
      stmt::ReadLine();
    } catch (const BreakEnd&) {
      ended = true;
    }
    ASSERT_TRUE(ended);
    // The end of the program writes "*Break*" where the cursor was and
    // discards the keys still waiting.
    CurrentRunState().streams = {false, true};
    stmt::FinishAfterBreak();
    EXPECT_EQ(RowText(7, 3, 12), "ab*Break* ");
    EXPECT_THROW(stmt::ReadKey(), RuntimeError);  // "zz" was discarded
  }
}

TEST_F(LineEditorTest, EndOfInputWhileEditingIsInputPastEndOfFile) {
  keyboard.typed(Text("ab"));
  EXPECT_THROW(
      {
        try {
          stmt::ReadLine();
        } catch (const RuntimeError& e) {
          EXPECT_EQ(e.number(), 62);
          throw;
        }
      },
      RuntimeError);
}

}  // namespace
}  // namespace rs
