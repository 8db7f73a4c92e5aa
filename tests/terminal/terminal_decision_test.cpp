#include "terminal/terminal_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  std::vector<Refusal> refusals;
  refusals.push_back({TerminalFacts{}, {"cursor addressing", "TERM is not set"}});
  refusals.push_back({NoEntry(""), {"cursor addressing", "TERM is empty"}});
  refusals.push_back({Entry("dumb", -1, false, false, false), {"cursor addressing", "TERM=dumb"}});
  refusals.back().facts.cup.clear();
  refusals.push_back({Entry("vt52", -1, false, false, false), {"ANSI", "TERM=vt52"}});
  refusals.back().facts.cup = "\x1bY%p1%' '%+%c%p2%' '%+%c";
  for (const Refusal& r : refusals) {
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
      // GNU screen would print the DCS query's contents as text.
      {"ScreenType256", Entry("screen-256color", 256, false, false, false), false, false},
      {"XtermTypeInsideScreen", With(Xterm256(), [](TerminalFacts& f) { f.stySet = true; }), false, false},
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
    if (!c.shapes) {
      EXPECT_FALSE(d.keyboard.paletteQuery) << c.name;
    }
  }
  // A type this machine has no entry for, inside GNU screen.
  const TerminalDecision d =
      DecideTerminal(With(NoEntry("new-terminal"), [](TerminalFacts& f) { f.stySet = true; }));
  ASSERT_TRUE(d.options);
  EXPECT_FALSE(d.keyboard.cursorStyleQuery);
  EXPECT_FALSE(d.keyboard.paletteQuery);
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

}  // namespace
}  // namespace rs
