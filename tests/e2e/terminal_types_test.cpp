// The real program under different terminal types: what terminfo says
// decides the colour forms and the erase, a terminal that cannot show the
// screen gets one line and nothing else, and GNU screen gets no query it
// would print.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char PROMPT[] = "Hit any key to return to system";
constexpr int FILE_NOT_FOUND = 53;
constexpr int UNUSABLE_TERMINAL = 100;

// Every SGR sequence's parameters in the output, as sent.
std::vector<std::string> SgrParameters(std::string_view out) {
  std::vector<std::string> all;
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';' || out[end] == ':'))
      ++end;
    if (end < out.size() && out[end] == 'm') all.emplace_back(out.substr(at + 2, end - at - 2));
  }
  return all;
}

std::vector<int> Numbers(const std::string& params) {
  std::vector<int> p;
  int n = 0;
  for (const char c : params) {
    if (c == ';' || c == ':') {
      p.push_back(n);
      n = 0;
    } else {
      n = n * 10 + (c - '0');
    }
  }
  p.push_back(n);
  return p;
}

enum class Form { Basic, Bright, Indexed, Rgb };

// The forms in which colours were set, and the 24-bit values used.
struct ColourUse {
  std::vector<Form> forms;
  std::vector<std::array<int, 3>> rgb;
  bool has(Form f) const { return std::find(forms.begin(), forms.end(), f) != forms.end(); }
};

ColourUse ColoursSent(std::string_view out) {
  ColourUse use;
  for (const std::string& params : SgrParameters(out)) {
    const std::vector<int> p = Numbers(params);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int code = p[i];
      if ((code >= 30 && code <= 37) || (code >= 40 && code <= 47)) {
        use.forms.push_back(Form::Basic);
      } else if ((code >= 90 && code <= 97) || (code >= 100 && code <= 107)) {
        use.forms.push_back(Form::Bright);
      } else if ((code == 38 || code == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        use.forms.push_back(Form::Indexed);
        i += 2;
      } else if ((code == 38 || code == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        use.forms.push_back(Form::Rgb);
        use.rgb.push_back({p[i + 2], p[i + 3], p[i + 4]});
        i += 4;
      }
    }
  }
  return use;
}

bool SendsErase(std::string_view out) {
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (end < out.size() && (out[end] == 'X' || out[end] == 'K' || out[end] == 'b')) return true;
  }
  return false;
}

// Runs the program without transfer.set to its closing prompt (title,
// report: every colour pair it uses at start) and to its end.
std::string RunToTheEnd(ProgramOptions options) {
  ScratchDir dir;
  ProgramRun run(dir, std::move(options));
  EXPECT_TRUE(run.waitForText(24, 1, PROMPT)) << run.screen().dump();
  EXPECT_EQ(run.screen().glyph(1, 1), U'▓');
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND));
  return run.output();
}

// Most terminals say they are a 256-colour type and set no COLORTERM: every
// colour goes out as a palette entry, none in the themable ANSI forms.
TEST(ColourTiers, Xterm256ColourWithoutColortermSendsPaletteIndicesForEveryColour) {
  ProgramOptions o;
  o.term = "xterm-256color";
  const ColourUse use = ColoursSent(RunToTheEnd(o));
  EXPECT_TRUE(use.has(Form::Indexed));
  EXPECT_FALSE(use.has(Form::Basic) || use.has(Form::Bright) || use.has(Form::Rgb));
}

TEST(ColourTiers, ColortermTruecolorGetsTheExactVgaColours) {
  for (const char* term : {"xterm-256color", "xterm", "linux"}) {
    ProgramOptions o;
    o.term = term;
    o.colorterm = "truecolor";
    const ColourUse use = ColoursSent(RunToTheEnd(o));
    EXPECT_TRUE(use.has(Form::Rgb)) << term;
    EXPECT_FALSE(use.has(Form::Basic) || use.has(Form::Bright) || use.has(Form::Indexed)) << term;
    for (const auto& [r, g, b] : use.rgb) {
      EXPECT_NE(IbmFromVgaRgb(r, g, b), OTHER_COLOR) << term << ": " << r << ";" << g << ";" << b;
    }
  }
}

// The console has only SGR 30-37 and 40-47; its light colours come from
// bold and blink, which the renderer gives the eight-colour tier.
TEST(ColourTiers, TheLinuxConsoleGetsNoLightColourForms) {
  ProgramOptions o;
  o.term = "linux";
  const ColourUse use = ColoursSent(RunToTheEnd(o));
  EXPECT_TRUE(use.has(Form::Basic));
  EXPECT_FALSE(use.has(Form::Bright) || use.has(Form::Indexed) || use.has(Form::Rgb));
}

TEST(ColourTiers, XtermAndTheLinuxConsoleGetTheAnsiForms) {
  for (const char* term : {"xterm", "linux"}) {
    ProgramOptions o;
    o.term = term;
    const ColourUse use = ColoursSent(RunToTheEnd(o));
    EXPECT_TRUE(use.has(Form::Basic)) << term;
    EXPECT_FALSE(use.has(Form::Indexed) || use.has(Form::Rgb)) << term;
  }
}

// --- terminals that cannot show the screen -----------------------------------

struct Refused {
  const char* name;
  std::optional<std::string> term;  // nothing: TERM unset
  const char* mentions;
};

class UnusableTerminal : public ::testing::TestWithParam<Refused> {};

TEST_P(UnusableTerminal, GetsOneLineOnStandardErrorAndNothingElse) {
  ScratchDir dir;
  dir.writeFile("transfer.set", " 2400 \r\n123\r\nJoe\r\n 1 \r\n");
  ProgramOptions o;
  if (GetParam().term) {
    o.term = *GetParam().term;
  } else {
    o.termUnset = true;
  }
  ProgramRun run(dir, o);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(UNUSABLE_TERMINAL));
  // Standard error is the terminal here: the line is all it ever gets, no
  // query, no mode change.
  const std::string& out = run.output();
  ASSERT_GE(out.size(), 2u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_NE(out.find("ringsmith needs"), std::string::npos) << out;
  EXPECT_NE(out.find(GetParam().mentions), std::string::npos) << out;
  EXPECT_EQ(run.termiosChanges(), "");
  // The settings file is never touched.
  EXPECT_EQ(dir.readFile("transfer.set"), " 2400 \r\n123\r\nJoe\r\n 1 \r\n");
}

INSTANTIATE_TEST_SUITE_P(Types, UnusableTerminal,
                         ::testing::Values(Refused{"Dumb", "dumb", "TERM=dumb"},
                                           Refused{"Unset", std::nullopt, "TERM is not set"},
                                           Refused{"Empty", "", "TERM is empty"},
                                           Refused{"NoAnsiCursor", "vt52", "TERM=vt52"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnknownTerminalType, GetsTheCommonSubsetWithoutEraseOrRepeat) {
  ProgramOptions o;
  o.term = "no-such-terminal-type";
  const std::string out = RunToTheEnd(o);
  EXPECT_FALSE(SendsErase(out));
  EXPECT_FALSE(ColoursSent(out).has(Form::Rgb));
}

TEST(UnknownTerminalType, WithColortermGetsTheExactColours) {
  ProgramOptions o;
  o.term = "no-such-terminal-type";
  o.colorterm = "24bit";
  const std::string out = RunToTheEnd(o);
  EXPECT_FALSE(SendsErase(out));
  EXPECT_TRUE(ColoursSent(out).has(Form::Rgb));
}

TEST(KnownTerminalType, ErasesWhereTerminfoSaysItCan) {
  ProgramOptions o;
  o.term = "xterm-256color";
  EXPECT_TRUE(SendsErase(RunToTheEnd(o)));
}

// --- GNU screen ----------------------------------------------------------------

std::optional<std::string> FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string candidate = std::string(dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// screen's backend outlives the front end the harness started when a test
// fails early; its socket is named after its pid.
class ScreenSessions {
 public:
  explicit ScreenSessions(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~ScreenSessions() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  }

 private:
  std::filesystem::path dir_;
};

TEST(GnuScreen, EveryGlyphInPlaceAndNoQueryText) {
  const auto screen = FindProgram("screen");
  if (!screen) GTEST_SKIP() << "GNU screen is not installed";
  ScratchDir dir;
  // Its own sockets, and no configuration but ours.
  const std::string sockets = (dir / "screens").string();
  ASSERT_EQ(::mkdir(sockets.c_str(), 0700), 0);
  const ScreenSessions cleanup(sockets);
  dir.writeFile("screenrc", "startup_message off\nvbell off\n");
  ProgramOptions o;
  o.program = *screen;
  o.args = {"-c", (dir / "screenrc").string(), "-S", "ringsmith-test", RINGSMITH_TESTBIN};
  o.term = "xterm-256color";
  o.extraEnvironment = {"SCREENDIR=" + sockets, "SYSSCREENRC=/dev/null"};
  ProgramRun run(dir, o);
  ASSERT_TRUE(run.waitForText(24, 1, PROMPT, 10000)) << run.screen().dump();
  ASSERT_TRUE(run.waitForText(25, 12, "Ringsmith for DOS")) << run.screen().dump();
  // The pattern fills rows 1-21 from the first column: nothing pushed it
  // right, and no query was printed over it.
  for (int row = 1; row <= 21; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(run.screen().glyph(row, col), U'▓') << "row " << row << " col " << col << "\n"
                                                    << run.screen().dump();
    }
  }
  EXPECT_TRUE(run.screen().showsAt(22, 1, "File not found in module RSMITH")) << run.screen().dump();
  EXPECT_EQ(run.output().find("$q"), std::string::npos);
  run.sendKeys("k");
  // screen ends with the program; its exit status is screen's own.
  EXPECT_TRUE(run.pressKeyUntilExit("k", 10000)) << run.screen().dump();
}

}  // namespace
}  // namespace rs::e2e
