#include "platform/terminal_caps.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/key_event.h"
#include "terminal/pc_keys.h"

namespace rs {
namespace {

// The real terminfo of this machine, as the program reads it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Terminfo, ReadsTheEntriesTheTiersRestOn) {
  ScopedEnv tmux("TMUX", nullptr), sty("STY", nullptr), colorterm("COLORTERM", nullptr);
  {
    ScopedEnv term("TERM", "xterm-256color");
    const TerminalFacts f = ReadTerminalFacts(-1);
    ASSERT_TRUE(f.entryFound);
    EXPECT_EQ(f.colors, 256);
    EXPECT_TRUE(f.bce && f.ech && f.rep && f.xt);
    EXPECT_EQ(f.cup.substr(0, 2), "\x1b[");
  }
  {
    ScopedEnv term("TERM", "linux");
    const TerminalFacts f = ReadTerminalFacts(-1);
    ASSERT_TRUE(f.entryFound);
    EXPECT_EQ(f.colors, 8);
    EXPECT_FALSE(f.rep);
    EXPECT_FALSE(f.xt);
  }
  {
    ScopedEnv term("TERM", "dumb");
    const TerminalFacts f = ReadTerminalFacts(-1);
    EXPECT_TRUE(f.entryFound);
    EXPECT_EQ(f.cup, "");
  }
  {
    ScopedEnv term("TERM", "no-such-terminal-type");
    EXPECT_FALSE(ReadTerminalFacts(-1).entryFound);
  }
  {
    ScopedEnv term("TERM", nullptr);
    EXPECT_FALSE(ReadTerminalFacts(-1).term);
  }
}

// The PC key each capability stands for. decLayout: the entry numbers its
// function keys as DEC's (the Linux console, rxvt, PuTTY), where F13-F20
// are what Shift-F3 to Shift-F10 send and Shift-F1, F2 come as F11, F12.
std::map<std::string, KeyEvent> PcKeys(bool decLayout) {
  using namespace scan_code;
  auto e = [](int scan) { return KeyEvent::extended(static_cast<std::uint8_t>(scan)); };
  std::map<std::string, KeyEvent> keys = {
      {"kich1", e(INS)},     {"kdch1", e(DEL)}, {"khome", e(HOME)}, {"kend", e(END)},   {"kpp", e(PG_UP)},
      {"knp", e(PG_DN)},     {"kcuu1", e(UP)},  {"kcud1", e(DOWN)}, {"kcub1", e(LEFT)}, {"kcuf1", e(RIGHT)},
      {"kIC", e(INS)},       {"kDC", e(DEL)},   {"kHOM", e(HOME)},  {"kEND", e(END)},   {"kPRV", e(PG_UP)},
      {"kNXT", e(PG_DN)},    {"kri", e(UP)},    {"kind", e(DOWN)},  {"kLFT", e(LEFT)},  {"kRIT", e(RIGHT)},
      {"kcbt", e(SHIFT_TAB)}};
  for (int n = 1; n <= 12; ++n) keys["kf" + std::to_string(n)] = e(FunctionKey(F1, n));
  if (decLayout) {
    for (int n = 13; n <= 22; ++n) keys["kf" + std::to_string(n)] = e(FunctionKey(SHIFT_F1, n - 10));
  } else {
    for (int n = 13; n <= 24; ++n) keys["kf" + std::to_string(n)] = e(FunctionKey(SHIFT_F1, n - 12));
  }
  return keys;
}

// The key strings of this machine's entries (ncurses-term brings most of
// them), as the terminal sends them in keypad transmit mode, each decoded
// as its PC key: the entry's own table, not the built-in one, must get
// st's Home (ESC [ 1 ~), rxvt's Shift-End (ESC [ 8 $) or the console's
// Shift-Tab (ESC TAB) right.
TEST(KeyStrings, EveryKeyOfTheEntriesOfThisMachineDecodesToItsPcKey) {
  ScopedEnv tmux("TMUX", nullptr), sty("STY", nullptr), colorterm("COLORTERM", nullptr);
  struct Entry {
    const char* term;
    bool decLayout;
  };
  for (const Entry& entry :
       {Entry{"xterm", false}, Entry{"xterm-256color", false}, Entry{"st-256color", false},
        Entry{"rxvt-unicode-256color", true}, Entry{"screen-256color", false}, Entry{"tmux-256color", false},
        Entry{"linux", true}, Entry{"putty-256color", true}, Entry{"konsole-256color", false},
        Entry{"vte-256color", false}, Entry{"mlterm", false}}) {
    ScopedEnv term("TERM", entry.term);
    const TerminalFacts facts = ReadTerminalFacts(-1);
    ASSERT_TRUE(facts.entryFound) << entry.term << ": no terminfo entry (tools/install-deps test)";
    const TerminalDecision decision = DecideTerminal(facts);
    ASSERT_TRUE(decision.options) << entry.term;
    const std::map<std::string, KeyEvent> expected = PcKeys(entry.decLayout);
    std::vector<std::string> names;
    for (const KeyString& key : decision.keys) {
      names.push_back(key.name);
      const auto want = expected.find(key.name);
      ASSERT_NE(want, expected.end()) << entry.term << " " << key.name;
      KeyDecoder decoder;
      decoder.setKeyStrings(decision.keys);
      std::vector<KeyEvent> out;
      decoder.feed(key.bytes, 0, out);
      decoder.finish(out);
      EXPECT_EQ(out, std::vector<KeyEvent>{want->second})
          << entry.term << " " << key.name << " " << testing::PrintToString(key.bytes);
    }
    for (const char* name :
         {"kich1", "kdch1", "khome", "kend", "kpp", "knp", "kcuu1", "kcub1", "kf1", "kf12"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << entry.term << " lacks " << name;
  }
}

// Keypad transmit mode where the entry has it (the Linux console's has
// none), and the palette query only where terminfo gives fewer than 256
// colours and an OSC cannot show as text.
TEST(Terminfo, KeypadModeAndThePaletteQueryByTheEntry) {
  ScopedEnv tmux("TMUX", nullptr), sty("STY", nullptr), colorterm("COLORTERM", nullptr);
  struct Case {
    const char* term;
    bool keypad, palette;
  };
  for (const Case& c :
       {Case{"xterm", true, true}, Case{"xterm-256color", true, false}, Case{"mlterm", true, true},
        Case{"st-256color", true, false}, Case{"linux", false, false}, Case{"screen", true, false}}) {
    ScopedEnv term("TERM", c.term);
    const TerminalDecision d = DecideTerminal(ReadTerminalFacts(-1));
    ASSERT_TRUE(d.options) << c.term;
    EXPECT_EQ(!d.keyboard.keypadStart.empty(), c.keypad) << c.term;
    EXPECT_EQ(!d.keyboard.keypadEnd.empty(), c.keypad) << c.term;
    EXPECT_EQ(d.keyboard.paletteQuery, c.palette) << c.term;
  }
  ScopedEnv term("TERM", "xterm");
  {
    ScopedEnv truecolor("COLORTERM", "truecolor");
    EXPECT_FALSE(DecideTerminal(ReadTerminalFacts(-1)).keyboard.paletteQuery) << "COLORTERM said it";
  }
  {
    ScopedEnv inTmux("TMUX", "/tmp/tmux-0/default,1,0");
    EXPECT_FALSE(DecideTerminal(ReadTerminalFacts(-1)).keyboard.paletteQuery) << "inside tmux";
  }
}

// The line-drawing set where the entry has one, but not on the Linux
// console, whose UTF-8 mode ignores it.
TEST(Terminfo, LineDrawingSetByTheEntry) {
  ScopedEnv tmux("TMUX", nullptr), sty("STY", nullptr), colorterm("COLORTERM", nullptr);
  {
    ScopedEnv term("TERM", "xterm-256color");
    const auto d = DecideTerminal(ReadTerminalFacts(-1));
    ASSERT_TRUE(d.options);
    EXPECT_TRUE(d.options->lineDrawing.usable());
    EXPECT_EQ(d.options->lineDrawing.enter, "\x1b(0");
    EXPECT_EQ(d.options->lineDrawing.leave, "\x1b(B");
  }
  {
    ScopedEnv term("TERM", "tmux-256color");
    const auto d = DecideTerminal(ReadTerminalFacts(-1));
    ASSERT_TRUE(d.options);
    EXPECT_EQ(d.options->lineDrawing.enter, "\x0e");
    EXPECT_EQ(d.options->lineDrawing.enable, "\x1b(B\x1b)0");
  }
  {
    ScopedEnv term("TERM", "linux");
    const auto d = DecideTerminal(ReadTerminalFacts(-1));
    ASSERT_TRUE(d.options);
    EXPECT_FALSE(d.options->lineDrawing.usable());
  }
}

}  // namespace
}  // namespace rs
