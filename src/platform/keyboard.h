// Where key events come from: the terminal on standard input, or a stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/tty_modes.h"
#include "terminal/character_set.h"
#include "terminal/key_decoder.h"
#include "terminal/key_event.h"  // IWYU pragma: export (the events it reads are its interface)
#include "terminal/terminal_decision.h"

namespace rs {

enum class ReadStatus : std::uint8_t {
  Events,      // at least one event was appended
  Timeout,     // the time ran out with nothing typed
  EndOfInput,  // the input has ended and every event has been delivered
  Woken,       // the wake-up pipe fired (a resize, or a signal to end)
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits up to timeoutMs (-1: no limit; 0: only what is already there) for
  // key events and appends them to out. Waits only in poll().
  virtual ReadStatus read(std::vector<KeyEvent>& out, int timeoutMs) = 0;
  // Appends every key typed before now: what has already been read or is
  // waiting unread, a sequence still being completed included. Never waits
  // for new keys.
  virtual void takeTypedAhead(std::vector<KeyEvent>& out) = 0;
  // Waits up to timeoutMs (-1: no limit) until the input has something to
  // read, and reads none of it: Events then (it stays for whoever reads
  // next), Timeout, Woken, or EndOfInput once it has ended.
  virtual ReadStatus awaitInput(int timeoutMs) = 0;
  // The run reads no more keys of the terminal in a form of its own asking:
  // a keyboard mode that would hand the next reader (the shell) its keys in
  // another form than theirs is given back now. Until the terminal has
  // taken it (awaitGivenBack), what comes was typed before. From now on a
  // read takes no byte beyond the last key it delivers: what follows is
  // the shell's.
  virtual void giveBack() {}
  // Waits until the terminal has taken what giveBack gave back, reading
  // what comes until then: its keys were typed before and are appended to
  // out. Events once it has been taken (at once when nothing waits for
  // that), Woken (call again to go on waiting), or EndOfInput.
  virtual ReadStatus awaitGivenBack(std::vector<KeyEvent>& /*out*/) { return ReadStatus::Events; }
};

// The keyboard of the terminal (or the redirected stream) on inputFd.
class TerminalKeyboard final : public Keyboard {
 public:
  // The progressive keyboard protocol flags pushed when the terminal has it:
  // disambiguate, alternate keys, all keys as escape codes (modifiers alone
  // included), associated text. Not event types: nothing reads a release,
  // and a release reported after the end would be the shell's to read.
  static constexpr int PROGRESSIVE_FLAGS = 1 | 4 | 8 | 16;
  static constexpr int ANSWER_WAIT_MS = 200;
  // How long the terminal has to say that it took the flags popped (its
  // answer to a query sent after the pop). The answer is certain, as the
  // terminal answered the same query at start, so only a broken terminal
  // takes this long, however slow the link: GIVE_BACK_ROUND_TRIPS times the
  // longest round trip of that query measured so far, and no less than
  // GIVE_BACK_LIMIT_MS and no more than GIVE_BACK_LIMIT_MAX_MS.
  static constexpr int GIVE_BACK_LIMIT_MS = 5000;
  static constexpr int GIVE_BACK_ROUND_TRIPS = 20;
  static constexpr int GIVE_BACK_LIMIT_MAX_MS = 30000;

  // queryFd is where queries and mode changes are written (the output
  // terminal), or -1 for none. Nothing is sent and no mode is changed unless
  // inputFd is a terminal. Typed text is read in the character set of
  // decodeText; the waits and the Esc time-out run on clock.
  TerminalKeyboard(int inputFd, int queryFd, TextDecoder decodeText, Clock& clock = SystemClock());
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // The modes and queries the terminal has a use for (all of them unless
  // told), and the key strings of its terminfo entry; before start().
  void setModes(const KeyboardModes& modes) { modes_ = modes; }
  void setKeyStrings(const std::vector<KeyString>& keys);

  // Where the modifiers held down are read for cursor keys whose bytes
  // carry none; nothing when it is not asked. Taken only when it answers
  // now. A terminal keyboard starts with the Linux console's shift state,
  // which only a virtual console answers, never a pseudo-terminal.
  using HeldModifiersSource = std::function<std::optional<HeldModifiers>()>;
  void setHeldModifiersSource(const HeldModifiersSource& source);
  bool readsHeldModifiers() const { return readsHeldModifiers_; }

  // Raw mode, keypad transmit mode where terminfo has it, the queries, and
  // a wait of at most ANSWER_WAIT_MS for their answers (keys typed meanwhile
  // are kept); metaSendsEscape and the keyboard flags as the answers allow.
  // modesChanged runs after raw mode is entered, after the queries are sent
  // and whenever an answer sets a mode, so a stop or crash finds them.
  void start(const std::function<void()>& modesChanged = {});
  // The steps of start, for tests.
  bool enterRawMode();
  void sendQueries();
  void awaitAnswers(int timeoutMs);

  // Pops the keyboard flags (reading away, up to the terminal's answer to a
  // query sent after the pop, what was typed under them; so too after a pop
  // of giveBack whose answer has yet to come), ends keypad mode,
  // undoes metaSendsEscape and puts the terminal modes found at start back.
  // What was typed after the pop is left for the shell. Idempotent; the
  // destructor calls it too.
  void restore();

  ReadStatus read(std::vector<KeyEvent>& out, int timeoutMs) override;
  void takeTypedAhead(std::vector<KeyEvent>& out) override;
  // Once the terminal has let the time to take the flags popped pass
  // without a word, its answer may still come and must not end the wait:
  // the keys are read then, and the first ends it (it is the program's).
  ReadStatus awaitInput(int timeoutMs) override;
  // Pops the keyboard flags, the one mode that changes the form of the
  // keys the shell would get, and asks for the flags after it; keypad mode
  // and metaSendsEscape, which the shell reads alike, stay until restore().
  void giveBack() override;
  ReadStatus awaitGivenBack(std::vector<KeyEvent>& out) override;
  // The time the terminal has to answer the query after a pop.
  int giveBackLimitMs() const;

  bool isTerminal() const { return isTerminal_; }
  bool progressiveKeyboard() const { return pushed_; }
  // The terminal's cursor style as DECSCUSR Ps from its DECRQSS answer;
  // none when it did not answer (yet) or did not understand the request.
  std::optional<int> cursorStyle() const { return decoder_.answers().cursorStyle; }
  const TerminalAnswers& answers() const { return decoder_.answers(); }

  // What restore() writes (the flags pop, keypad mode ended and
  // metaSendsEscape undone, together where one sequence does both), and
  // what sets the keyboard modes up again after a stop; both "" when nothing
  // was set. For the signal handlers, which must have them ready in advance.
  std::string restoreBytes() const;
  std::string reenterBytes() const;
  // The terminal's modes as found at start and as set raw, for the same.
  const TerminalModes& terminalModes() const { return ttyModes_; }

 private:
  enum class Poll { Input, Woken, Timeout };
  Poll waitFor(int timeoutMs, bool withWakeup);
  void readAvailable(std::size_t most = READ_BUFFER_SIZE);
  void noteAnswers();
  void send(std::string_view bytes);
  // The pop (or all that restore gives back) and a flags query after it.
  void sendFlagsQuery(std::string_view before, std::string_view what);
  Poll awaitFence(bool withWakeup);
  void timeRoundTrips();
  bool inputAtEnd() const;
  // The trace of the queries and their answers; called only while tracing.
  void traceAnswers(const TerminalAnswers& before) const;
  void traceUnanswered(const std::string& why) const;

  static constexpr std::size_t READ_BUFFER_SIZE = 4096;

  Clock& clock_;
  TerminalModes ttyModes_;
  int inputFd_;
  int queryFd_;
  bool isTerminal_;
  // The keyboard's life; each stage follows the one before.
  enum class Stage : std::uint8_t {
    AsFound,    // nothing asked (no terminal to ask, or not yet)
    Asking,     // the queries are out: answers set the modes they allow
    GivenBack,  // the run's last keys: no answer sets a mode, and no read
                // takes a byte past the keys it delivers
    Ending,     // restore() has begun: nothing more is set or given back
    Restored,   // everything found at start is back
  };
  Stage stage_ = Stage::AsFound;
  // When the queries went out; none: never.
  std::optional<std::int64_t> queriedAtMs_;
  // The modes set on the terminal now, which the end undoes.
  bool pushed_ = false;
  bool keypadSent_ = false;
  bool metaSet_ = false;
  bool ended_ = false;  // the input has ended
  std::function<void()> modesChanged_;
  KeyboardModes modes_;
  bool readsHeldModifiers_ = false;
  bool lineModeCounted_ = false;
  // Bytes still to be read that were typed while the terminal was in line
  // mode with CR turned into LF.
  std::size_t lineModeBytes_ = 0;
  KeyDecoder decoder_;
  std::vector<KeyEvent> pending_;
  // The flags queries sent whose answers have yet to come, by the time
  // they were sent (and which one each is, for the trace), and the longest
  // round trip one of them took.
  struct FlagsQuery {
    std::int64_t sentMs;
    const char* what;
  };
  std::deque<FlagsQuery> flagsQueriesSent_;
  int answersTimed_ = 0;
  std::int64_t longestRoundTripMs_ = 0;
  // What the keyboard waits for before the run's last keys: the answer that
  // says the terminal has taken a pop (so many flags answers in all), or the
  // last answer to the start's queries; until when; and whether keys are
  // read after a terminal that let that time pass.
  struct Fence {
    int flagsAnswers;
    bool deviceAttributes;
    std::int64_t deadlineMs;
    bool readKeysWhenLate;
  };
  std::optional<Fence> fence_;
  // The terminal let the time for such an answer pass.
  bool fenceLapsed_ = false;
};

}  // namespace rs
