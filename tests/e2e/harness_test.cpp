// The harness itself, driven with the shell instead of the program: if these
// fail, the program's own end-to-end tests say nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/support/golden.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

// Each test runs a short /bin/sh script through ProgramRun and compares what the harness reports
// with what the script is known to have done. Shell turns a script into ProgramOptions, ProgramRun
// starts it in a ScratchDir, and waitForExit comes before most checks, so the screen, the terminal
// modes and the modem's bytes are read once the script has ended. The directory is declared before
// the run that uses it, so it is destroyed after it. The GoldenTest cases go one step further and
// turn the final screen into an image, into text and back.
ProgramOptions Shell(const std::string& script) {
  ProgramOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

TEST(ScratchDirTest, KeepsFileBytesExactlyAndIsRemovedAfterAPassingTest) {
  // Copied out of the inner block, because the directory must be looked for after the destructor
  // of dir has run.
  std::filesystem::path where;
  {
    ScratchDir dir;
    where = dir.path();
    dir.writeFile("transfer.set", " 2400 \r\n123\r\n");
    EXPECT_EQ(dir.readFile("transfer.set"), " 2400 \r\n123\r\n");
    // A missing file gives an empty optional, which a caller can tell from a file of no bytes.
    EXPECT_FALSE(dir.readFile("missing").has_value());
    EXPECT_FALSE(dir.exists("missing"));
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

// One run draws a cell per case; the table says how each must read back.
TEST(VirtualTerminalTest, ColoursReadBackAsIbmNumbersWhateverForm) {
  // Every sequence starts with 0 so that nothing carries over from the case before. Without it the
  // 38;5;200 case, which sets no background, would read back the 1 left by 48;5;4 instead of
  // DEFAULT_COLOR.
  struct Case {
    const char* sgr;
    int fg, bg;
  } const cases[] = {
      {"0;35;47", 5, 7},   // ANSI order: 35 is magenta, 47 light grey
      {"0;34;41", 1, 4},   // blue and red swap their ANSI numbers
      {"0;33;46", 6, 3},   // brown (ANSI yellow) on cyan
      {"0;97;44", 15, 1},  // bright colours as 90-97
      {"0;93;44", 14, 1},  // yellow
      {"0;30;43", 0, 6},
      {"0;38;2;0;0;170;48;2;170;170;170", 1, 7},  // exact VGA colours in 24 bits
      {"0;38;2;170;85;0;48;2;85;85;85", 6, 8},    // VGA brown and dark grey
      {"0;38;2;255;255;255;48;2;0;170;170", 15, 3},
      {"0;38;5;13;48;5;4", 13, 1},                 // 256-colour indices below 16
      {"0;38;5;200", OTHER_COLOR, DEFAULT_COLOR},  // a colour none of the 16
      {"0;38;2;1;2;3", OTHER_COLOR, DEFAULT_COLOR},
      {"0", DEFAULT_COLOR, DEFAULT_COLOR},
      {"0;7;35;47", 7, 5},  // reverse video applied
  };
  std::string script = "printf '";
  // One X per case puts case i in column i + 1 of row 1; the 14 cases stay well inside the 80
  // columns, so none wraps.
  for (const Case& c : cases) script += std::string("\\033[") + c.sgr + "mX";
  script += "'";
  ScratchDir dir;
  ProgramRun run(dir, Shell(script));
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sgr);
    const ScreenCell cell = run.screen().cell(1, static_cast<int>(i) + 1);
    EXPECT_EQ(cell.glyph, U'X');
    EXPECT_EQ(cell.fg, cases[i].fg);
    EXPECT_EQ(cell.bg, cases[i].bg);
  }
}

TEST(VirtualTerminalTest, GlyphsErasedCellsCursorAndVisibility) {
  ScratchDir dir;
  // Dark shade and a double frame corner in UTF-8; an erased line; the
  // cursor hidden and left waiting to wrap after column 80 of row 3.
  ProgramRun run(dir, Shell("printf '\\342\\226\\223\\342\\225\\224\\033[2;1H\\033[44m\\033[K\\033[?25l"
                            "\\033[3;79Hab'"));
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  const VirtualTerminal& s = run.screen();
  EXPECT_EQ(s.glyph(1, 1), U'\u2593');
  EXPECT_EQ(s.glyph(1, 2), U'\u2554');
  EXPECT_TRUE(s.showsAt(1, 1, "\u2593\u2554"));
  // Nothing was printed in column 40: the erase from column 1 blanked the whole row and gave it
  // the background 44, ANSI blue, which is 1 here.
  EXPECT_EQ(s.glyph(2, 40), U' ');
  EXPECT_EQ(s.bg(2, 40), 1);  // erased in the current background
  EXPECT_EQ(s.text(3, 79), "ab");
  EXPECT_FALSE(s.cursorVisible());
  EXPECT_EQ(s.cursorRow(), 3);
  // The b filled column 80, and the wrap waits for a next character, so the cursor is neither in
  // column 81 nor on row 4.
  EXPECT_EQ(s.cursorCol(), 80);
}

// Each check that holds prints its own word, so the dump shows which one failed. /dev/tty opens
// only for a process with a controlling terminal, and ${COLORTERM-none} gives none only when the
// variable is unset, not when it is empty.
TEST(ProgramRunTest, RunsOnItsOwnControllingTerminalInTheScratchDirectory) {
  ScratchDir dir;
  ProgramOptions o = Shell(
      "exec 3</dev/tty && printf 'tty '; [ -t 0 ] && [ -t 1 ] && printf 'std '; "
      "[ \"$(pwd)\" = \"$HOME\" ] && printf 'home '; "
      "printf '%s %s %s %s' \"$TERM\" \"$LANG\" \"${COLORTERM-none}\" \"$(stty size)\"");
  ProgramRun run(dir, o);
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(run.screen().showsAt(1, 1, "tty std home xterm-256color C.UTF-8 none 25 80"))
      << run.screen().dump();
}

TEST(ProgramRunTest, SizeAndColourTermAreTheTestsChoice) {
  ScratchDir dir;
  ProgramOptions o = Shell("printf '%s %s' \"$COLORTERM\" \"$(stty size)\"");
  o.rows = 24;
  o.colorterm = "truecolor";
  ProgramRun run(dir, o);
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(run.screen().rows(), 24);
  EXPECT_TRUE(run.screen().showsAt(1, 1, "truecolor 24 80"));
}

TEST(ProgramRunTest, ExitStatusAndSignalAreTold) {
  ScratchDir dir;
  ProgramRun exits(dir, Shell("exit 53"));
  EXPECT_EQ(exits.waitForExit(), ExitStatus::Exited(53));
  // $$ is the shell itself, so it dies by the signal instead of turning a child's death into an
  // exit code.
  ProgramRun killed(dir, Shell("kill -TERM $$"));
  EXPECT_EQ(killed.waitForExit(), ExitStatus::KilledBy(SIGTERM));
}

// A free function because EXPECT_NONFATAL_FAILURE cannot use the locals of the test around it. The
// macro wants exactly one failure, so a run that also claimed to be running would add a second and
// fail the test.
void StartMissingProgram() {
  ScratchDir dir;
  ProgramOptions o;
  o.program = (dir / "no-such-program").string();
  ProgramRun run(dir, o);
  EXPECT_FALSE(run.running());
}

TEST(ProgramRunTest, AProgramThatCannotStartIsATestFailure) {
  EXPECT_NONFATAL_FAILURE(StartMissingProgram(), "cannot start");
}

// Everything written just before the end is on the screen after it, even
// though the kernel hands it to the terminal a moment later.
TEST(ProgramRunTest, OutputWrittenJustBeforeTheEndIsAllShown) {
  ScratchDir dir;
  ProgramRun run(dir,
                 Shell("i=0; while [ $i -lt 400 ]; do printf 'line %d\\n' $i; i=$((i+1)); done; printf END"));
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(run.screen().showsAt(25, 1, "END"));
  EXPECT_TRUE(run.screen().showsAt(24, 1, "line 399"));
  EXPECT_NE(run.output().find("line 0\r\n"), std::string::npos);  // ONLCR of the cooked terminal
}

TEST(ProgramRunTest, KeysArriveAsTypedAndModesChangedAreReported) {
  ScratchDir dir;
  ProgramRun run(dir, Shell("stty raw -echo; printf 'ready'; k=$(dd bs=1 count=3 2>/dev/null); "
                            "printf ' got %s' \"$k\""));
  // Keys wait for this word because it is printed after stty: sent sooner, they could be echoed,
  // or held back for a newline that never comes.
  ASSERT_TRUE(run.waitForText(1, 1, "ready"));
  run.sendKeys("y\x1b[");
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  // All three bytes are printed back, but ESC [ only opens a control sequence, so y is the last
  // glyph to show.
  EXPECT_TRUE(run.screen().showsAt(1, 1, "ready got y"));
  const std::string changes = run.termiosChanges();
  EXPECT_NE(changes.find("c_lflag: lost ISIG ICANON ECHO;"), std::string::npos) << changes;
  EXPECT_NE(changes.find("c_oflag: lost OPOST;"), std::string::npos) << changes;
}

TEST(ProgramRunTest, ModesPutBackCountAsRestored) {
  ScratchDir dir;
  // Only the modes at the end count, so passing through raw mode leaves nothing to report.
  ProgramRun run(dir, Shell("saved=$(stty -g); stty raw -echo; stty \"$saved\""));
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(run.termiosChanges(), "");
}

TEST(ProgramRunTest, AnswersDeviceAttributesByDefaultAndOtherQueriesOnlyWhenAsked) {
  // This is a format for snprintf first: %d takes the byte count, and %%s becomes the %s of the
  // shell's own printf.
  const std::string script =
      "stty raw -echo; printf '\\033[?u\\033[c'; r=$(dd bs=1 count=%d 2>/dev/null); stty sane; "
      "printf '%%s' \"$r\" | od -An -c | tr -d ' \\n'";
  auto run = [&](int bytes, ProgramOptions o) {
    ScratchDir dir;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, script.c_str(), bytes);
    // The options come by value, so the caller's responder stays while the program and arguments
    // are replaced.
    o.program = "/bin/sh";
    o.args = {"-c", buffer};
    ProgramRun r(dir, o);
    EXPECT_EQ(r.waitForExit(), ExitStatus::Exited(0));
    return r.screen().text(1);
  };
  // The reply ESC[?62;22c is 9 bytes, and od writes ESC as 033. Had the keyboard query been
  // answered too, its reply would come first; with the responder it does, adding the 5 bytes of
  // ESC[?0u to make 14. The trailing blanks show that nothing follows.
  EXPECT_EQ(run(9, {}).substr(0, 15), "033[?62;22c    ");
  ProgramOptions o;
  o.responder = AnswerKeyboardProtocol(0);
  EXPECT_EQ(run(14, o).substr(0, 20), "033[?0u033[?62;22c  ");
}

TEST(ProgramRunTest, StandardOutputToAFileAndInputFromAPipe) {
  ScratchDir dir;
  // Only descriptors 0 and 1 are redirected; /dev/tty still leads to the terminal, so both routes
  // are checked in one run.
  ProgramOptions o = Shell("read line; printf 'out %s' \"$line\"; printf 'screen' >/dev/tty");
  o.stdoutFile = dir / "out.txt";
  o.stdinFromPipe = true;
  ProgramRun run(dir, o);
  run.writeStdin("piped\n");
  run.closeStdin();
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.readFile("out.txt"), "out piped");
  EXPECT_TRUE(run.screen().showsAt(1, 1, "screen"));
}

TEST(ModemPtyTest, CollectsEveryByteSentThroughTheLinkAfterTheSenderClosed) {
  ScratchDir dir;
  ModemPty modem(dir.path(), "com2");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "com2").string(), modem.slavePath());
  // Each redirection opens and closes the link anew, so the bytes must outlast two closings and
  // stay in order.
  ProgramRun run(dir, Shell("printf 'ATDT123\\r' >./com2; printf '+++ATH\\r' >./com2"));
  run.watch(modem);
  ASSERT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(modem.received(), "ATDT123\r+++ATH\r");
}

TEST(ModemPtyTest, WaitsForBytesWithADeadline) {
  ScratchDir dir;
  ModemPty modem(dir.path(), "com1");
  // The read keeps the shell alive during both waits, as no key is sent to it.
  ProgramRun run(dir, Shell("printf 'AT\\r' >./com1; read x"));
  EXPECT_TRUE(modem.waitForBytes("AT\r", 3000));
  EXPECT_FALSE(modem.waitForBytes("ATH", 50));
  EXPECT_EQ(modem.received(), "AT\r");
}

class GoldenTest : public ::testing::Test {
 protected:
  ScreenImage Image(std::string_view script) {
    ProgramOptions o = Shell(std::string(script));
    o.rows = 3;
    o.cols = 10;
    run_ = std::make_unique<ProgramRun>(dir_, o);
    EXPECT_EQ(run_->waitForExit(), ExitStatus::Exited(0));
    return CaptureScreen(run_->screen());
  }
  // Kept as members because the tests go on using the run's screen after Image has returned.
  ScratchDir dir_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(GoldenTest, RoundTripsAndComparesCellByCellWithIgnoredCells) {
  ScreenImage image = Image("printf '\\033[35;47m\\342\\226\\223ab  \\033[0m\\r\\ncd'");
  // Row 2, columns 1 to 2, counted from 1, whereas the image's arrays count from 0: glyphs[1][0]
  // below is the first of these cells.
  image.ignored.push_back({2, 1, 2});
  image.comments.push_back(" a comment");
  const std::string text = FormatGolden(image);
  std::string error;
  const auto parsed = ParseGolden(text, error);
  ASSERT_TRUE(parsed) << error << "\n" << text;
  EXPECT_EQ(FormatGolden(*parsed), text);
  EXPECT_EQ(parsed->fg[0].substr(0, 5), "55555");
  // The sixth cell was never written, and a dot stands for the default colour.
  EXPECT_EQ(parsed->bg[0].substr(0, 6), "77777.");

  ScreenImage other = *parsed;
  other.glyphs[1][0] = U'x';  // ignored
  EXPECT_EQ(CompareScreens(*parsed, other), "");
  other.glyphs[0][1] = U'Z';
  other.fg[0][2] = 'f';
  const std::string differences = CompareScreens(*parsed, other);
  // The side-by-side rows show glyphs alone, so the change of colour in column 3 appears only in
  // the list of cells.
  EXPECT_NE(differences.find(" 1 |\u2593ab       | * |\u2593Zb       |"), std::string::npos) << differences;
  EXPECT_NE(differences.find("row 1 col 2: expected 'a' 5 on 7, actual 'Z' 5 on 7"), std::string::npos);
  EXPECT_NE(differences.find("row 1 col 3: expected 'b' 5 on 7, actual 'b' f on 7"), std::string::npos);
  EXPECT_NE(differences.find("2 cells differ"), std::string::npos);
}

TEST_F(GoldenTest, RejectsMalformedFiles) {
  std::string error;
  EXPECT_FALSE(ParseGolden("text\n", error));
  EXPECT_FALSE(ParseGolden("size 1x3\ntext\n|ab|\nfg\n|000|\nbg\n|000|\n", error));
  EXPECT_NE(error.find("2 cells, not 3"), std::string::npos) << error;
}

TEST_F(GoldenTest, UpdateModeWritesTheFileAndKeepsItsIgnoreLines) {
  Image("printf 'v1'");
  // The old text row has one cell where the size says 10, so the comment and ignore lines must be
  // kept even though the old picture is unusable.
  dir_.writeFile("screen.txt", "# why\nsize 3x10\nignore 1 1-2\ntext\n|x|\n");
  ::setenv("RINGSMITH_UPDATE_GOLDEN", "1", 1);
  const bool written = MatchesGolden(run_->screen(), "screen", dir_.path());
  ::unsetenv("RINGSMITH_UPDATE_GOLDEN");
  // Asserted only after the variable is unset: a failed ASSERT returns at once and would leave
  // update mode on for later tests.
  ASSERT_TRUE(written);
  EXPECT_TRUE(MatchesGolden(run_->screen(), "screen", dir_.path()));
  const std::string stored = *dir_.readFile("screen.txt");
  EXPECT_TRUE(stored.starts_with("# why\nsize 3x10\ncursor 1 3 shown\nignore 1 1-2\ntext\n|v1        |\n"))
      << stored;
  // Outside update mode a missing golden file is a mismatch, not a pass.
  EXPECT_FALSE(MatchesGolden(run_->screen(), "absent", dir_.path()));
}

}  // namespace
}  // namespace rs::e2e
