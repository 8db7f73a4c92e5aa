// The program under stand-ins for terminals that answer, send keys or draw
// lines in their own ways: stock xterm's 256-colour palette behind an
// 8-colour type, st's keys that depend on the keypad modes, kitty's key
// releases that come after the press, and the line-drawing set of a
// terminal in a locale without box glyphs.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/dialer_steps.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char PALETTE_QUERY[] = "\x1b]4;255;?\x1b\\";
constexpr char DEVICE_ATTRIBUTES_QUERY[] = "\x1b[c";

// The colour parameters of every SGR in the output: true when one is in
// the 256-colour form (38;5 / 48;5), and when one is an ANSI colour (30-37,
// 40-47, 90-97).
struct SgrForms {
  bool indexed = false;
  bool ansi = false;
};
SgrForms ColourForms(std::string_view out) {
  SgrForms forms;
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
    if (end >= out.size() || out[end] != 'm') continue;
    std::vector<int> p;
    int n = 0;
    for (std::size_t i = at + 2; i <= end; ++i) {
      if (i == end || out[i] == ';') {
        p.push_back(n);
        n = 0;
      } else {
        n = n * 10 + (out[i] - '0');
      }
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
      if ((p[i] == 38 || p[i] == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        forms.indexed = true;
        i += 2;
      } else if ((p[i] >= 30 && p[i] <= 37) || (p[i] >= 40 && p[i] <= 47) || (p[i] >= 90 && p[i] <= 97)) {
        forms.ansi = true;
      }
    }
  }
  return forms;
}

// Runs without transfer.set to the closing prompt (the title and the
// report: every colour pair of the start) and to the end.
std::string RunToThePrompt(ProgramOptions options, const std::function<void(const VirtualTerminal&)>& check) {
  ScratchDir dir;
  ProgramRun run(dir, std::move(options));
  EXPECT_TRUE(run.waitForText(24, 1, PROMPT)) << run.screen().dump();
  check(run.screen());
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(53));
  EXPECT_EQ(run.termiosChanges(), "");
  return run.output();
}

// Stock xterm sets TERM=xterm (8 colours in terminfo) but answers the
// palette query: the banner then reads white on #A8A8A8, not on the theme's
// light grey.
TEST(StockXterm, AnAnswerToThePaletteQueryGivesThe256ColourTier) {
  ProgramOptions o;
  o.term = "xterm";
  o.responder = AnswerLikeXterm({.palette = true, .keyboardFlags = std::nullopt});
  const std::string out = RunToThePrompt(o, [](const VirtualTerminal& s) {
    EXPECT_EQ(s.fg(25, 20), WHITE);
    EXPECT_EQ(s.bg(25, 20), LIGHT_GREY);
    EXPECT_EQ(s.fg(1, 1), MAGENTA);
  });
  const SgrForms forms = ColourForms(out);
  EXPECT_TRUE(forms.indexed);
  EXPECT_FALSE(forms.ansi);
  // Asked right before the device attributes, in the same write: the wait
  // at start still ends with their answer.
  EXPECT_NE(out.find(std::string(PALETTE_QUERY) + DEVICE_ATTRIBUTES_QUERY), std::string::npos);
  EXPECT_EQ(out.find(DEVICE_ATTRIBUTES_QUERY), out.rfind(DEVICE_ATTRIBUTES_QUERY));
}

TEST(StockXterm, WithoutAnAnswerTheColoursStayAnsi) {
  ProgramOptions o;
  o.term = "xterm";
  o.responder = AnswerLikeXterm();
  const std::string out = RunToThePrompt(o, [](const VirtualTerminal& s) { EXPECT_EQ(s.fg(25, 20), WHITE); });
  const SgrForms forms = ColourForms(out);
  EXPECT_TRUE(forms.ansi);
  EXPECT_FALSE(forms.indexed);
  EXPECT_NE(out.find(PALETTE_QUERY), std::string::npos);
}

// The console would show an OSC as text; nor is it asked of a 256-colour
// type, which needs no answer.
TEST(PaletteQuery, NeverOnTheLinuxConsoleOrWhereTerminfoGives256) {
  for (const char* term : {"linux", "xterm-256color"}) {
    ProgramOptions o;
    o.term = term;
    o.responder = AnswerLikeXterm({.palette = true, .keyboardFlags = std::nullopt});
    const std::string out = RunToThePrompt(o, [](const VirtualTerminal&) {});
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << term;
  }
}

// st sends ESC [ 4 h for Insert and ESC [ P for Delete unless keypad mode
// is on; with smkx sent they are its terminfo's kich1 and kdch1.
TEST(St, InsertAndDeleteEditTheLineAndKeypadModeIsOffAfterTheRun) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  KeypadModes modes;
  ProgramOptions o;
  o.term = "st-256color";
  o.responder = modes.responder();
  ProgramRun run(dir, o);
  run.watch(modem);
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  EXPECT_TRUE(modes.keypadApplication());
  EXPECT_TRUE(modes.cursorKeysApplication());
  run.sendKeys("n");
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.cursorRow() == 12 && t.cursorCol() == 22;
  })) << s.dump();

  run.sendKeys("Ann" + modes.stHome() + modes.stInsert() + "X");
  ASSERT_TRUE(WaitForScreenText(run, 12, 22, "XAnn_")) << s.dump();
  // Esc erases the line; then Home and Delete take the first letter away.
  run.sendKeys("\x1b");
  ASSERT_TRUE(WaitForScreenText(run, 12, 22, "    _")) << s.dump();
  run.sendKeys("Ann" + modes.stHome() + modes.stDelete());
  ASSERT_TRUE(WaitForScreen(run, [](const VirtualTerminal& t) {
    return t.showsAt(12, 22, "nn ") && t.cursorCol() == 22;
  })) << s.dump();

  // Ctrl-C ends the program from the dialog.
  run.sendKeys("\x03");
  ASSERT_TRUE(run.waitUntil([](const VirtualTerminal& t) {
    for (int row = 1; row <= 25; ++row) {
      if (t.text(row).find(PROMPT) != std::string::npos) return true;
    }
    return false;
  })) << s.dump();
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(130));
  EXPECT_FALSE(modes.keypadApplication());
  EXPECT_FALSE(modes.cursorKeysApplication());
  EXPECT_EQ(run.termiosChanges(), "");
}

// kitty reports the release of a key pressed under the flags, also once they
// are popped, 20 ms or so after the press: the shell must not get it. (The
// wait for it before the pop, when the end is quicker than the release, is
// timed in the keyboard's own tests on a fake clock.)
TEST(Kitty, AReleaseReportedLateIsNotLeftForTheShell) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  ProgramOptions o;
  o.responder = AnswerLikeKitty();
  ProgramRun run(dir, o);
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("y");
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"));
  ASSERT_NE(run.output().find("\x1b[>31u"), std::string::npos) << "the flags were not pushed";
  // Space, pressed and released 20 ms later, as kitty reports it under
  // flags 31.
  run.sendKeys("\x1b[32;1;32u");
  run.sendKeysAfter(20, "\x1b[32;1:3u");
  EXPECT_EQ(run.waitForExit(3000), ExitStatus::Exited(0));
  run.flushScheduledKeys();
  // The pty passes the bytes on a moment later.
  pollfd none{-1, 0, 0};
  ::poll(&none, 1, 50);
  EXPECT_EQ(run.unreadInput(), 0u) << "a key report was left in the terminal's input";
  EXPECT_NE(modem.received().find("+++ATH\r"), std::string::npos);
  EXPECT_NE(run.output().rfind("\x1b[<u"), std::string::npos);
  EXPECT_EQ(run.termiosChanges(), "");
}

// In the C locale the box and the pattern come from the terminal's
// line-drawing set (DEC special graphics on xterm), as libvterm reads them
// back: single lines for the double ones, the checkerboard for the shade.
TEST(CLocale, BoxAndPatternAreLineDrawingNotAsciiStandIns) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  ProgramOptions o;
  // Made in the empty optional, not assigned to it: g++ 16 reads an assignment
  // as one to a string that may be there and was never initialised.
  o.lcAll.emplace("C");
  ProgramRun run(dir, o);
  run.watch(modem);
  const VirtualTerminal& s = run.screen();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << s.dump();
  EXPECT_EQ(s.glyph(1, 1), U'\u2592');
  EXPECT_EQ(s.glyph(24, 80), U'\u2592');
  EXPECT_EQ(s.glyph(5, 5), U'\u250c');
  EXPECT_EQ(s.glyph(5, 6), U'\u2500');
  EXPECT_EQ(s.glyph(5, 50), U'\u2510');
  EXPECT_EQ(s.glyph(6, 5), U'\u2502');
  EXPECT_EQ(s.glyph(11, 5), U'\u2514');
  EXPECT_EQ(s.glyph(11, 50), U'\u2518');
  EXPECT_TRUE(s.showsAt(5, 20, "Current settings")) << s.dump();
  EXPECT_TRUE(s.showsAt(6, 7, "    User alias:Joe")) << s.dump();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(s.text(row).find('#'), std::string::npos) << "row " << row << ": " << s.text(row);
  }
  EXPECT_EQ(s.fg(1, 1), MAGENTA);
  EXPECT_EQ(s.bg(1, 1), LIGHT_GREY);
  run.sendKeys("y");
  EXPECT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  // Left in the normal set for the shell.
  EXPECT_GT(run.output().rfind("\x1b(B"), run.output().rfind("\x1b(0"));
  EXPECT_EQ(run.termiosChanges(), "");
}

}  // namespace
}  // namespace rs::e2e
