// The program inside a real terminal multiplexer: tmux reads the same bytes
// as the harness's libvterm, and its own record of the screen (capture-pane
// with the colours as SGR codes) must show the same cells, cursor included.
// The two emulators differ in what they take for granted (background colour
// erase, the pending wrap in the last column, how colours are stored), so a
// screen that only one of them draws right shows up here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/golden.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"
#include "terminal/renderer.h"

namespace rs::e2e {
namespace {

constexpr char PROMPT[] = "Hit any key to return to system";
constexpr char QUESTION[] = "Are these correct?(Y/n)";
constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
constexpr char EXIT_STATUS_FILE[] = "tmux-exit-status";
constexpr int FILE_NOT_FOUND = 53;
constexpr int ROWS = 25;
constexpr int COLS = 80;
// How long a screen may take to settle in tmux once its text has appeared.
constexpr int SETTLE_MS = 2000;

std::optional<std::string> FindTmux() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/tmux";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// Sleeps in poll(), as every wait here does.
void PauseMs(int ms) { ::poll(nullptr, 0, ms); }

// --- capture-pane -e: text with SGR codes, into cells ----------------------

struct Pen {
  int fg = DEFAULT_COLOR;
  int bg = DEFAULT_COLOR;
  bool reverse = false;
};

// Applies one SGR sequence's parameters (';' or ':' separated) to the pen.
void ApplySgr(std::string_view params, Pen& pen) {
  std::vector<int> p;
  int n = 0;
  bool any = false;
  for (const char ch : params) {
    if (ch >= '0' && ch <= '9') {
      n = n * 10 + (ch - '0');
      any = true;
    } else {
      p.push_back(any ? n : 0);
      n = 0;
      any = false;
    }
  }
  p.push_back(any ? n : 0);
  // An extended colour: 5;n or 2;r;g;b after the 38 or 48 at p[i].
  auto extended = [&](std::size_t& i) {
    if (i + 2 < p.size() && p[i + 1] == 5) {
      const int index = p[i + 2];
      i += 2;
      return index < 16 ? IbmFromAnsi(index) : IbmFromPaletteIndex(index);
    }
    if (i + 4 < p.size() && p[i + 1] == 2) {
      const int colour = IbmFromVgaRgb(p[i + 2], p[i + 3], p[i + 4]);
      i += 4;
      return colour;
    }
    i = p.size();
    return OTHER_COLOR;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int code = p[i];
    if (code == 0) {
      pen = Pen{};
    } else if (code == 7) {
      pen.reverse = true;
    } else if (code == 27) {
      pen.reverse = false;
    } else if (code >= 30 && code <= 37) {
      pen.fg = IbmFromAnsi(code - 30);
    } else if (code >= 90 && code <= 97) {
      pen.fg = IbmFromAnsi(code - 90 + 8);
    } else if (code == 39) {
      pen.fg = DEFAULT_COLOR;
    } else if (code >= 40 && code <= 47) {
      pen.bg = IbmFromAnsi(code - 40);
    } else if (code >= 100 && code <= 107) {
      pen.bg = IbmFromAnsi(code - 100 + 8);
    } else if (code == 49) {
      pen.bg = DEFAULT_COLOR;
    } else if (code == 38) {
      pen.fg = extended(i);
    } else if (code == 48) {
      pen.bg = extended(i);
    }
    // Bold, blink, underline and the like are not compared.
  }
}

// capture-pane -p -e -N: one line per row, every cell written (trailing
// blanks kept), SGR codes wherever the pen changes, and the pen carried on
// from one line to the next. Cells erased at a row's end (EL) are left out
// even with -N; they are blanks in the pen the row ends with, which is the
// colour they were erased in wherever the erase follows cells of its own
// colour. Nothing, with error set, when the text holds more than rows x cols
// cells or fewer rows.
std::optional<ScreenImage> ParseCapture(std::string_view text, int rows, int cols, std::string& error) {
  ScreenImage image;
  image.rows = rows;
  image.cols = cols;
  Pen pen;
  std::u32string glyphs;
  std::string fg, bg;
  auto endRow = [&] {
    while (static_cast<int>(glyphs.size()) < cols) {
      glyphs += U' ';
      fg += ColorDigit(DEFAULT_COLOR);
      bg += ColorDigit(pen.reverse ? pen.fg : pen.bg);
    }
    image.glyphs.push_back(std::move(glyphs));
    image.fg.push_back(std::move(fg));
    image.bg.push_back(std::move(bg));
    glyphs.clear();
    fg.clear();
    bg.clear();
  };
  const std::u32string chars = DecodeUtf8(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\n') {
      endRow();
      continue;
    }
    if (c == U'\x1b') {
      // CSI parameters final; only SGR (final m) changes cells.
      if (i + 1 >= chars.size() || chars[i + 1] != U'[') {
        error = "an escape that is not a control sequence in row " + std::to_string(image.glyphs.size() + 1);
        return std::nullopt;
      }
      std::string params;
      std::size_t j = i + 2;
      while (j < chars.size() && chars[j] >= 0x30 && chars[j] <= 0x3f)
        params += static_cast<char>(chars[j++]);
      if (j >= chars.size()) {
        error = "a control sequence cut off";
        return std::nullopt;
      }
      if (chars[j] == U'm') ApplySgr(params, pen);
      i = j;
      continue;
    }
    glyphs += c;
    fg += ColorDigit(pen.reverse ? pen.bg : pen.fg);
    bg += ColorDigit(pen.reverse ? pen.fg : pen.bg);
  }
  if (!glyphs.empty()) endRow();
  if (static_cast<int>(image.glyphs.size()) != rows) {
    error = std::to_string(image.glyphs.size()) + " rows captured, not " + std::to_string(rows);
    return std::nullopt;
  }
  for (int r = 0; r < rows; ++r) {
    if (static_cast<int>(image.glyphs[static_cast<std::size_t>(r)].size()) != cols) {
      error = "row " + std::to_string(r + 1) + " has " +
              std::to_string(image.glyphs[static_cast<std::size_t>(r)].size()) + " cells, not " +
              std::to_string(cols);
      return std::nullopt;
    }
  }
  return image;
}

TEST(CaptureParsing, ColoursOfEveryFormTurnIntoIbmNumbers) {
  // Magenta on light grey as 3x/4x, bright white as 9x, blue as 256-colour
  // index 4 and as 24-bit VGA, then reverse, then everything reset.
  const std::string text =
      "\x1b[35m\x1b[47mA\x1b[97mB\x1b[48;5;4mC\x1b[38;2;255;255;85mD\x1b[7mE\x1b[0mF\n"
      "\x1b[38:2:1:2:3mG\x1b[49mH\x1b[38;5;200mI\x1b[39;101mJ\x1b[27mK\x1b[mL\n";
  std::string error;
  const auto image = ParseCapture(text, 2, 6, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->glyphs[0], U"ABCDEF");
  EXPECT_EQ(image->fg[0], "5ffe1.");
  EXPECT_EQ(image->bg[0], "7711e.");
  EXPECT_EQ(image->glyphs[1], U"GHIJKL");
  EXPECT_EQ(image->fg[1], "??\?...");
  EXPECT_EQ(image->bg[1], "...cc.");
}

TEST(CaptureParsing, AShortRowEndsInBlanksOfItsLastPen) {
  std::string error;
  const auto image = ParseCapture("ab\n\x1b[44mc\n", 2, 3, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->glyphs[1], U"c  ");
  EXPECT_EQ(image->bg[0], "...");
  EXPECT_EQ(image->bg[1], "111");
}

TEST(CaptureParsing, ALongRowOrAMissingRowIsAnError) {
  std::string error;
  EXPECT_FALSE(ParseCapture("ab\ncde\n", 2, 2, error));
  EXPECT_NE(error.find("row 2"), std::string::npos) << error;
  EXPECT_FALSE(ParseCapture("ab\n", 2, 2, error));
}

// --- a private tmux server -------------------------------------------------

struct CommandResult {
  int status = -1;  // the exit status, -1 when it did not run or end
  std::string output;
};

// One tmux server of this test's own (its socket under the scratch
// directory, no configuration read), with one 80x25 window without a
// status line, whose pane runs the program in the scratch directory.
class TmuxSession {
 public:
  TmuxSession(std::string tmux, const ScratchDir& dir) : tmux_(std::move(tmux)), dir_(dir) {
    socket_ = "ringsmith-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_);
    environment_ = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(), "LANG=C.UTF-8",
                    "XDG_CONFIG_HOME=" + (dir.path() / ".config").string(),
                    "TMUX_TMPDIR=" + dir.path().string()};
  }
  ~TmuxSession() {
    if (started_) run({"kill-server"});
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the program under env(1) with `environment` (its arguments:
  // "NAME=value", "-u NAME") applied to what tmux gives its panes. The program's exit status is written to a
  // file, and the pane then stays (a shell sleeping) so that the last screen can be read as the program left
  // it: tmux's own remain-on-exit writes a line into the pane.
  bool start(const std::vector<std::string>& environment,
             const std::vector<std::string>& program = {RINGSMITH_TESTBIN}) {
    std::vector<std::string> args = {"start-server",
                                     ";",
                                     "set",
                                     "-g",
                                     "status",
                                     "off",
                                     ";",
                                     "new-session",
                                     "-d",
                                     "-x",
                                     std::to_string(COLS),
                                     "-y",
                                     std::to_string(ROWS),
                                     "-c",
                                     dir_.path().string(),
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     std::string("\"$@\"; echo $? >") + EXIT_STATUS_FILE + "; exec sleep 600",
                                     "sh",
                                     "/usr/bin/env"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), program.begin(), program.end());
    started_ = true;
    const CommandResult r = run(args);
    if (r.status != 0) ADD_FAILURE() << "tmux new-session failed: " << r.output;
    return r.status == 0;
  }

  // The TERM that tmux gives its panes.
  std::string paneTerm() {
    const CommandResult r = run({"display-message", "-p", "#{default-terminal}"});
    std::string term = r.output;
    while (!term.empty() && (term.back() == '\n' || term.back() == '\r')) term.pop_back();
    return term;
  }

  std::optional<ScreenImage> capture(std::string& error) {
    const CommandResult text = run({"capture-pane", "-p", "-e", "-N"});
    if (text.status != 0) {
      error = "capture-pane failed: " + text.output;
      return std::nullopt;
    }
    auto image = ParseCapture(text.output, ROWS, COLS, error);
    if (!image) return std::nullopt;
    const CommandResult cursor = run({"display-message", "-p", "#{cursor_y} #{cursor_x} #{cursor_flag}"});
    int y = 0, x = 0, shown = 0;
    if (std::sscanf(cursor.output.c_str(), "%d %d %d", &y, &x, &shown) != 3) {
      error = "no cursor position: " + cursor.output;
      return std::nullopt;
    }
    image->hasCursor = true;
    image->cursorRow = y + 1;
    image->cursorCol = x + 1;
    image->cursorVisible = shown != 0;
    return image;
  }

  // Polls the pane until the condition holds or the time is up.
  bool waitUntil(const std::function<bool(const ScreenImage&)>& condition, int timeoutMs = 3000) {
    const Deadline deadline(timeoutMs);
    for (;;) {
      std::string error;
      const auto image = capture(error);
      if (image && condition(*image)) return true;
      if (deadline.passed()) return false;
      PauseMs(std::min(20, deadline.remainingMs()));
    }
  }

  bool sendKeys(std::string_view literal) {
    return run({"send-keys", "-l", std::string(literal)}).status == 0;
  }

  std::optional<int> exitStatus() const {
    const auto text = dir_.readFile(EXIT_STATUS_FILE);
    if (!text || text->empty() || text->back() != '\n') return std::nullopt;
    return std::atoi(text->c_str());
  }

  // Presses the key again and again until the program has ended: the
  // closing prompt drops keys typed during its pause.
  std::optional<int> pressKeyUntilExit(std::string_view key, int timeoutMs = 3000) {
    const Deadline deadline(timeoutMs);
    while (!exitStatus() && !deadline.passed()) {
      sendKeys(key);
      const Deadline step(std::min(ProgramRun::KEY_RETRY_MS, deadline.remainingMs()));
      while (!exitStatus() && !step.passed()) PauseMs(std::min(10, step.remainingMs()));
    }
    return exitStatus();
  }

  CommandResult run(const std::vector<std::string>& args, int timeoutMs = 5000) {
    std::vector<std::string> argv = {tmux_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, environment_, timeoutMs);
  }

 private:
  static CommandResult Spawn(std::vector<std::string> argv, std::vector<std::string> env, int timeoutMs);

  std::string tmux_;
  const ScratchDir& dir_;
  std::string socket_;
  std::vector<std::string> environment_;
  bool started_ = false;
  static inline int serial_ = 0;
};

CommandResult TmuxSession::Spawn(std::vector<std::string> argv, std::vector<std::string> env, int timeoutMs) {
  CommandResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  UniqueFd readEnd(out[0]);
  UniqueFd writeEnd(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (spawned != 0) {
    result.output = std::string("posix_spawn: ") + std::strerror(spawned);
    return result;
  }
  // The server forked off by the first command keeps no copy of the pipe
  // (tmux closes its descriptors), so the end of the output is the end of
  // the client.
  const Deadline deadline(timeoutMs);
  for (;;) {
    pollfd p{readEnd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, deadline.remainingMs());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[8192];
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (deadline.passed()) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!deadline.passed() && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// --- the comparison ----------------------------------------------------------

// tmux gives an erased cell the terminal's own foreground, where libvterm
// keeps the one it was erased with (or the one a written blank had); the
// foreground of a blank shows nowhere, so it is not compared.
ScreenImage WithoutBlankForegrounds(ScreenImage image) {
  for (std::size_t r = 0; r < image.glyphs.size(); ++r) {
    for (std::size_t c = 0; c < image.glyphs[r].size(); ++c) {
      if (image.glyphs[r][c] == U' ') image.fg[r][c] = ColorDigit(DEFAULT_COLOR);
    }
  }
  return image;
}

bool ShowsAt(const ScreenImage& image, int row, int col, std::string_view utf8) {
  const std::u32string want = DecodeUtf8(utf8);
  const std::u32string& line = image.glyphs[static_cast<std::size_t>(row - 1)];
  return line.compare(static_cast<std::size_t>(col - 1), want.size(), want) == 0;
}

// The same program, in the same size and environment, once on the harness's
// terminal and once in tmux.
class BothTerminals : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tmuxPath_ = FindTmux();
    if (!tmuxPath_) GTEST_SKIP() << "tmux is not installed";
    tmux_.emplace(*tmuxPath_, tmuxDir_);
  }

  // Starts both runs; `settings` is written as transfer.set first.
  void start(const std::optional<std::string>& settings) {
    if (settings) {
      tmuxDir_.writeFile("transfer.set", *settings);
      harnessDir_.writeFile("transfer.set", *settings);
    }
    std::vector<std::string> environment;
    ProgramOptions o;
    if (*GetParam() != '\0') {
      environment.push_back(std::string("COLORTERM=") + GetParam());
      o.colorterm = GetParam();
    } else {
      environment = {"-u", "COLORTERM"};
    }
    ASSERT_TRUE(tmux_->start(environment));
    o.term = tmux_->paneTerm();
    ASSERT_TRUE(o.term.starts_with("screen") || o.term.starts_with("tmux")) << "pane TERM " << o.term;
    run_.emplace(harnessDir_, o);
  }

  // Waits for the text at (row, col) on both terminals, then for tmux to
  // show every cell and the cursor as libvterm does.
  void expectSameScreen(int row, int col, std::string_view utf8, const char* what) {
    ASSERT_TRUE(run_->waitForText(row, col, utf8)) << what << ": not on the harness's terminal\n"
                                                   << run_->screen().dump();
    ASSERT_TRUE(tmux_->waitUntil([&](const ScreenImage& s) { return ShowsAt(s, row, col, utf8); }))
        << what << ": not in tmux";
    const ScreenImage expected = WithoutBlankForegrounds(CaptureScreen(run_->screen()));
    std::string difference;
    tmux_->waitUntil(
        [&](const ScreenImage& actual) {
          difference = CompareScreens(expected, WithoutBlankForegrounds(actual));
          return difference.empty();
        },
        SETTLE_MS);
    EXPECT_TRUE(difference.empty()) << what << ": libvterm (expected) and tmux (actual) differ\n"
                                    << difference;
  }

  std::optional<std::string> tmuxPath_;
  ScratchDir tmuxDir_;
  ScratchDir harnessDir_;
  std::optional<TmuxSession> tmux_;
  std::optional<ProgramRun> run_;
};

TEST_P(BothTerminals, TitleReportPromptAndTheLastScreen) {
  start(std::nullopt);
  expectSameScreen(24, 1, PROMPT, "the report and the prompt over the title");
  EXPECT_EQ(run_->pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND));
  EXPECT_EQ(tmux_->pressKeyUntilExit("k"), FILE_NOT_FOUND);
  expectSameScreen(23, 1, PROMPT, "the screen left at the end");
  EXPECT_TRUE(run_->screen().cursorVisible());
}

TEST_P(BothTerminals, SummaryThenTheNameDialogAndTypedText) {
  start(std::string(SETTINGS));
  expectSameScreen(10, 7, QUESTION, "the summary");
  run_->sendKeys("n");
  ASSERT_TRUE(tmux_->sendKeys("n"));
  expectSameScreen(10, 24, "Who are you?", "the name dialog over the summary");
  run_->sendKeys("Ann Lee");
  ASSERT_TRUE(tmux_->sendKeys("Ann Lee"));
  expectSameScreen(12, 22, "Ann Lee____", "the typed name");
}

INSTANTIATE_TEST_SUITE_P(Colours, BothTerminals, ::testing::Values("", "truecolor"),
                         [](const auto& info) { return *info.param ? "Truecolor" : "AnsiColours"; });

// Screens made of runs: whole rows of one ASCII character (a REP that ends in
// the last column, the next row reached by the terminal's own wrap), boxes,
// an input field of underscores, and the bottom right cell.
std::vector<Frame> RunsOfCells() {
  std::vector<Frame> frames;
  Frame f;
  for (int row = 1; row <= ROWS; ++row)
    for (int col = 1; col <= COLS; ++col)
      f.at(row, col) = Cell{static_cast<std::uint8_t>(row % 3 == 0 ? 178
                                                      : row % 2    ? '-'
                                                                   : '='),
                            static_cast<std::uint8_t>(row % 2 ? 0x75 : 0x1E)};
  frames.push_back(f);
  for (int row = 8; row <= 14; ++row)
    for (int col = 10; col <= 60; ++col)
      f.at(row, col) = Cell{static_cast<std::uint8_t>(row == 8 || row == 14 ? 205 : ' '), 0x1F};
  for (int col = 20; col <= 46; ++col) f.at(11, col) = Cell{'_', 0x70};
  f.cursorVisible = true;
  f.cursorRow = 11;
  f.cursorCol = 20;
  frames.push_back(f);
  for (int col = 20; col <= 26; ++col) f.at(11, col).ch = static_cast<std::uint8_t>("Ann Lee"[col - 20]);
  f.cursorCol = 27;
  for (int col = 1; col <= COLS; ++col) f.at(ROWS, col) = Cell{'*', 0x4E};
  frames.push_back(f);
  return frames;
}

// The renderer's bytes with REP, read by tmux and by the harness's reader:
// the same cells. tmux repeats only ASCII, which is what it is given.
TEST(RepeatInTmux, BothTerminalsShowTheSameCells) {
  const auto tmuxPath = FindTmux();
  if (!tmuxPath) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  Renderer renderer(DisplayOptions{.colours = ColourMode::Indexed256, .repeat = RepeatMode::Ascii});
  std::string bytes;
  for (const Frame& frame : RunsOfCells()) bytes += renderer.render(frame, {ROWS, COLS});
  ASSERT_NE(bytes.find("79b"), std::string::npos);
  dir.writeFile("screen.bytes", bytes);
  VirtualTerminal harness(ROWS, COLS);
  harness.feed(bytes);
  ASSERT_EQ(harness.repeatError(), "");

  TmuxSession tmux(*tmuxPath, dir);
  ASSERT_TRUE(tmux.start({}, {"/bin/cat", "screen.bytes"}));
  const ScreenImage expected = CaptureScreen(harness);
  std::string difference = "tmux showed nothing";
  tmux.waitUntil(
      [&](const ScreenImage& actual) {
        difference = CompareScreens(expected, actual);
        return difference.empty();
      },
      SETTLE_MS * 2);
  EXPECT_TRUE(difference.empty()) << "libvterm (expected) and tmux (actual) differ\n" << difference;
}

}  // namespace
}  // namespace rs::e2e
