#include "platform/terminal_caps.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/pc_keys.h"

namespace rs {
namespace {

// Facts as this machine's terminfo gives them for a few types.
TerminalFacts Entry(std::string term, int colors, bool bce, bool ech, bool rep) {
  TerminalFacts f;
  f.term = std::move(term);
  f.entryFound = true;
  f.cup = "\x1b[%i%p1%d;%p2%dH";
  f.colors = colors;
  f.bce = bce;
  f.ech = ech;
  f.rep = rep;
  return f;
}
// A type with no entry on this machine.
TerminalFacts NoEntry(std::string term) {
  TerminalFacts f;
  f.term = std::move(term);
  return f;
}
TerminalFacts Xterm256() {
  TerminalFacts f = Entry("xterm-256color", 256, true, true, true);
  f.xt = true;
  return f;
}
TerminalFacts Xterm() {
  TerminalFacts f = Entry("xterm", 8, true, true, true);
  f.xt = true;
  return f;
}
TerminalFacts Linux() { return Entry("linux", 8, true, true, false); }
TerminalFacts Tmux256() { return Entry("tmux-256color", 256, false, false, false); }
TerminalFacts Screen() { return Entry("screen", 8, false, false, false); }

TerminalFacts With(TerminalFacts f, void (*change)(TerminalFacts&)) {
  change(f);
  return f;
}

struct Case {
  const char* name;
  TerminalFacts facts;
  ColourMode colours;
  bool bce;
  RepeatMode repeat;
};

class Usable : public ::testing::TestWithParam<Case> {};

TEST_P(Usable, GetsItsTier) {
  const Case& c = GetParam();
  const TerminalDecision d = DecideTerminal(c.facts);
  ASSERT_TRUE(d.options) << d.problem;
  EXPECT_EQ(d.options->colours, c.colours);
  EXPECT_EQ(d.options->bce, c.bce);
  EXPECT_EQ(d.options->repeat, c.repeat);
  EXPECT_TRUE(d.problem.empty());
}

using CM = ColourMode;
using RM = RepeatMode;

INSTANTIATE_TEST_SUITE_P(
    Terminals, Usable,
    ::testing::Values(
        Case{"Xterm256", Xterm256(), CM::Indexed256, true, RM::Any},
        Case{"Xterm256Truecolor", With(Xterm256(), [](TerminalFacts& f) { f.colorterm = "truecolor"; }), CM::Direct,
             true, RM::Any},
        Case{"Colorterm24bit", With(Xterm256(), [](TerminalFacts& f) { f.colorterm = "24bit"; }), CM::Direct, true,
             RM::Any},
        // Only the two names mean 24-bit colour.
        Case{"ColortermYes", With(Xterm256(), [](TerminalFacts& f) { f.colorterm = "yes"; }), CM::Indexed256, true,
             RM::Any},
        Case{"RgbFlag", With(Xterm256(), [](TerminalFacts& f) { f.rgb = true; }), CM::Direct, true, RM::Any},
        // 8 colours by terminfo, but xterm-compatible: SGR 90-97 work.
        Case{"Xterm", Xterm(), CM::Ansi16, true, RM::Any},
        Case{"SixteenColours", Entry("rxvt-16color", 16, true, true, false), CM::Ansi16, true, RM::None},
        Case{"LinuxConsole", Linux(), CM::Ansi8, true, RM::None},
        Case{"Monochrome", Entry("vt100", -1, false, false, false), CM::Ansi8, false, RM::None},
        // Background colour erase needs both the flag and ECH.
        Case{"BceWithoutEch", Entry("odd", 256, true, false, true), CM::Indexed256, false, RM::Any},
        // tmux erases in the background colour and repeats ASCII whatever
        // its entry says, and takes SGR 90-97 under an 8-colour type.
        Case{"Tmux", With(Tmux256(), [](TerminalFacts& f) { f.tmuxSet = true; }), CM::Indexed256, true, RM::Ascii},
        Case{"TmuxWithXtermType", With(Xterm256(), [](TerminalFacts& f) { f.tmuxSet = true; }), CM::Indexed256, true,
             RM::Ascii},
        Case{"TmuxScreenType", With(Screen(), [](TerminalFacts& f) { f.tmuxSet = true; }), CM::Ansi16, true,
             RM::Ascii},
        // GNU screen: no erase unless its type says so, no repeat at all.
        Case{"ScreenBySty", With(Screen(), [](TerminalFacts& f) { f.stySet = true; }), CM::Ansi8, false, RM::None},
        Case{"ScreenByType", Entry("screen-256color", 256, false, false, false), CM::Indexed256, false, RM::None},
        Case{"ScreenBceType", Entry("screen-bce", 8, true, true, false), CM::Ansi8, true, RM::None},
        Case{"ScreenWithXtermType", With(Xterm256(), [](TerminalFacts& f) { f.stySet = true; }), CM::Indexed256,
             false, RM::None},
        // Both named: the cautious one.
        Case{"ScreenAndTmux", With(Xterm256(), [](TerminalFacts& f) { f.stySet = f.tmuxSet = true; }),
             CM::Indexed256, false, RM::None},
        // No entry here (kitty, foot, wezterm over ssh): the common subset.
        Case{"UnknownType",
             [] {
               TerminalFacts f;
               f.term = "xterm-kitty";
               return f;
             }(),
             CM::Indexed256, false, RM::None},
        Case{"UnknownTypeTruecolor",
             [] {
               TerminalFacts f;
               f.term = "foot";
               f.colorterm = "truecolor";
               return f;
             }(),
             CM::Direct, false, RM::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unusable, SaysWhatIsNeededAndWhatWasFound) {
  struct Refusal {
    TerminalFacts facts;
    std::vector<std::string> mentions;
  };
  TerminalFacts unset;
  TerminalFacts empty;
  empty.term = "";
  TerminalFacts dumb;
  dumb.term = "dumb";
  dumb.entryFound = true;
  TerminalFacts vt52 = Entry("vt52", -1, false, false, false);
  vt52.cup = "\x1bY%p1%' '%+%c%p2%' '%+%c";
  for (const Refusal& r : std::vector<Refusal>{{unset, {"cursor addressing", "TERM is not set"}},
                                               {empty, {"cursor addressing", "TERM is empty"}},
                                               {dumb, {"cursor addressing", "TERM=dumb"}},
                                               {vt52, {"ANSI", "TERM=vt52"}}}) {
    const TerminalDecision d = DecideTerminal(r.facts);
    EXPECT_FALSE(d.options) << r.facts.term.value_or("(unset)");
    EXPECT_EQ(d.problem.find('\n'), std::string::npos) << d.problem;
    for (const std::string& word : r.mentions)
      EXPECT_NE(d.problem.find(word), std::string::npos) << d.problem;
  }
}

TEST(Multiplexers, ScreenByStyOrByItsTypeOutsideTmux) {
  TerminalFacts f;
  f.term = "screen-256color";
  EXPECT_EQ(DetectMultiplexer(f), Multiplexer::Screen);
  f.tmuxSet = true;  // tmux's own panes may be of the screen types
  EXPECT_EQ(DetectMultiplexer(f), Multiplexer::Tmux);
  f.stySet = true;
  EXPECT_EQ(DetectMultiplexer(f), Multiplexer::Screen);
  f = TerminalFacts{};
  f.term = "xterm-256color";
  EXPECT_EQ(DetectMultiplexer(f), Multiplexer::None);
}

// metaSendsEscape only for xterm and its kin outside a multiplexer; cursor
// shapes (and the query of the start shape) and synchronized output
// everywhere but on the Linux console and in GNU screen.
TEST(KeyboardModesAndShapes, OnlyWhereTheTerminalHasThem) {
  struct Case {
    const char* name;
    TerminalFacts facts;
    bool meta, shapes;
  };
  const auto inTmux = [](TerminalFacts& f) { f.tmuxSet = true; };
  const TerminalFacts unknown = NoEntry("new-terminal");
  TerminalFacts xtermNamed = Entry("xterm-kitty-like", 256, true, true, true);
  const std::vector<Case> cases = {
      {"Xterm256", Xterm256(), true, true},
      {"Xterm", Xterm(), true, true},
      {"ByNameAlone", xtermNamed, true, true},
      {"NotXterm", Entry("rxvt-unicode-256color", 256, true, true, false), false, true},
      {"Linux", Linux(), false, false},
      {"Screen", Screen(), false, false},
      {"Tmux", With(Tmux256(), inTmux), false, true},
      {"XtermTypeInsideTmux", With(Xterm256(), inTmux), false, true},
      {"UnknownType", unknown, true, true},
  };
  for (const Case& c : cases) {
    const TerminalDecision d = DecideTerminal(c.facts);
    ASSERT_TRUE(d.options) << c.name;
    EXPECT_EQ(d.keyboard.metaSendsEscape, c.meta) << c.name;
    EXPECT_EQ(d.options->cursorShapes, c.shapes) << c.name;
    EXPECT_EQ(d.keyboard.cursorStyleQuery, c.shapes) << c.name;
    EXPECT_EQ(d.options->syncOutput, c.shapes) << c.name;
  }
}

// The console's own cursor sizes only on the console itself; what an erase
// does to the foreground by the terminal that interprets the bytes.
TEST(ConsoleCursorAndErase, ByTheTerminalThatReadsTheBytes) {
  struct Case {
    const char* name;
    TerminalFacts facts;
    bool consoleSizes;
    ErasedForeground erased;
  };
  const auto inTmux = [](TerminalFacts& f) { f.tmuxSet = true; };
  const auto inScreen = [](TerminalFacts& f) { f.stySet = true; };
  const std::vector<Case> cases = {
      {"Linux", Linux(), true, ErasedForeground::Dark},
      {"Linux16", Entry("linux-16color", 16, true, true, false), true, ErasedForeground::Dark},
      {"Xterm256", Xterm256(), false, ErasedForeground::Pen},
      {"LinuxTypeInsideTmux", With(Linux(), inTmux), false, ErasedForeground::Default},
      {"Tmux", With(Tmux256(), inTmux), false, ErasedForeground::Default},
      {"ScreenBce", With(Entry("screen-bce", 8, true, true, false), inScreen), false,
       ErasedForeground::Default},
  };
  for (const Case& c : cases) {
    const TerminalDecision d = DecideTerminal(c.facts);
    ASSERT_TRUE(d.options) << c.name;
    EXPECT_EQ(d.options->consoleCursorSizes, c.consoleSizes) << c.name;
    EXPECT_EQ(d.options->erasedForeground, c.erased) << c.name;
    if (c.consoleSizes) {
      EXPECT_FALSE(d.options->cursorShapes) << c.name;
    }
  }
}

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
