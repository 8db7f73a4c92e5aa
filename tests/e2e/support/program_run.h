// Runs a program the way a person does: on its own pseudo-terminal (its
// controlling terminal), keys typed as a terminal sends them, and the screen
// read back through an independent terminal emulator.
//
//   ScratchDir dir;
//   ProgramRun run(dir);                       // ringsmith-testbin, 25x80
//   ASSERT_TRUE(run.waitForText(24, 1, "Hit any key to return to system"));
//   EXPECT_EQ(run.pressKeyUntilExit(" "), ExitStatus::Exited(53));
//   EXPECT_EQ(run.termiosChanges(), "");
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/modem_pty.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {

struct ExitStatus {
  bool signalled = false;
  int value = 0;  // the exit status, or the signal that ended the program

  static ExitStatus Exited(int status) { return {false, status}; }
  static ExitStatus KilledBy(int signal) { return {true, signal}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Sees each whole control sequence the program sends (CSI, OSC, DCS, APC,
// ESC included) and returns the bytes the terminal answers with, or "".
using QueryResponder = std::function<std::string(std::string_view sequence)>;

// Like a VT220-class terminal that knows no progressive keyboard protocol:
// answers primary device attributes (CSI c) and nothing else.
std::string AnswerDeviceAttributes(std::string_view sequence);
// Also answers the keyboard protocol query (CSI ? u) with the given flags.
QueryResponder AnswerKeyboardProtocol(int flags);

// Like xterm: metaSendsEscape known and off (DECRQM CSI ? 1036 $ p), and
// with palette the palette query for entry 255 (OSC 4) answered as stock
// xterm does, before the device attributes as every terminal answers in
// order; with keyboardFlags the keyboard protocol query too.
struct XtermAnswers {
  bool palette = false;
  std::optional<int> keyboardFlags;
};
QueryResponder AnswerLikeXterm(XtermAnswers answers = {});

// A terminal that keeps the keyboard protocol's flags on a stack, as kitty
// does: CSI > flags u pushes, CSI < u pops, CSI ? u answers what is on top.
// Its keys are typed by the test (kitty reports a release ~20 ms after the
// press, also when the flags were popped in between: see sendKeysAfter).
QueryResponder AnswerLikeKitty();
// The same on a stack of flags the caller keeps, to see what is on top.
QueryResponder AnswerLikeKitty(const std::shared_ptr<std::vector<int>>& stack);

// The keypad modes the program has set, as a terminal keeps them: cursor
// keys (DECCKM, CSI ? 1 h/l) and the keypad (DECKPAM ESC =, DECKPNM ESC >).
// responder() makes a responder that tracks them (and answers like xterm).
class KeypadModes {
 public:
  QueryResponder responder();
  bool cursorKeysApplication() const { return *cursor_; }
  bool keypadApplication() const { return *keypad_; }
  // st's keys, by these modes (its config.h): Insert and Delete by the
  // keypad mode, Home by the cursor keys mode.
  std::string stInsert() const { return keypadApplication() ? "\x1b[2~" : "\x1b[4h"; }
  std::string stDelete() const { return keypadApplication() ? "\x1b[3~" : "\x1b[P"; }
  std::string stHome() const { return cursorKeysApplication() ? "\x1b[1~" : "\x1b[H"; }

 private:
  std::shared_ptr<bool> cursor_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> keypad_ = std::make_shared<bool>(false);
};

struct ProgramOptions {
  std::string program = RINGSMITH_TESTBIN;
  std::vector<std::string> args;  // argv[1...]
  int rows = 25;
  int cols = 80;
  std::string term = "xterm-256color";
  bool termUnset = false;  // no TERM at all in the environment
  std::string lang = "C.UTF-8";
  std::optional<std::string> lcAll;
  std::optional<std::string> colorterm;       // unset unless given
  std::vector<std::string> extraEnvironment;  // "NAME=value"
  // Standard output into this file; the program then draws on /dev/tty.
  std::optional<std::filesystem::path> stdoutFile;
  // Standard error into this file instead of the terminal.
  std::optional<std::filesystem::path> stderrFile;
  // Keys typed before the program starts, while the terminal is still in
  // line mode: the start waits until its complete lines are in the
  // terminal's input queue.
  std::string typedBeforeStart;
  // Standard input from a pipe fed by writeStdin().
  bool stdinFromPipe = false;
  QueryResponder responder = AnswerDeviceAttributes;
  // How long the terminal's answers take to come back, as over a slow
  // link: asked as each query is answered. Answers keep their order. None:
  // at once.
  std::function<int()> answerDelayMs;
  // What the terminal shows before the program starts (the shell's earlier
  // text), fed to the emulator as bytes.
  std::string screenBefore;
  // The terminal erases as the Linux console does: the cells lose bold,
  // which made a light foreground.
  bool consoleErase = false;
  // Fault tests: run in the child after the change of directory, just
  // before exec (a file size limit, another user). Async-signal-safe calls
  // only. A failure is reported as a failure to start with errno.
  std::function<bool()> beforeExec;
  // Runs as nobody, after beforeExec, when the tests run as root (who may
  // write anything); as any other user, as that user. The program and the
  // preloads of LD_PRELOAD (one path) are staged where nobody reaches them.
  bool asNobody = false;
};

class ProgramRun {
 public:
  // Starts the program in dir. Failing to start is a test failure (and the
  // run counts as exited with status 127).
  explicit ProgramRun(const ScratchDir& dir, ProgramOptions options = {});
  // Kills the program if it still runs. When the test has failed, prints
  // the screen as the terminal shows it.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Also read while waiting (for example the modem's far end).
  void watch(Watched& other) { watched_.push_back(&other); }

  // Bytes as the terminal sends them for keys: "y", "\r", "\x1b[A".
  void sendKeys(std::string_view bytes);
  // The same, delayMs from now, while the harness waits (also after the
  // program has ended: flushScheduledKeys sends what is left on time).
  void sendKeysAfter(int delayMs, std::string_view bytes);
  void flushScheduledKeys();
  // Bytes typed at the terminal that no one has read: what the shell after
  // the program would get.
  std::size_t unreadInput() const;
  void writeStdin(std::string_view bytes);
  void closeStdin();
  // Fault tests: closes the terminal's master side, as a terminal window
  // that is closed does; the kernel hangs the program's terminal up. The
  // screen and output() keep what came before; termiosChanges() can no
  // longer be read.
  void closeTerminal();
  // The window is resized, as a terminal window is: the emulator takes the
  // new size, then shows `reflowed` (bytes: what the terminal's own reflow
  // leaves on the screen; the cursor and colours are saved around them),
  // then the program's terminal gets the size and with it SIGWINCH.
  void resize(int rows, int cols, std::string_view reflowed = "");

  // Reads the terminal (answering queries) until the condition holds.
  // Returns at once with the condition's value once the program has ended.
  bool waitUntil(const std::function<bool(const VirtualTerminal&)>& condition, int timeoutMs = 3000);
  bool waitForCondition(const std::function<bool()>& condition, int timeoutMs = 3000);
  // Takes in what the terminal holds now, without waiting: from a watched
  // device's onReadable, what the program showed before it wrote there.
  void readTerminalNow() { readTerminal(); }
  bool waitForText(int row, int col, std::string_view utf8, int timeoutMs = 3000);
  std::optional<ExitStatus> waitForExit(int timeoutMs = 3000);

  // Presses the key again every KEY_RETRY_MS until the condition holds: for
  // waits that take only keys pressed after they begin (the closing prompt
  // discards keys typed during its pause, which the screen does not show).
  bool pressKeyUntil(std::string_view key, const std::function<bool()>& condition, int timeoutMs = 3000);
  std::optional<ExitStatus> pressKeyUntilExit(std::string_view key, int timeoutMs = 3000);
  static constexpr int KEY_RETRY_MS = 200;

  bool running() const { return !exit_.has_value(); }
  pid_t pid() const { return pid_; }
  const VirtualTerminal& screen() const { return screen_; }
  // Every byte the program wrote to the terminal, as it came.
  const std::string& output() const { return output_; }

  // The terminal's modes as the harness set them before the start, and
  // what differs from them now ("" when the program restored them).
  const termios& termiosBefore() const { return before_; }
  std::string termiosChanges() const;

 private:
  void readTerminal();
  void answerQueries(std::string_view bytes);
  void reap();

  ProgramOptions options_;
  PtyPair pty_;
  VirtualTerminal screen_;
  std::string output_;
  termios before_{};
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdinPipe_;
  std::optional<ExitStatus> exit_;
  std::vector<Watched*> watched_;
  struct ScheduledKeys {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
  };
  std::vector<ScheduledKeys> scheduled_;
  std::chrono::steady_clock::time_point lastAnswerAt_;
  void sendDueKeys();
  int msToNextKeys() const;

  // Scanner state for control sequences split across reads.
  enum class Scan { Ground, Escape, Csi, String, StringEscape };
  Scan scan_ = Scan::Ground;
  std::string sequence_;
};

// The differences between two sets of terminal modes, in words; "" if none.
std::string DescribeTermiosChanges(const termios& before, const termios& after);

}  // namespace rs::e2e
