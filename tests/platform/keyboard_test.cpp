#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_shift_state.h"
#include "platform/fake_clock.h"
#include "platform/tty_modes.h"
#include "platform/wakeup.h"
#include "terminal/pc_keys.h"

namespace rs {
namespace {

using Events = std::vector<KeyEvent>;

// A pseudo-terminal pair: the program's side (the slave) and the terminal's.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    closeTerminal();
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  void closeTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // What the terminal types or answers.
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Types bytes and waits until the program's side can read all of them.
  void typeAndSettle(std::string_view bytes) {
    const std::size_t before = InputBytesWaiting(slave_);
    type(bytes);
    for (int i = 0; i < 500 && InputBytesWaiting(slave_) < before + bytes.size(); ++i) {
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, 10);
    }
  }
  // Waits until the program's side can read (the pty passes bytes on asynchronously).
  void settle() {
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 5000);
  }
  // What the program has sent to the terminal: `count` bytes, or what came
  // within a generous limit.
  std::string received(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // True when nothing more has been sent.
  bool nothingSent() {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// metaSendsEscape's state, the keyboard protocol, the cursor style, and the
// device attributes last.
const std::string START = "\x1b[?1036$p\x1b[?u\x1bP$q q\x1b\\\x1b[c";
// The flags pushed (no event types), and asked for again to learn which the
// terminal took.
const std::string PUSH = "\x1b[>29u\x1b[?u";

// The keyboard takes raw mode and sends the start's queries, as the
// program's start does, and the terminal gets them.
::testing::AssertionResult QueriesSent(PseudoTerminal& pty, TerminalKeyboard& keyboard) {
  if (!keyboard.enterRawMode()) return ::testing::AssertionFailure() << "no raw mode";
  keyboard.sendQueries();
  const std::string sent = pty.received(START.size());
  if (sent != START)
    return ::testing::AssertionFailure() << "the queries sent were " << ::testing::PrintToString(sent);
  return ::testing::AssertionSuccess();
}

// Which queries go out depends on the multiplexer the environment names:
// these tests run as in a plain terminal window, whatever runs them.
class PlainTerminalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("STY");
    ::unsetenv("TMUX");
  }
};
::testing::Environment* const PLAIN_TERMINAL =
    ::testing::AddGlobalTestEnvironment(new PlainTerminalEnvironment);

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

Events ReadAll(TerminalKeyboard& keyboard, int timeoutMs) {
  Events out;
  keyboard.read(out, timeoutMs);
  return out;
}

TEST(TerminalKeyboardTest, RawModeForTheRunAndTheModesFoundAtStartPutBackExactly) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  {
    TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
    ASSERT_TRUE(keyboard.enterRawMode());
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    // Output processing is left alone but for the carriage return added to a line feed.
    EXPECT_EQ(raw.c_oflag, before.c_oflag & ~static_cast<tcflag_t>(ONLCR));
    const TerminalModes& modes = keyboard.terminalModes();
    ASSERT_NE(modes.saved(), nullptr);
    EXPECT_TRUE(SameModes(*modes.saved(), before));
    EXPECT_EQ(modes.fd(), pty.slave());
    ASSERT_NE(modes.raw(), nullptr);
    EXPECT_TRUE(SameModes(*modes.raw(), raw));

    // In raw mode Ctrl-C, Ctrl-S and CR arrive as they are typed.
    pty.type("\x03\x13\r");
    pty.settle();
    Events keys;
    while (keys.size() < 3 && keyboard.read(keys, 5000) == ReadStatus::Events) {
    }
    EXPECT_EQ(keys, (Events{KeyEvent::character(3), KeyEvent::character(19), KeyEvent::character(13)}));
  }  // the destructor restores
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(SameModes(after, before));
  // Once put back, nothing is left for the signal handlers to restore.
  TerminalKeyboard again(pty.slave(), -1, DecodeUtf8);
  ASSERT_TRUE(again.enterRawMode());
  again.restore();
  EXPECT_EQ(again.terminalModes().saved(), nullptr);
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(SameModes(after, before));
}

TEST(TerminalKeyboardTest, ATerminalWithTheProgressiveProtocolGetsItsFlagsPushedAndPopped) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
  ASSERT_TRUE(QueriesSent(pty, keyboard));
  // A key typed before the answers is kept. metaSendsEscape is off: it is
  // turned on.
  pty.type("a\x1b[?1036;2$y\x1b[?31u\x1bP1$r4 q\x1b\\\x1b[?62;22c");
  keyboard.awaitAnswers(5000);
  ASSERT_TRUE(keyboard.answers().deviceAttributes);
  EXPECT_TRUE(keyboard.progressiveKeyboard());
  EXPECT_EQ(keyboard.cursorStyle(), 4);
  EXPECT_EQ(pty.received(PUSH.size() + 8), PUSH + "\x1b[?1036h");
  EXPECT_EQ(ReadAll(keyboard, 0), Events{KeyEvent::character('a')});

  pty.type("\x1b[57441u\x1b[57441;2:3u\x1b[97;5u");
  pty.settle();
  Events keys;
  while (keys.size() < 2 && keyboard.read(keys, 5000) == ReadStatus::Events) {
  }
  EXPECT_EQ(keys, (Events{KeyEvent::keyDown(), KeyEvent::character(1)}));

  // Each mode is given back once.
  EXPECT_EQ(keyboard.restoreBytes(), "\x1b[<u\x1b[?1036l");
  EXPECT_EQ(keyboard.reenterBytes(), "\x1b[?1036h\x1b[>29u");
  // The answers to the query after the push and to the one after the pop.
  pty.type("\x1b[?29u\x1b[?0u");
  keyboard.restore();
  EXPECT_EQ(pty.received(16), "\x1b[<u\x1b[?1036l\x1b[?u");
  keyboard.restore();  // a second end sends nothing more
  EXPECT_TRUE(pty.nothingSent());
}

// What is asked is what the modes allow: the terminal decision leaves the
// cursor style and the palette out where they would show as text.
TEST(TerminalKeyboardTest, OnlyTheQueriesTheModesAllowAreSent) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
  keyboard.setModes(KeyboardModes{.cursorStyleQuery = false, .paletteQuery = false});
  ASSERT_TRUE(keyboard.enterRawMode());
  keyboard.sendQueries();
  const std::string expected = "\x1b[?1036$p\x1b[?u\x1b[c";
  EXPECT_EQ(pty.received(expected.size()), expected);
  EXPECT_TRUE(pty.nothingSent());
  keyboard.restore();
}

TEST(TerminalKeyboardTest, ATerminalWithoutItAnswersOnlyTheDeviceAttributes) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
  ASSERT_TRUE(QueriesSent(pty, keyboard));
  pty.type("\x1b[?1;2c");
  keyboard.awaitAnswers(5000);
  EXPECT_FALSE(keyboard.progressiveKeyboard());
  EXPECT_FALSE(keyboard.cursorStyle().has_value());
  // No answer for metaSendsEscape: it is left alone, and nothing is given back.
  EXPECT_TRUE(pty.nothingSent());
  EXPECT_EQ(keyboard.restoreBytes(), "");
  keyboard.restore();
  EXPECT_TRUE(pty.nothingSent());
}

// metaSendsEscape is set only where the terminal says it has the mode and
// it is off, and given back only then.
TEST(TerminalKeyboardTest, MetaSendsEscapeIsSetOnlyWhereItIsKnownAndOff) {
  struct Case {
    const char* answer;  // the DECRQM answer, "" for none
    bool set;
  };
  for (const Case& c : {Case{"", false}, Case{"\x1b[?1036;0$y", false}, Case{"\x1b[?1036;1$y", false},
                        Case{"\x1b[?1036;2$y", true}, Case{"\x1b[?1036;4$y", false}}) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
    ASSERT_TRUE(QueriesSent(pty, keyboard));
    pty.type(std::string(c.answer) + "\x1b[?62c");
    keyboard.awaitAnswers(5000);
    if (c.set) {
      EXPECT_EQ(pty.received(8), "\x1b[?1036h") << c.answer;
    }
    EXPECT_TRUE(pty.nothingSent()) << c.answer;
    EXPECT_EQ(keyboard.restoreBytes(), c.set ? "\x1b[?1036l" : "") << c.answer;
    EXPECT_EQ(keyboard.reenterBytes(), c.set ? "\x1b[?1036h" : "") << c.answer;
    keyboard.restore();
  }
}

// Keypad transmit mode (terminfo's smkx) goes out first and is ended at the
// end (rmkx), in one sequence with metaSendsEscape where that was set.
TEST(TerminalKeyboardTest, KeypadModeIsSentFirstAndEndedWithMetaSendsEscape) {
  for (const bool metaOff : {false, true}) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
    KeyboardModes modes;
    modes.keypadStart = "\x1b[?1h\x1b=";
    modes.keypadEnd = "\x1b[?1l\x1b>";
    keyboard.setModes(modes);
    ASSERT_TRUE(keyboard.enterRawMode());
    keyboard.sendQueries();
    EXPECT_EQ(pty.received(7 + START.size()), "\x1b[?1h\x1b=" + START);
    pty.type(metaOff ? "\x1b[?1036;2$y\x1b[?62c" : "\x1b[?62c");
    keyboard.awaitAnswers(5000);
    if (metaOff) {
      EXPECT_EQ(pty.received(8), "\x1b[?1036h");
    }
    const std::string end = metaOff ? "\x1b[?1;1036l\x1b>" : "\x1b[?1l\x1b>";
    EXPECT_EQ(keyboard.restoreBytes(), end);
    EXPECT_EQ(keyboard.reenterBytes(), metaOff ? "\x1b[?1h\x1b=\x1b[?1036h" : "\x1b[?1h\x1b=");
    keyboard.restore();
    EXPECT_EQ(pty.received(end.size()), end);
    EXPECT_TRUE(pty.nothingSent());
  }
}

// The Linux console has neither metaSendsEscape nor cursor shapes: it is
// asked only what can matter, and given back only what was changed (the
// flags, where a terminal of that kind answered that it has them).
TEST(TerminalKeyboardTest, OnlyTheModesTheTerminalUsesAreSentAndRestored) {
  for (const bool answersProtocol : {false, true}) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
    keyboard.setModes(KeyboardModes{.metaSendsEscape = false, .cursorStyleQuery = false});
    ASSERT_TRUE(keyboard.enterRawMode());
    keyboard.sendQueries();
    EXPECT_EQ(pty.received(7), "\x1b[?u\x1b[c");
    EXPECT_TRUE(pty.nothingSent());
    pty.type(answersProtocol ? "\x1b[?0u\x1b[?6c" : "\x1b[?6c");
    keyboard.awaitAnswers(5000);
    ASSERT_TRUE(keyboard.answers().deviceAttributes);
    EXPECT_EQ(keyboard.progressiveKeyboard(), answersProtocol);
    if (answersProtocol) {
      EXPECT_EQ(pty.received(PUSH.size()), PUSH);
    }
    EXPECT_EQ(keyboard.restoreBytes(), answersProtocol ? "\x1b[<u" : "");
    EXPECT_EQ(keyboard.reenterBytes(), answersProtocol ? "\x1b[>29u" : "");
    if (answersProtocol) pty.type("\x1b[?29u\x1b[?0u");
    keyboard.restore();
    if (answersProtocol) {
      EXPECT_EQ(pty.received(8), "\x1b[<u\x1b[?u");
    }
    EXPECT_TRUE(pty.nothingSent());
  }
}

TEST(TerminalKeyboardTest, KeysTypedAheadAndALoneEsc) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
  ASSERT_TRUE(keyboard.enterRawMode());
  pty.type("ab\x1b[A\xc3\xa9");
  pty.settle();
  Events typed;
  keyboard.takeTypedAhead(typed);
  EXPECT_EQ(typed, (Events{KeyEvent::character('a'), KeyEvent::character('b'),
                           KeyEvent::extended(scan_code::UP), KeyEvent::character(130)}));
  EXPECT_EQ(ReadAll(keyboard, 0), Events{});

  pty.type("\x1b");
  pty.settle();
  Events esc;
  while (esc.empty() && keyboard.read(esc, 5000) != ReadStatus::Timeout) {
  }
  EXPECT_EQ(esc, Events{KeyEvent::character(27)});

  // The terminal goes away: the end of the input.
  pty.closeTerminal();
  Events none;
  EXPECT_EQ(keyboard.read(none, 5000), ReadStatus::EndOfInput);
}

// The modifiers held down come from the Linux console alone: a
// pseudo-terminal never answers its shift state, so its cursor keys are
// what their bytes say; a source that answers (a console, here a stand-in)
// makes Ctrl-Left of Left.
TEST(TerminalKeyboardTest, HeldModifiersOnlyFromASourceThatAnswers) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_FALSE(ReadConsoleShiftState(pty.slave()));
  EXPECT_FALSE(ReadConsoleShiftState(-1));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_FALSE(ReadConsoleShiftState(pipeFds[0]));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
  EXPECT_FALSE(keyboard.readsHeldModifiers());
  ASSERT_TRUE(keyboard.enterRawMode());
  auto typed = [&](std::string_view bytes) {
    pty.typeAndSettle(bytes);
    Events out;
    keyboard.takeTypedAhead(out);
    return out;
  };
  EXPECT_EQ(typed("\x1b[D"), Events{KeyEvent::extended(scan_code::LEFT)});

  HeldModifiers held{.ctrl = true};
  keyboard.setHeldModifiersSource([&]() -> std::optional<HeldModifiers> { return held; });
  EXPECT_TRUE(keyboard.readsHeldModifiers());
  EXPECT_EQ(typed("\x1b[D\x1b[C"),
            (Events{KeyEvent::extended(scan_code::CTRL_LEFT), KeyEvent::extended(scan_code::CTRL_RIGHT)}));
  held = HeldModifiers{};
  EXPECT_EQ(typed("\x1b[D"), Events{KeyEvent::extended(scan_code::LEFT)});

  // A source that does not answer when it is set is not taken.
  keyboard.setHeldModifiersSource([] { return std::optional<HeldModifiers>(); });
  EXPECT_FALSE(keyboard.readsHeldModifiers());
  EXPECT_EQ(typed("\x1b[D"), Events{KeyEvent::extended(scan_code::LEFT)});
}

// Keys typed while the terminal was still in line mode went through its
// line discipline, which turned each Enter's CR into a line feed: those line
// feeds are Enter. A line feed typed after the switch is Ctrl-J, as ever.
TEST(TerminalKeyboardTest, LineFeedsTypedBeforeRawModeAreEnter) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios modes{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &modes), 0);
  modes.c_iflag |= ICRNL;
  modes.c_lflag |= ICANON;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &modes), 0);
  pty.type("n\r\r3\r2");
  // The pty hands the bytes on asynchronously: wait until the three lines are there.
  for (int i = 0; i < 500 && InputBytesWaiting(pty.slave()) < 5; ++i) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
  ASSERT_EQ(InputBytesWaiting(pty.slave()), 5u) << "the complete lines n, (empty), 3";
  {
    TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
    ASSERT_TRUE(keyboard.enterRawMode());
    pty.type("\n\r");
    Events keys;
    while (keys.size() < 7 && keyboard.read(keys, 5000) == ReadStatus::Events) {
    }
    EXPECT_EQ(keys, (Events{KeyEvent::character('n'), KeyEvent::character(13), KeyEvent::character(13),
                            KeyEvent::character('3'), KeyEvent::character(13), KeyEvent::character('2'),
                            KeyEvent::character(10), KeyEvent::character(13)}));
  }
}

TEST(TerminalKeyboardTest, AWakeUpEndsTheWait) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  InstallWakeup();
  TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
  NotifyWakeup();
  Events out;
  EXPECT_EQ(keyboard.read(out, -1), ReadStatus::Woken);
  EXPECT_EQ(keyboard.read(out, 0), ReadStatus::Timeout);  // drained: one wake-up per burst
}

TEST(TerminalKeyboardTest, RedirectedInputIsDecodedWithoutQueriesOrModesAndEnds) {
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  {
    TerminalKeyboard keyboard(input[0], output[1], DecodeUtf8);
    EXPECT_FALSE(keyboard.isTerminal());
    keyboard.start();  // nothing to do: returns at once
    const std::string script = "y\x1b[B\xc2\xbdJoe\n";
    ASSERT_EQ(::write(input[1], script.data(), script.size()), ssize_t(script.size()));
    ::close(input[1]);
    Events keys;
    ReadStatus status;
    while ((status = keyboard.read(keys, -1)) == ReadStatus::Events) {
    }
    EXPECT_EQ(status, ReadStatus::EndOfInput);
    EXPECT_EQ(keys, (Events{KeyEvent::character('y'), KeyEvent::extended(scan_code::DOWN),
                            KeyEvent::character(171), KeyEvent::character('J'), KeyEvent::character('o'),
                            KeyEvent::character('e'), KeyEvent::character(13)}));
    EXPECT_EQ(keyboard.read(keys, -1), ReadStatus::EndOfInput);
  }
  pollfd p{output[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing was sent
  ::close(input[0]);
  ::close(output[0]);
  ::close(output[1]);
}

// The terminal on the fake clock: what it types or answers arrives at a
// given time after the start, within whichever wait of the keyboard's spans it.
class ScriptedTerminal {
 public:
  ScriptedTerminal(PseudoTerminal& pty, testing::FakeClock& clock)
      : pty_(pty), clock_(clock), start_(clock.now) {
    clock_.duringWait = [this](int timeoutMs) {
      if (script_.empty()) return;
      const auto& [at, bytes] = script_.front();
      if (timeoutMs >= 0 && start_ + at > clock_.now + timeoutMs) return;
      clock_.now = std::max(clock_.now, start_ + at);
      pty_.typeAndSettle(bytes);
      script_.pop_front();
    };
  }
  ~ScriptedTerminal() { clock_.duringWait = nullptr; }
  ScriptedTerminal(const ScriptedTerminal&) = delete;
  ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

  void at(std::int64_t ms, std::string bytes) { script_.emplace_back(ms, std::move(bytes)); }
  std::int64_t elapsed() const { return clock_.now - start_; }

 private:
  PseudoTerminal& pty_;
  testing::FakeClock& clock_;
  std::int64_t start_;
  std::deque<std::pair<std::int64_t, std::string>> script_;
};

// An Esc followed by nothing for 20 ms is the Esc key; the rest of a
// sequence that comes sooner makes it part of that sequence.
TEST(TerminalKeyboardClockTest, ALoneEscIsTheEscKeyAfterTwentyMsOfSilence) {
  constexpr int ESC_MS = KeyDecoder::ESCAPE_TIMEOUT_MS;
  struct Case {
    int restAfterMs;  // -1: nothing follows
    Events keys;
    std::int64_t elapsed;  // fake time the reads took
  };
  const Case cases[] = {
      {-1, {KeyEvent::character(27)}, ESC_MS},
      {ESC_MS - 1, {KeyEvent::extended(scan_code::UP)}, ESC_MS - 1},
      {ESC_MS + 1, {KeyEvent::character(27), KeyEvent::character('['), KeyEvent::character('A')}, ESC_MS + 1},
  };
  for (const Case& c : cases) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    testing::FakeClock clock;
    TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8, clock);
    ASSERT_TRUE(keyboard.enterRawMode());
    ScriptedTerminal terminal(pty, clock);
    pty.typeAndSettle("\x1b");
    if (c.restAfterMs >= 0) terminal.at(c.restAfterMs, "[A");
    Events keys;
    while (keys.size() < c.keys.size() && keyboard.read(keys, 1000) == ReadStatus::Events) {
    }
    EXPECT_EQ(keys, c.keys) << "rest after " << c.restAfterMs;
    EXPECT_EQ(terminal.elapsed(), c.elapsed) << "rest after " << c.restAfterMs;
  }
}

TEST(TerminalKeyboardClockTest, ASequenceTypedAheadIsLetComplete) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  testing::FakeClock clock;
  TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8, clock);
  ASSERT_TRUE(keyboard.enterRawMode());
  ScriptedTerminal terminal(pty, clock);
  pty.typeAndSettle("x\x1b[");
  terminal.at(10, "B\x1b");
  Events typed;
  keyboard.takeTypedAhead(typed);
  // The Esc that came with the rest was typed before too: it waits out its time.
  EXPECT_EQ(typed,
            (Events{KeyEvent::character('x'), KeyEvent::extended(scan_code::DOWN), KeyEvent::character(27)}));
  EXPECT_EQ(terminal.elapsed(), 10 + KeyDecoder::ESCAPE_TIMEOUT_MS);
}

// The answers to the start's queries are awaited at most 200 ms; keys typed
// meanwhile are kept, and an answer that comes later still counts.
TEST(TerminalKeyboardClockTest, TheStartWaitsAtMostTwoHundredMsForTheAnswers) {
  constexpr int WAIT_MS = TerminalKeyboard::ANSWER_WAIT_MS;
  static_assert(WAIT_MS == 200);
  const std::string answers = "\x1b[?31u\x1bP1$r4 q\x1b\\\x1b[?62;22c";
  struct Case {
    std::int64_t answerAt;  // -1: a terminal that answers nothing
    std::int64_t startTook;
    bool pushedAtStart;
  };
  const Case cases[] = {
      {-1, WAIT_MS, false}, {150, 150, true}, {WAIT_MS, WAIT_MS, true}, {250, WAIT_MS, false}};
  for (const Case& c : cases) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    testing::FakeClock clock;
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8, clock);
    ScriptedTerminal terminal(pty, clock);
    terminal.at(50, "a");
    if (c.answerAt >= 0) terminal.at(c.answerAt, answers);
    keyboard.start();
    EXPECT_EQ(terminal.elapsed(), c.startTook) << "answer at " << c.answerAt;
    EXPECT_EQ(pty.received(START.size()), START);
    EXPECT_EQ(keyboard.progressiveKeyboard(), c.pushedAtStart) << "answer at " << c.answerAt;

    Events keys;
    EXPECT_EQ(keyboard.read(keys, 1000), ReadStatus::Events);
    EXPECT_EQ(keys, Events{KeyEvent::character('a')});
    keys.clear();
    EXPECT_EQ(keyboard.read(keys, 1000), ReadStatus::Timeout) << "answers are no keys";
    EXPECT_EQ(keyboard.progressiveKeyboard(), c.answerAt >= 0) << "answer at " << c.answerAt;
    if (c.answerAt >= 0) {
      EXPECT_EQ(pty.received(PUSH.size()), PUSH);
      EXPECT_EQ(keyboard.cursorStyle(), 4);
    }
    EXPECT_TRUE(pty.nothingSent());
  }
}

// A keyboard on a terminal that took the flags: the program's side after
// the start, with the push and its query answered.
void StartWithFlags(PseudoTerminal& pty, TerminalKeyboard& keyboard) {
  ASSERT_TRUE(QueriesSent(pty, keyboard));
  pty.typeAndSettle("\x1b[?0u\x1b[?62c");
  keyboard.awaitAnswers(5000);
  EXPECT_EQ(pty.received(PUSH.size()), PUSH);
  pty.typeAndSettle("\x1b[?29u");
  Events none;
  EXPECT_EQ(keyboard.read(none, 0), ReadStatus::Timeout);
  ASSERT_TRUE(keyboard.progressiveKeyboard());
}

// The pop is followed by a query; its answer marks where the keys typed
// under the flags end. Those before it are read (at the end: away; when
// given back: handed over as typed before), those after it stay unread for
// the next reader. The answer is waited for as long as a slow link needs;
// a terminal that does not answer at all, five seconds.
TEST(TerminalKeyboardClockTest, ThePopIsFencedByTheAnswerToAQueryAfterIt) {
  struct Case {
    const char* name;
    bool givenBack;         // giveBack(), else restore()
    const char* before;     // typed under the flags, before the answer
    std::int64_t answerAt;  // -1: no answer
    const char* after;      // typed in the ordinary form after the answer
    Events meanwhile;       // what awaitGivenBack hands over
    std::int64_t took;
  };
  const Case cases[] = {
      {"EndKeysAfterTheAnswerStay", false, "\x1b[97;;97u", 5, "xy", {}, 5},
      {"EndOverASlowLink", false, "\x1b[97;;97u", testing::Seconds(2), "xy", {}, testing::Seconds(2)},
      {"EndNoAnswer", false, "", -1, "", {}, testing::Seconds(5)},
      {"GiveBackHandsOverWhatCameBefore",
       true,
       "\x1b[97;;97u\x1b[57441u",
       3,
       "q",
       {KeyEvent::character('a'), KeyEvent::keyDown()},
       3},
      {"GiveBackAnswerAfter600Ms", true, "\x1b[98;;98u", 600, "q", {KeyEvent::character('b')}, 600},
      {"GiveBackAnswerAfterTwoSeconds", true, "", testing::Seconds(2), "q", {}, testing::Seconds(2)},
      {"GiveBackNothingTyped", true, "", 1, "", {}, 1},
      {"GiveBackNoAnswer", true, "", -1, "", {}, testing::Seconds(5)},
  };
  for (const Case& c : cases) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    testing::FakeClock clock;
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8, clock);
    StartWithFlags(pty, keyboard);
    ScriptedTerminal terminal(pty, clock);
    const std::string after = c.after;
    if (c.answerAt >= 0) terminal.at(c.answerAt, std::string(c.before) + "\x1b[?0u" + after);
    Events meanwhile;
    if (c.givenBack) {
      keyboard.giveBack();
      EXPECT_FALSE(keyboard.progressiveKeyboard()) << c.name;
      EXPECT_EQ(pty.received(8), "\x1b[<u\x1b[?u") << c.name;
      EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events) << c.name;
    } else {
      keyboard.restore();
      EXPECT_EQ(pty.received(8), "\x1b[<u\x1b[?u") << c.name;
    }
    EXPECT_EQ(terminal.elapsed(), c.took) << c.name;
    EXPECT_EQ(meanwhile, c.meanwhile) << c.name;
    EXPECT_EQ(InputBytesWaiting(pty.slave()), after.size()) << c.name;
    if (c.givenBack && !after.empty()) {
      // What came after the answer ends the dial wait, and stays unread.
      EXPECT_EQ(keyboard.awaitInput(0), ReadStatus::Events) << c.name;
      EXPECT_EQ(InputBytesWaiting(pty.slave()), after.size()) << c.name;
    }
  }
}

// The time for the answer grows with the round trips measured at start: a
// link that was slow then is given twenty of them.
TEST(TerminalKeyboardClockTest, ASlowStartGivesTheAnswerAfterThePopMoreTime) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  testing::FakeClock clock;
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8, clock);
  ASSERT_TRUE(QueriesSent(pty, keyboard));
  {
    ScriptedTerminal terminal(pty, clock);
    terminal.at(400, "\x1b[?0u\x1b[?62c");
    keyboard.awaitAnswers(5000);
    EXPECT_EQ(terminal.elapsed(), 400);
  }
  EXPECT_EQ(pty.received(PUSH.size()), PUSH);
  EXPECT_EQ(keyboard.giveBackLimitMs(), 8000);
  ScriptedTerminal terminal(pty, clock);
  keyboard.giveBack();
  Events meanwhile;
  EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events);
  EXPECT_EQ(terminal.elapsed(), 8000);
}

// When the run's last keys begin before the answers to the start's queries
// are all in (a slow link, keys typed ahead), the last of them is waited
// for, and keys before it were typed before. A terminal that never answers
// costs no wait once the bound, counted from the start, has passed, and the
// key that ends the dial wait is still left unread.
TEST(TerminalKeyboardClockTest, TheRunsLastKeysWaitForTheStartsLastAnswer) {
  for (const bool answers : {true, false}) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    testing::FakeClock clock;
    TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8, clock);
    ASSERT_TRUE(QueriesSent(pty, keyboard));
    keyboard.awaitAnswers(TerminalKeyboard::ANSWER_WAIT_MS);
    if (!answers) clock.now += testing::Seconds(5);
    ScriptedTerminal terminal(pty, clock);
    terminal.at(1000, answers ? "a\x1b[?62cq" : "q");
    keyboard.giveBack();
    Events meanwhile;
    EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events);
    EXPECT_EQ(terminal.elapsed(), answers ? 1000 : 0);
    EXPECT_EQ(meanwhile, answers ? Events{KeyEvent::character('a')} : Events{});
    EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
    EXPECT_EQ(InputBytesWaiting(pty.slave()), 1u);
  }
}

// A terminal that never said it took the flags popped: its answer may come
// yet, and must not end the dial wait. The wait reads the keys then; the
// answer, and a click, are no key, and the first key ends it.
TEST(TerminalKeyboardClockTest, AfterTheTimeForTheAnswerTheDialWaitReadsTheKeys) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  testing::FakeClock clock;
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8, clock);
  StartWithFlags(pty, keyboard);
  keyboard.giveBack();
  Events meanwhile;
  {
    ScriptedTerminal terminal(pty, clock);
    EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events);
    EXPECT_EQ(terminal.elapsed(), testing::Seconds(5));
  }
  ScriptedTerminal terminal(pty, clock);
  terminal.at(100, "\x1b[?0u\x1b[M !!");
  terminal.at(200, "qr");
  EXPECT_EQ(keyboard.awaitInput(150), ReadStatus::Timeout);
  EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
  EXPECT_EQ(InputBytesWaiting(pty.slave()), 1u) << "only the key that ended the wait is taken";
  Events keys;
  EXPECT_EQ(keyboard.read(keys, 0), ReadStatus::Events);
  EXPECT_EQ(keys, Events{KeyEvent::character('q')});
}

// Once given back, the keyboard stays so: a later answer pushes nothing,
// the end pops nothing, a stop and continue pushes nothing, and keys are
// read in the ordinary form, one at a time: what follows the last key read
// is the shell's.
TEST(TerminalKeyboardTest, AKeyboardGivenBackStaysGivenBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), pty.slave(), DecodeUtf8);
  StartWithFlags(pty, keyboard);
  pty.type("\x1b[?0u");
  keyboard.giveBack();
  Events meanwhile;
  EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events);
  EXPECT_EQ(pty.received(8), "\x1b[<u\x1b[?u");
  EXPECT_EQ(keyboard.restoreBytes(), "");
  EXPECT_EQ(keyboard.reenterBytes(), "");
  pty.typeAndSettle("\x1b[?0uk\x1b[Axyz");
  Events keys;
  EXPECT_EQ(keyboard.read(keys, 5000), ReadStatus::Events);
  EXPECT_EQ(keys, Events{KeyEvent::character('k')});
  keys.clear();
  EXPECT_EQ(keyboard.read(keys, 5000), ReadStatus::Events);
  EXPECT_EQ(keys, Events{KeyEvent::extended(scan_code::UP)});
  EXPECT_EQ(InputBytesWaiting(pty.slave()), 3u);
  EXPECT_TRUE(pty.nothingSent()) << "the flags were pushed again";
  keyboard.giveBack();  // a second time sends nothing
  EXPECT_EQ(keyboard.awaitGivenBack(meanwhile), ReadStatus::Events);
  keyboard.restore();
  EXPECT_TRUE(pty.nothingSent());
  EXPECT_EQ(InputBytesWaiting(pty.slave()), 3u);
}

// The dial wait looks at the input without reading it: what ends the wait
// is still there for the next reader.
TEST(TerminalKeyboardTest, AwaitInputReadsNothing) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave(), -1, DecodeUtf8);
  ASSERT_TRUE(keyboard.enterRawMode());
  EXPECT_EQ(keyboard.awaitInput(0), ReadStatus::Timeout);
  pty.typeAndSettle("q\x1b[A");
  EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
  EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
  EXPECT_EQ(InputBytesWaiting(pty.slave()), 4u);
  Events keys;
  EXPECT_EQ(keyboard.read(keys, 0), ReadStatus::Events);
  EXPECT_EQ(keys, (Events{KeyEvent::character('q'), KeyEvent::extended(scan_code::UP)}));

  // A wake-up (a resize) ends it too.
  InstallWakeup();
  NotifyWakeup();
  EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Woken);
  // A terminal that hung up has ended.
  pty.closeTerminal();
  EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::EndOfInput);
  keyboard.restore();
}

// Redirected input: a pipe's bytes count until its writer has gone and
// they are read; a regular file ends at its end.
TEST(TerminalKeyboardTest, AwaitInputOnAPipeAndAFileEndsAtTheirEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    TerminalKeyboard keyboard(fds[0], -1, DecodeUtf8);
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    ::close(fds[1]);
    EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
    Events keys;
    EXPECT_EQ(keyboard.read(keys, -1), ReadStatus::Events);
    EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::EndOfInput);
  }
  ::close(fds[0]);

  char name[] = "/tmp/ringsmith-keys-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::write(fd, "y", 1), 1);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  {
    TerminalKeyboard keyboard(fd, -1, DecodeUtf8);
    EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::Events);
    Events keys;
    EXPECT_EQ(keyboard.read(keys, -1), ReadStatus::Events);
    EXPECT_EQ(keys, Events{KeyEvent::character('y')});
    EXPECT_EQ(keyboard.awaitInput(-1), ReadStatus::EndOfInput);
  }
  ::close(fd);
}

}  // namespace
}  // namespace rs
