#include "platform/keyboard.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console_shift_state.h"
#include "platform/terminal_caps.h"
#include "platform/tty_modes.h"
#include "platform/wakeup.h"
#include "platform/write_all.h"

namespace rs {
namespace {

// metaSendsEscape is saved (XTSAVE) before it is set, so that terminals that
// keep saved modes get back exactly what they had; the reset before the
// restore covers those that do not.
constexpr char START_MODES[] = "\x1b[?1036s\x1b[?1036h";
// The progressive keyboard query, the cursor style (DECRQSS) where it is
// asked, and last the primary device attributes, which every terminal
// answers: its answer marks the end of the answers to wait for.
constexpr char KEYBOARD_QUERY[] = "\x1b[?u";
constexpr char CURSOR_STYLE_QUERY[] = "\x1bP$q q\x1b\\";
constexpr char DEVICE_ATTRIBUTES_QUERY[] = "\x1b[c";
constexpr char POP_FLAGS[] = "\x1b[<u";
constexpr char END_MODES[] = "\x1b[?1036l\x1b[?1036r";

std::string PushFlags() { return "\x1b[>" + std::to_string(TerminalKeyboard::PROGRESSIVE_FLAGS) + "u"; }

}  // namespace

TerminalKeyboard::TerminalKeyboard(int inputFd, int queryFd, TextEncoding encoding, Clock& clock)
    : clock_(clock),
      inputFd_(inputFd),
      queryFd_(queryFd),
      isTerminal_(::isatty(inputFd) == 1),
      decoder_(KeyDecoderOptions{encoding, !isTerminal_, true}) {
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
  enterRawMode();
  if (modesChanged) modesChanged();
  sendQueries();
  if (modesChanged) modesChanged();
  awaitAnswers(ANSWER_WAIT_MS);
}

bool TerminalKeyboard::enterRawMode() {
  if (!isTerminal_) return false;
  started_ = EnterRawMode(inputFd_);
  // What was typed before is still waiting, now readable byte by byte; its
  // Enters went through the line discipline, which made each CR a line
  // feed. Counted after the switch, a Ctrl-J typed in the same instant
  // counts as Enter too, where counting before would lose a CR typed in it.
  if (started_ && !lineModeCounted_) {
    lineModeCounted_ = true;
    if (SavedModesTurnedCrIntoLf()) lineModeBytes_ = InputBytesWaiting(inputFd_);
  }
  return started_;
}

void TerminalKeyboard::sendQueries() {
  if (!isTerminal_ || queryFd_ < 0 || queried_) return;
  queried_ = true;
  std::string bytes = modes_.metaSendsEscape ? START_MODES : "";
  bytes += KEYBOARD_QUERY;
  // GNU screen prints a DCS string's contents to the terminal outside it as
  // text; the style it would report is the outer terminal's anyway.
  if (modes_.cursorStyleQuery && !InsideGnuScreen()) bytes += CURSOR_STYLE_QUERY;
  bytes += DEVICE_ATTRIBUTES_QUERY;
  send(bytes);
}

void TerminalKeyboard::awaitAnswers(int timeoutMs) {
  if (!queried_) return;
  const std::int64_t deadline = clock_.nowMs() + timeoutMs;
  while (!decoder_.answers().deviceAttributes && !ended_) {
    const std::int64_t left = deadline - clock_.nowMs();
    if (left <= 0) break;
    // Keys typed meanwhile are decoded and kept for the first read.
    if (waitFor(static_cast<int>(left), false) == Poll::Input) readAvailable();
  }
}

void TerminalKeyboard::restore() {
  if (queried_) send(restoreBytes());
  if (started_) RestoreTerminalModes();
  started_ = queried_ = pushed_ = false;
}

void TerminalKeyboard::send(std::string_view bytes) { WriteAll(queryFd_, bytes); }

std::string TerminalKeyboard::restoreBytes() const {
  if (!queried_) return "";
  return std::string(pushed_ ? POP_FLAGS : "") + (modes_.metaSendsEscape ? END_MODES : "");
}

std::string TerminalKeyboard::reenterBytes() const {
  if (!queried_) return "";
  return (modes_.metaSendsEscape ? START_MODES : "") + (pushed_ ? PushFlags() : std::string());
}

void TerminalKeyboard::noteAnswers() {
  // The flags are pushed as soon as the terminal says it has the protocol,
  // even when its answer comes after the wait at start has ended.
  if (pushed_ || !queried_ || !decoder_.answers().keyboardFlags) return;
  pushed_ = true;
  send(PushFlags());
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

void TerminalKeyboard::readAvailable() {
  char buffer[4096];
  const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
  if (n > 0) {
    // The line discipline's CR-to-LF is undone for the keys typed before raw mode.
    const std::size_t early = std::min(lineModeBytes_, static_cast<std::size_t>(n));
    std::replace(buffer, buffer + early, '\n', '\r');
    lineModeBytes_ -= early;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.nowMs(), pending_);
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
      case Poll::Input: readAvailable(); break;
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

TextEncoding LocaleTextEncoding() {
  const std::string_view codeset = ::nl_langinfo(CODESET);
  if (codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968") return TextEncoding::Utf8;
  return TextEncoding::Locale;
}

}  // namespace rs
