// The program under stand-ins for terminals that answer, send keys or draw
// lines in their own ways: stock xterm's 256-colour palette behind an
// 8-colour type, st's keys that depend on the keypad modes, kitty's key
// releases that come after the press, and the line-drawing set of a
// terminal in a locale without box glyphs; and answers that a slow link
// cuts into pieces, or reports nobody asked for, which are never keys.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <memory>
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
  KeypadModes modes;
  ProgramOptions o;
  o.term = "st-256color";
  o.responder = modes.responder();
  DialerStart start(JOE_SETTINGS, o);
  ProgramRun& run = start.run;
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

// kitty is asked for no event types, so it reports no releases that could
// be left for the shell, and its flags are popped before the dial wait: the
// key that ends it comes in the ordinary form and is left unread for the
// shell. (What is typed while the pop is on its way is read up to the
// answer of a query after it: the keyboard's own tests, on a fake clock.)
TEST(Kitty, TheFlagsArePoppedBeforeTheDialWaitAndItsKeyIsLeftForTheShell) {
  ProgramOptions o;
  o.responder = AnswerLikeKitty();
  DialerStart start(JOE_SETTINGS, o);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  ASSERT_NE(run.output().find("\x1b[>29u"), std::string::npos) << "the flags were not pushed";
  run.sendKeys("\x1b[121;1;121u");  // y, as kitty sends it under the flags
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"));
  const std::size_t pop = run.output().rfind("\x1b[<u\x1b[?u");
  ASSERT_NE(pop, std::string::npos) << "the flags were not popped before the wait";
  run.sendKeys(" ");
  EXPECT_EQ(run.waitForExit(3000), ExitStatus::Exited(0));
  EXPECT_EQ(run.unreadInput(), 1u) << "the key that ended the wait was not left for the shell";
  EXPECT_NE(modem.received().find("+++ATH\r"), std::string::npos);
  // Popped once only.
  EXPECT_EQ(run.output().find("\x1b[<u", pop + 1), std::string::npos);
  EXPECT_EQ(run.termiosChanges(), "");
}

// In the C locale the box and the pattern come from the terminal's
// line-drawing set (DEC special graphics on xterm), as libvterm reads them
// back: single lines for the double ones, the checkerboard for the shade.
TEST(CLocale, BoxAndPatternAreLineDrawingNotAsciiStandIns) {
  ProgramOptions o;
  // Made in the empty optional, not assigned to it: g++ 16 reads an assignment
  // as one to a string that may be there and was never initialised.
  o.lcAll.emplace("C");
  DialerStart start(JOE_SETTINGS, o);
  ProgramRun& run = start.run;
  ModemPty& modem = start.com1;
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

// Bytes the terminal sends in pieces, each so long after the one before.
struct Piece {
  int afterMs;
  std::string bytes;
};

// An answer cut by the link: the query's answer starts with `first`; the
// terminal answers in order, so what it would answer after that comes with
// the rest of the pieces.
struct CutAnswer {
  const char* name;
  std::string term;
  std::string query;
  std::string first;
  std::vector<Piece> rest;
};

std::ostream& operator<<(std::ostream& out, const CutAnswer& c) { return out << c.name; }

// Every byte the program has read, from any descriptor.
std::size_t BytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  std::size_t value = 0;
  while (in >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

// Sends the pieces on their times and waits until the program has read
// them all and waits for the keyboard again with no time limit: nothing
// it holds is still to be decided, and none of it was a key press.
bool SendAndWaitUntilRead(ProgramRun& run, const std::vector<Piece>& pieces) {
  std::size_t total = 0;
  int at = 0;
  const std::size_t before = BytesRead(run.pid());
  for (const Piece& p : pieces) {
    at += p.afterMs;
    run.sendKeysAfter(at, p.bytes);
    total += p.bytes.size();
  }
  run.flushScheduledKeys();
  return WaitForState(run,
                      [&] { return BytesRead(run.pid()) >= before + total && WaitsForKeyboard(run.pid()); });
}

// Reports a terminal sends unasked (a window size, a cursor position, a
// status), one of them cut in two.
const std::vector<Piece> STRAY_REPORTS = {
    {0, "\x1b[8;25;80t"}, {30, "\x1b[12;40R\x1b[0n\x1b[8;2"}, {250, "5;80t"}};

class CutAnswers : public ::testing::TestWithParam<CutAnswer> {};

// Whatever the pieces, nothing the terminal sent answers the summary or
// lands in the name field.
TEST_P(CutAnswers, AreNeverTypedNorAKeyPress) {
  const CutAnswer& c = GetParam();
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  auto asked = std::make_shared<bool>(false);
  ProgramOptions o;
  o.term = c.term;
  o.responder = [&c, asked, xterm = AnswerLikeXterm({.palette = true, .keyboardFlags = std::nullopt})](
                    std::string_view sequence) {
    if (*asked) return std::string();  // held back: in the pieces that follow
    if (sequence != c.query) return xterm(sequence);
    *asked = true;
    return c.first;
  };
  ProgramRun run(dir, o);
  run.watch(modem);
  ASSERT_TRUE(run.waitForCondition([&] { return *asked; })) << "the query was not sent";
  ASSERT_TRUE(SendAndWaitUntilRead(run, c.rest)) << run.screen().dump();
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION)) << "the summary was answered";
  // The name is typed into an empty field: "Ann", not the answer's tail.
  run.sendKeys("nAnn\r\r\r\r");
  ASSERT_TRUE(ShowsSummary(run, "Ann", "123", "2400", "1"));
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));

  // More reports while the summary waits. (The wait after dialling reads
  // nothing once the terminal has taken the keyboard back, so that its key
  // is left for the shell: any input ends it.)
  ASSERT_TRUE(SendAndWaitUntilRead(run, STRAY_REPORTS));
  EXPECT_TRUE(run.screen().showsAt(10, 7, QUESTION)) << run.screen().dump();
  run.sendKeys("y");
  ASSERT_TRUE(WaitForDialWait(run, modem, "ATDT123\r"));
  EXPECT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.readFile("transfer.set"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
  EXPECT_EQ(run.termiosChanges(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, CutAnswers,
    ::testing::Values(
        // The device attributes' first half, and a quarter of a second later
        // (after the wait at start has given up on them) the rest.
        CutAnswer{"DeviceAttributesInTwoHalves",
                  "xterm-256color",
                  DEVICE_ATTRIBUTES_QUERY,
                  "\x1b[?62",
                  {{250, ";22c"}}},
        // Stock xterm's palette answer in four pieces, the last one cut
        // inside its string terminator, and the device attributes after it.
        CutAnswer{"PaletteAnswerInPieces",
                  "xterm",
                  PALETTE_QUERY,
                  "\x1b]4;255;rgb:ee",
                  {{250, "ee/ee"}, {250, "ee/eeee\x1b"}, {250, "\\\x1b[?62;22c"}}},
        // The answers whole, and reports from the terminal besides.
        CutAnswer{"StrayReports", "xterm-256color", DEVICE_ATTRIBUTES_QUERY, "\x1b[?62;22c", STRAY_REPORTS}),
    [](const ::testing::TestParamInfo<CutAnswer>& info) { return std::string(info.param.name); });

// A mouse mode that another program left on (a crashed editor, say) makes
// the terminal report clicks that the program never asked for, in the form
// that program chose: none of it is typed, and none answers the summary.
TEST(MouseLeftOn, AClickIsNeverTyped) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  ProgramRun run(dir);
  run.watch(modem);
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  // "Bo", a click and its release in the X10 form and in the SGR form, a
  // focus report, then "b".
  run.sendKeys("nBo\x1b[M !!\x1b[M#!!\x1b[<0;10;5M\x1b[<0;10;5m\x1b[Ib\r\r\r\r");
  ASSERT_TRUE(ShowsSummary(run, "Bob", "123", "2400", "1"));
  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  // Clicks while the summary waits, one cut in two by the link.
  ASSERT_TRUE(SendAndWaitUntilRead(run, {{0, "\x1b[M`!!\x1b[32;10;5M\x1b[M"}, {250, " !!"}}));
  EXPECT_TRUE(run.screen().showsAt(10, 7, QUESTION)) << run.screen().dump();
  run.sendKeys("y");
  EXPECT_TRUE(HangUpWithAKey(run, modem, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.readFile("transfer.set"), " 2400 \r\n123\r\nBob\r\n 1 \r\n");
}

}  // namespace
}  // namespace rs::e2e
