#include "platform/keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console_shift_state.h"
#include "platform/trace.h"
#include "platform/tty_modes.h"
#include "platform/wakeup.h"
#include "platform/write_all.h"

namespace rs {
namespace {

// metaSendsEscape's state is asked first (DECRQM): it is set only where the
// terminal has the mode and it is off, and then reset at the end, so the
// terminal gets back what it had and others are sent nothing for it.
constexpr char META_QUERY[] = "\x1b[?1036$p";
constexpr char META_ON[] = "\x1b[?1036h";
constexpr char META_OFF[] = "\x1b[?1036l";
// The progressive keyboard query, the cursor style (DECRQSS) where it is
// asked, the palette entry 255 (OSC 4) where it is asked, and last the
// primary device attributes, which every terminal answers: terminals answer
// in order, so its answer marks the end of the answers to wait for.
constexpr char KEYBOARD_QUERY[] = "\x1b[?u";
constexpr char CURSOR_STYLE_QUERY[] = "\x1bP$q q\x1b\\";
constexpr char PALETTE_QUERY[] = "\x1b]4;255;?\x1b\\";
constexpr char DEVICE_ATTRIBUTES_QUERY[] = "\x1b[c";
constexpr char POP_FLAGS[] = "\x1b[<u";

// The queries by name, as the trace tells them.
constexpr char META_NAME[] = "metaSendsEscape mode";
constexpr char FLAGS_NAME[] = "keyboard protocol flags";
constexpr char FLAGS_AFTER_PUSH_NAME[] = "keyboard protocol flags after the push";
constexpr char FLAGS_AFTER_POP_NAME[] = "keyboard protocol flags after the pop";
constexpr char CURSOR_STYLE_NAME[] = "cursor style";
constexpr char PALETTE_NAME[] = "palette entry 255";
constexpr char DEVICE_ATTRIBUTES_NAME[] = "device attributes";

// What was sent and why: "terminal: query keyboard protocol flags: \\x1b[?u".
void TraceSent(std::string_view what, std::string_view bytes) {
  Trace("terminal: " + std::string(what) + ": " + TraceBytes(bytes));
}

void TraceQuery(std::string_view name, std::string_view bytes) {
  TraceSent("query " + std::string(name), bytes);
}

std::string After(std::int64_t ms) { return " after " + std::to_string(ms) + " ms"; }

// DECRQM's answer for a mode.
const char* ModeState(int state) {
  switch (state) {
    case 1: return "set";
    case 2: return "reset";
    case 3: return "permanently set";
    case 4: return "permanently reset";
    default: return "not known";
  }
}

std::string PushFlags() { return "\x1b[>" + std::to_string(TerminalKeyboard::PROGRESSIVE_FLAGS) + "u"; }

// rmkx and the reset of metaSendsEscape in one sequence where rmkx begins
// with a DEC private mode reset (xterm's CSI ? 1 l ESC >): CSI ? 1;1036 l.
std::string WithMetaReset(const std::string& keypadEnd) {
  if (keypadEnd.rfind("\x1b[?", 0) == 0) {
    std::size_t i = 3;
    while (i < keypadEnd.size() && ((keypadEnd[i] >= '0' && keypadEnd[i] <= '9') || keypadEnd[i] == ';')) ++i;
    if (i > 3 && i < keypadEnd.size() && keypadEnd[i] == 'l')
      return keypadEnd.substr(0, i) + ";1036" + keypadEnd.substr(i);
  }
  return keypadEnd + META_OFF;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int inputFd, int queryFd, TextDecoder decodeText, Clock& clock)
    : clock_(clock),
      inputFd_(inputFd),
      queryFd_(queryFd),
      isTerminal_(::isatty(inputFd) == 1),
      // Redirected input holds lines, ended by LF where a terminal sends CR.
      decoder_(KeyDecoderOptions{.decodeText = decodeText, .lineFeedIsEnter = !isTerminal_}) {
  if (isTerminal_) setHeldModifiersSource([fd = inputFd] { return ReadConsoleShiftState(fd); });
}

void TerminalKeyboard::setHeldModifiersSource(const HeldModifiersSource& source) {
  readsHeldModifiers_ = source && source().has_value();
  if (readsHeldModifiers_) {
    decoder_.setHeldModifiers([source] { return source().value_or(HeldModifiers{}); });
  } else {
    decoder_.setHeldModifiers({});
  }
}

TerminalKeyboard::~TerminalKeyboard() { restore(); }

void TerminalKeyboard::start(const std::function<void()>& modesChanged) {
  if (!isTerminal_) return;
  modesChanged_ = modesChanged;
  enterRawMode();
  if (modesChanged) modesChanged();
  sendQueries();
  if (modesChanged) modesChanged();
  awaitAnswers(ANSWER_WAIT_MS);
}

void TerminalKeyboard::setKeyStrings(const std::vector<KeyString>& keys) { decoder_.setKeyStrings(keys); }

bool TerminalKeyboard::enterRawMode() {
  if (!isTerminal_) return false;
  const bool raw = ttyModes_.enterRaw(inputFd_);
  // What was typed before is still waiting, now readable byte by byte; its
  // Enters went through the line discipline, which made each CR a line
  // feed. Counted after the switch, a Ctrl-J typed in the same instant
  // counts as Enter too, where counting before would lose a CR typed in it.
  if (raw && !lineModeCounted_) {
    lineModeCounted_ = true;
    if (ttyModes_.savedTurnedCrIntoLf()) lineModeBytes_ = InputBytesWaiting(inputFd_);
  }
  return raw;
}

void TerminalKeyboard::sendQueries() {
  if (!isTerminal_ || queryFd_ < 0 || stage_ != Stage::AsFound) return;
  stage_ = Stage::Asking;
  // Keypad transmit mode first: the keys typed from now on come as the
  // entry's key strings say.
  keypadSent_ = !modes_.keypadStart.empty() && !modes_.keypadEnd.empty();
  std::string bytes = keypadSent_ ? modes_.keypadStart : "";
  if (modes_.metaSendsEscape) bytes += META_QUERY;
  bytes += KEYBOARD_QUERY;
  if (modes_.cursorStyleQuery) bytes += CURSOR_STYLE_QUERY;
  if (modes_.paletteQuery) bytes += PALETTE_QUERY;
  bytes += DEVICE_ATTRIBUTES_QUERY;
  send(bytes);
  queriedAtMs_ = clock_.nowMs();
  flagsQueriesSent_.push_back({*queriedAtMs_, FLAGS_NAME});
  if (Tracing()) {
    if (keypadSent_) TraceSent("set keypad transmit mode", modes_.keypadStart);
    if (modes_.metaSendsEscape) TraceQuery(META_NAME, META_QUERY);
    TraceQuery(FLAGS_NAME, KEYBOARD_QUERY);
    if (modes_.cursorStyleQuery) TraceQuery(CURSOR_STYLE_NAME, CURSOR_STYLE_QUERY);
    if (modes_.paletteQuery) TraceQuery(PALETTE_NAME, PALETTE_QUERY);
    TraceQuery(DEVICE_ATTRIBUTES_NAME, DEVICE_ATTRIBUTES_QUERY);
  }
}

void TerminalKeyboard::awaitAnswers(int timeoutMs) {
  if (stage_ != Stage::Asking) return;
  const std::int64_t deadline = clock_.nowMs() + timeoutMs;
  while (!decoder_.answers().deviceAttributes && !ended_) {
    const std::int64_t left = deadline - clock_.nowMs();
    if (left <= 0) break;
    // Keys typed meanwhile are decoded and kept for the first read.
    if (waitFor(static_cast<int>(left), false) == Poll::Input) readAvailable();
  }
  // Answers that come later still set their modes, and are traced then.
  if (Tracing() && !decoder_.answers().deviceAttributes && !ended_)
    traceUnanswered(" within " + std::to_string(clock_.nowMs() - *queriedAtMs_) + " ms");
}

void TerminalKeyboard::restore() {
  if (stage_ == Stage::Restored) return;
  const bool asked = queriedAtMs_.has_value();
  stage_ = Stage::Ending;
  if (asked) {
    const std::string bytes = restoreBytes();
    if (pushed_) {
      // The query after the pop marks where the keys typed under the flags
      // end: the answer comes once the terminal has taken the pop.
      sendFlagsQuery(bytes, "gave back the modes");
    } else {
      send(bytes);
      if (Tracing() && !bytes.empty()) TraceSent("gave back the modes", bytes);
    }
    if (fence_) {
      awaitFence(false);
      // Keys in the protocol's form: the program is ending and the shell
      // could not read them either.
      pending_.clear();
    }
  }
  ttyModes_.restore();
  stage_ = Stage::Restored;
  pushed_ = keypadSent_ = metaSet_ = false;
}

void TerminalKeyboard::giveBack() {
  if (stage_ >= Stage::Ending) return;
  // No answer that comes later sets a mode again.
  stage_ = Stage::GivenBack;
  if (!pushed_) {
    // The answers to the start's queries are not all in (a slow link, and
    // keys typed ahead): the last of them comes before the run's last keys.
    // A terminal that never answers the device attributes loses nothing by
    // this once the bound, counted from the start, has passed.
    if (queriedAtMs_ && !decoder_.answers().deviceAttributes)
      fence_ = Fence{0, true, *queriedAtMs_ + giveBackLimitMs(), false};
    return;
  }
  sendFlagsQuery(POP_FLAGS, "popped the keyboard protocol flags");
  pushed_ = false;
  if (modesChanged_) modesChanged_();
}

ReadStatus TerminalKeyboard::awaitGivenBack(std::vector<KeyEvent>& out) {
  const Poll poll = awaitFence(true);
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
  if (poll == Poll::Woken) return ReadStatus::Woken;
  return ended_ ? ReadStatus::EndOfInput : ReadStatus::Events;
}

int TerminalKeyboard::giveBackLimitMs() const {
  const std::int64_t limit = GIVE_BACK_ROUND_TRIPS * longestRoundTripMs_;
  return static_cast<int>(std::clamp<std::int64_t>(limit, GIVE_BACK_LIMIT_MS, GIVE_BACK_LIMIT_MAX_MS));
}

// The pop (with what goes with it) and a flags query after it, whose answer
// is the fence: it is the one after those of the queries still unanswered.
void TerminalKeyboard::sendFlagsQuery(std::string_view before, std::string_view what) {
  send(std::string(before) + KEYBOARD_QUERY);
  flagsQueriesSent_.push_back({clock_.nowMs(), FLAGS_AFTER_POP_NAME});
  if (Tracing()) {
    TraceSent(what, before);
    TraceQuery(FLAGS_AFTER_POP_NAME, KEYBOARD_QUERY);
  }
  const int wanted = decoder_.answers().keyboardFlagsAnswers + static_cast<int>(flagsQueriesSent_.size());
  fence_ = Fence{wanted, false, clock_.nowMs() + giveBackLimitMs(), true};
}

// Reads, one byte at a time so that nothing beyond it is taken, until the
// fence's answer, or until its time is up; the keys typed before that are
// decoded into pending_. What comes after the answer was typed in the
// ordinary form and stays unread. Woken leaves the fence standing.
TerminalKeyboard::Poll TerminalKeyboard::awaitFence(bool withWakeup) {
  while (fence_ && !ended_) {
    const TerminalAnswers& answers = decoder_.answers();
    if (answers.keyboardFlagsAnswers >= fence_->flagsAnswers &&
        (!fence_->deviceAttributes || answers.deviceAttributes)) {
      fence_.reset();
      break;
    }
    const std::int64_t now = clock_.nowMs();
    std::int64_t left = fence_->deadlineMs - now;
    if (left <= 0) {
      if (Tracing()) {
        const bool flags = !fence_->deviceAttributes && !flagsQueriesSent_.empty();
        const std::int64_t asked = flags ? flagsQueriesSent_.back().sentMs : queriedAtMs_.value_or(now);
        Trace("terminal: no answer to " + std::string(flags ? FLAGS_AFTER_POP_NAME : DEVICE_ATTRIBUTES_NAME) +
              " within " + std::to_string(now - asked) + " ms: the run goes on without it");
      }
      fenceLapsed_ = fence_->readKeysWhenLate;
      fence_.reset();
      break;
    }
    if (const auto due = decoder_.deadline()) left = std::min(left, std::max<std::int64_t>(0, *due - now));
    switch (waitFor(static_cast<int>(left), withWakeup)) {
      case Poll::Woken: return Poll::Woken;
      case Poll::Input: readAvailable(1); break;
      case Poll::Timeout: decoder_.timeout(clock_.nowMs(), pending_); break;
    }
  }
  return Poll::Input;
}

// Each flags answer closes the oldest query still open.
void TerminalKeyboard::timeRoundTrips() {
  const int answers = decoder_.answers().keyboardFlagsAnswers;
  for (; answersTimed_ < answers; ++answersTimed_) {
    if (flagsQueriesSent_.empty()) continue;  // an answer nobody asked for
    longestRoundTripMs_ = std::max(longestRoundTripMs_, clock_.nowMs() - flagsQueriesSent_.front().sentMs);
    flagsQueriesSent_.pop_front();
  }
}

void TerminalKeyboard::send(std::string_view bytes) { WriteAll(queryFd_, bytes); }

std::string TerminalKeyboard::restoreBytes() const {
  if (!queriedAtMs_ || stage_ == Stage::Restored) return "";
  std::string bytes = pushed_ ? POP_FLAGS : "";
  if (keypadSent_) {
    bytes += metaSet_ ? WithMetaReset(modes_.keypadEnd) : modes_.keypadEnd;
  } else if (metaSet_) {
    bytes += META_OFF;
  }
  return bytes;
}

std::string TerminalKeyboard::reenterBytes() const {
  if (!queriedAtMs_ || stage_ == Stage::Restored) return "";
  std::string bytes = keypadSent_ ? modes_.keypadStart : "";
  if (metaSet_) bytes += META_ON;
  if (pushed_) bytes += PushFlags();
  return bytes;
}

void TerminalKeyboard::noteAnswers() {
  // Modes are set as soon as the terminal's answer allows, even when it
  // comes after the wait at start has ended; not once the program ends.
  if (stage_ != Stage::Asking) return;
  const TerminalAnswers& answers = decoder_.answers();
  std::string bytes;
  bool asked = false;
  bool metaNow = false;
  if (!pushed_ && answers.keyboardFlags) {
    pushed_ = true;
    // Asked again: the answer says which flags the terminal took.
    bytes += PushFlags() + KEYBOARD_QUERY;
    asked = true;
  }
  if (modes_.metaSendsEscape && !metaSet_ && answers.metaSendsEscapeMode == 2) {
    metaSet_ = metaNow = true;
    bytes += META_ON;
  }
  if (bytes.empty()) return;
  send(bytes);
  if (asked) flagsQueriesSent_.push_back({clock_.nowMs(), FLAGS_AFTER_PUSH_NAME});
  if (Tracing()) {
    if (asked) {
      TraceSent("pushed keyboard protocol flags " + std::to_string(PROGRESSIVE_FLAGS), PushFlags());
      TraceQuery(FLAGS_AFTER_PUSH_NAME, KEYBOARD_QUERY);
    }
    if (metaNow) TraceSent("set metaSendsEscape", META_ON);
  }
  if (modesChanged_) modesChanged_();
}

// Each answer that this read completed, in the order terminals answer, with
// the time since its query went out.
void TerminalKeyboard::traceAnswers(const TerminalAnswers& before) const {
  const TerminalAnswers& now = decoder_.answers();
  const std::int64_t at = clock_.nowMs();
  const std::int64_t asked = queriedAtMs_.value_or(at);
  if (now.metaSendsEscapeMode && !before.metaSendsEscapeMode) {
    Trace("terminal: answer to " + std::string(META_NAME) + ": " + std::to_string(*now.metaSendsEscapeMode) +
          ", " + ModeState(*now.metaSendsEscapeMode) + After(at - asked));
  }
  // Each flags answer is that of the oldest flags query still open. Several
  // in one read show the latest flags.
  const std::string flags = now.keyboardFlags ? std::to_string(*now.keyboardFlags) : "?";
  for (int k = answersTimed_; k < now.keyboardFlagsAnswers; ++k) {
    const auto open = static_cast<std::size_t>(k - answersTimed_);
    if (open < flagsQueriesSent_.size()) {
      const FlagsQuery& query = flagsQueriesSent_[open];
      Trace("terminal: answer to " + std::string(query.what) + ": " + flags + After(at - query.sentMs));
    } else {
      Trace("terminal: answer of " + std::string(FLAGS_NAME) + " " + flags +
            ", which no query open asked for");
    }
  }
  if (now.cursorStyleAnswered && !before.cursorStyleAnswered) {
    Trace("terminal: answer to " + std::string(CURSOR_STYLE_NAME) + ": " +
          (now.cursorStyle ? std::to_string(*now.cursorStyle) : std::string("the request not understood")) +
          After(at - asked));
  }
  if (now.paletteAnswered && !before.paletteAnswered)
    Trace("terminal: answer to " + std::string(PALETTE_NAME) + After(at - asked));
  if (now.deviceAttributes && !before.deviceAttributes) {
    Trace("terminal: answer to " + std::string(DEVICE_ATTRIBUTES_NAME) + After(at - asked));
    // Terminals answer in order: what was asked before and is still
    // unanswered is a query this terminal does not know.
    traceUnanswered(": the device attributes, asked after it, were answered");
  }
}

// Each of the start's queries that has no answer yet.
void TerminalKeyboard::traceUnanswered(const std::string& why) const {
  const TerminalAnswers& a = decoder_.answers();
  const auto unanswered = [&why](const char* what) {
    Trace("terminal: no answer to " + std::string(what) + why);
  };
  if (modes_.metaSendsEscape && !a.metaSendsEscapeMode) unanswered(META_NAME);
  if (a.keyboardFlagsAnswers == 0) unanswered(FLAGS_NAME);
  if (modes_.cursorStyleQuery && !a.cursorStyleAnswered) unanswered(CURSOR_STYLE_NAME);
  if (modes_.paletteQuery && !a.paletteAnswered) unanswered(PALETTE_NAME);
  if (!a.deviceAttributes) unanswered(DEVICE_ATTRIBUTES_NAME);
}

TerminalKeyboard::Poll TerminalKeyboard::waitFor(int timeoutMs, bool withWakeup) {
  pollfd fds[2] = {{inputFd_, POLLIN, 0}, {withWakeup ? WakeupFd() : -1, POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  const int r = clock_.poll(fds, count, timeoutMs);
  if (r <= 0) return Poll::Timeout;  // EINTR included: the caller looks at the clock
  if (count == 2 && (fds[1].revents & POLLIN)) {
    DrainWakeup();
    return Poll::Woken;
  }
  if (fds[0].revents != 0) return Poll::Input;
  return Poll::Timeout;
}

void TerminalKeyboard::readAvailable(std::size_t most) {
  char buffer[READ_BUFFER_SIZE];
  const ssize_t n = ::read(inputFd_, buffer, std::min(most, sizeof buffer));
  if (n > 0) {
    // The line discipline's CR-to-LF is undone for the keys typed before raw mode.
    const std::size_t early = std::min(lineModeBytes_, static_cast<std::size_t>(n));
    std::replace(buffer, buffer + early, '\n', '\r');
    lineModeBytes_ -= early;
    const std::optional<TerminalAnswers> before =
        Tracing() && queriedAtMs_ ? std::optional(decoder_.answers()) : std::nullopt;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.nowMs(), pending_);
    if (before) traceAnswers(*before);
    timeRoundTrips();
    noteAnswers();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // The end of a file or pipe, or a terminal that hung up.
  ended_ = true;
  decoder_.finish(pending_);
}

ReadStatus TerminalKeyboard::read(std::vector<KeyEvent>& out, int timeoutMs) {
  const std::int64_t start = clock_.nowMs();
  for (;;) {
    const std::int64_t now = clock_.nowMs();
    decoder_.timeout(now, pending_);
    if (!pending_.empty()) {
      out.insert(out.end(), pending_.begin(), pending_.end());
      pending_.clear();
      return ReadStatus::Events;
    }
    if (ended_) return ReadStatus::EndOfInput;
    std::int64_t wait = timeoutMs < 0 ? -1 : std::max<std::int64_t>(0, start + timeoutMs - now);
    if (const auto due = decoder_.deadline()) {
      const std::int64_t untilDue = std::max<std::int64_t>(0, *due - now);
      wait = wait < 0 ? untilDue : std::min(wait, untilDue);
    }
    switch (waitFor(static_cast<int>(wait), true)) {
      case Poll::Woken: return ReadStatus::Woken;
      // Once given back, no byte past the key delivered is taken.
      case Poll::Input: readAvailable(stage_ >= Stage::GivenBack ? 1 : READ_BUFFER_SIZE); break;
      case Poll::Timeout: {
        const std::int64_t t = clock_.nowMs();
        const auto due = decoder_.deadline();
        if (due && *due <= t) break;  // the held sequence is decided at the top
        if (timeoutMs >= 0 && t >= start + timeoutMs) return ReadStatus::Timeout;
        break;
      }
    }
  }
}

void TerminalKeyboard::takeTypedAhead(std::vector<KeyEvent>& out) {
  while (!ended_ && waitFor(0, false) == Poll::Input) readAvailable();
  // A sequence that has begun was typed before too: let it complete.
  while (!ended_ && decoder_.holding()) {
    const auto due = decoder_.deadline();
    const std::int64_t left = std::max<std::int64_t>(0, *due - clock_.nowMs());
    if (waitFor(static_cast<int>(left), false) == Poll::Input) {
      readAvailable();
    } else {
      decoder_.timeout(clock_.nowMs(), pending_);
    }
  }
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

ReadStatus TerminalKeyboard::awaitInput(int timeoutMs) {
  if (!pending_.empty()) return ReadStatus::Events;
  if (fenceLapsed_) {
    std::vector<KeyEvent> keys;
    const ReadStatus status = read(keys, timeoutMs);
    pending_.insert(pending_.begin(), keys.begin(), keys.end());
    return status;
  }
  const std::int64_t start = clock_.nowMs();
  for (;;) {
    if (ended_ || inputAtEnd()) {
      ended_ = true;
      return ReadStatus::EndOfInput;
    }
    const std::int64_t now = clock_.nowMs();
    const std::int64_t wait = timeoutMs < 0 ? -1 : std::max<std::int64_t>(0, start + timeoutMs - now);
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {WakeupFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    const int r = clock_.poll(fds, count, static_cast<int>(wait));
    if (r > 0 && count == 2 && (fds[1].revents & POLLIN)) {
      DrainWakeup();
      return ReadStatus::Woken;
    }
    const short got = r > 0 ? fds[0].revents : 0;
    // A terminal that hung up reads as readable too; a pipe whose writer
    // has gone still holds what was written.
    const bool hungUp = (got & (POLLERR | POLLNVAL)) != 0 || ((got & POLLHUP) != 0 && isTerminal_);
    if (!hungUp && (got & POLLIN) != 0) return ReadStatus::Events;
    if (hungUp || (got & POLLHUP) != 0) {
      ended_ = true;
      return ReadStatus::EndOfInput;
    }
    if (timeoutMs >= 0 && clock_.nowMs() >= start + timeoutMs) return ReadStatus::Timeout;
  }
}

// A regular file is always readable, also at its end: there the end is
// told by the offset.
bool TerminalKeyboard::inputAtEnd() const {
  struct stat st = {};
  if (::fstat(inputFd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = ::lseek(inputFd_, 0, SEEK_CUR);
  return at >= 0 && at >= st.st_size;
}

}  // namespace rs
