/*
 * Decides once, at construction, what the terminal can do, builds the display and keyboard from
 * that decision, and keeps the signal handlers supplied with what they must undo. Terminal facts
 * become a decision, whose options go to the display and whose modes and key strings go to the
 * keyboard. After start(), answers read by the keyboard flow back to adjust the display before its
 * first frame. Callers check problem() first: when it is set neither object exists, and start()
 * and keyboard() would dereference null.
 */
#include "platform/terminal_session.h"

#include <vector>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_display.h"
#include "platform/trace.h"
#include "platform/tty_modes.h"
#include "terminal/character_set.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"
#include "terminal/terminal_decision.h"

namespace rs {
namespace {

const char* ColourTier(ColourMode mode) {
  switch (mode) {
    case ColourMode::Ansi8: return "8 ANSI colours";
    case ColourMode::Ansi16: return "16 ANSI colours";
    case ColourMode::Indexed256: return "the 256-colour palette";
    case ColourMode::Direct: return "24-bit colour";
  }
  return "?";
}

// TERM and COLORTERM pass through TraceBytes, so a control byte in the environment cannot break
// the one-line-per-event format.
void TraceFacts(const TerminalFacts& facts) {
  std::string line = "terminal: TERM=" + (facts.term ? TraceBytes(*facts.term) : std::string("(unset)"));
  if (!facts.colorterm.empty()) line += " COLORTERM=" + TraceBytes(facts.colorterm);
  if (facts.tmuxSet) line += " in tmux";
  if (facts.stySet) line += " in screen";
  Trace(line);
  // An empty TERM also ends here, since ReadTerminalFacts returns before looking it up; the
  // terminfo fields were not read then.
  if (!facts.entryFound) {
    Trace("terminal: no terminfo entry for TERM");
    return;
  }
  // A line reads, for example, "terminal: terminfo: cup present, colors 256, bce, 40 key strings,
  // smkx"; an entry without a colour count gives "colors -1", as tigetnum does.
  Trace("terminal: terminfo: cup " + std::string(facts.cup.empty() ? "absent" : "present") + ", colors " +
        std::to_string(facts.colors) + (facts.bce ? ", bce" : "") + (facts.ech ? ", ech" : "") +
        (facts.rep ? ", rep" : "") + (facts.rgb ? ", RGB" : "") + (facts.xt ? ", XT" : "") +
        (facts.acsc.empty() ? "" : ", acsc") + ", " + std::to_string(facts.keys.size()) + " key strings" +
        (facts.smkx.empty() ? "" : ", smkx"));
}

}  // namespace

TerminalSession::TerminalSession(const CharacterSet& charset, Clock& clock) : fd_(OpenOutputTerminal()) {
  DisplayOptions options;
  KeyboardModes keyboardModes;
  std::vector<KeyString> keyStrings;
  if (fd_ >= 0) {
    const TerminalFacts facts = ReadTerminalFacts(fd_);
    if (Tracing()) TraceFacts(facts);
    const TerminalDecision decision = DecideTerminal(facts);
    // Returning here leaves display_ and keyboard_ null, which end() allows for, so the destructor
    // still works.
    if (!decision.options) {
      if (Tracing()) Trace("terminal: unusable: " + decision.problem);
      problem_ = decision.problem;
      return;
    }
    if (Tracing()) {
      const DisplayOptions& o = *decision.options;
      Trace(std::string("terminal: decided: ") + ColourTier(o.colours) + (o.bce ? ", erases in colour" : "") +
            (o.lineDrawing.usable() ? ", line-drawing set" : "") +
            (o.syncOutput ? ", synchronized output" : "") + "; asks: device attributes" +
            (decision.keyboard.metaSendsEscape ? ", metaSendsEscape" : "") +
            (decision.keyboard.cursorStyleQuery ? ", cursor style" : "") +
            (decision.keyboard.paletteQuery ? ", palette entry 255" : "") + ", keyboard protocol");
    }
    options = *decision.options;
    keyboardModes = decision.keyboard;
    keyStrings = decision.keys;
  } else if (Tracing()) {
    Trace("terminal: none (the screen is kept and not drawn)");
  }
  // Must follow the decision: assigning *decision.options replaces the whole struct and would
  // overwrite glyphs set earlier.
  options.glyphs = charset.glyphs;
  display_ = TerminalDisplay::Create(fd_, options, clock);
  if (display_ && Tracing())
    Trace("terminal: size " + std::to_string(display_->size().rows) + "x" +
          std::to_string(display_->size().cols));
  // The signal handlers write the display's part before the keyboard's.
  if (display_) display_->onRestoreBytesChanged([](std::string_view bytes) { PrepareDisplayRestore(bytes); });
  keyboard_ = std::make_unique<TerminalKeyboard>(0, display_ ? fd_ : -1, charset.decodeText, clock);
  keyboard_->setModes(keyboardModes);
  keyboard_->setKeyStrings(keyStrings);
}

TerminalSession::~TerminalSession() { end(); }

void TerminalSession::start() {
  // Kept by the keyboard for answers that set a mode later (at the closing
  // prompt, say).
  keyboard_->start([this] { prepareEmergencyRestore(); });
  if (display_) {
    if (auto style = keyboard_->cursorStyle()) display_->setInitialCursorStyle(*style);
    // The terminal has the 256-colour palette its type does not name
    // (stock xterm's TERM=xterm): nothing has been drawn yet.
    if (keyboard_->answers().paletteAnswered) display_->setColourMode(ColourMode::Indexed256);
  }
  // Registered again whether or not the callback ran, so the handlers hold the state in which
  // start() leaves the keyboard.
  prepareEmergencyRestore();
}

void TerminalSession::end() {
  if (!keyboard_) return;
  // Traced at the end because answers may arrive after start(); the flag keeps the destructor from
  // repeating the line after an explicit end().
  if (Tracing() && !answersTraced_) {
    answersTraced_ = true;
    const TerminalAnswers& a = keyboard_->answers();
    std::string line =
        std::string("terminal: answered: device attributes ") + (a.deviceAttributes ? "yes" : "no");
    line += ", keyboard protocol " +
            (a.keyboardFlags ? "flags " + std::to_string(*a.keyboardFlags) : std::string("no"));
    if (a.metaSendsEscapeMode) line += ", metaSendsEscape mode " + std::to_string(*a.metaSendsEscapeMode);
    if (a.cursorStyleAnswered) line += ", cursor style";
    if (a.paletteAnswered) line += ", palette";
    Trace(line);
  }
  // Restore comes before the handlers are cleared: a crash in between still finds what it needs to
  // put the terminal back.
  keyboard_->restore();
  PrepareTerminalRestore(-1, nullptr, nullptr);
  PrepareKeyboardRestore(-1, "", "");
}

// While no modes are saved, fd() is -1 and both pointers are null, so the first call then
// registers the same "nothing to restore" as end() does.
void TerminalSession::prepareEmergencyRestore() const {
  const TerminalModes& modes = keyboard_->terminalModes();
  PrepareTerminalRestore(modes.fd(), modes.saved(), modes.raw());
  PrepareKeyboardRestore(display_ ? fd_ : -1, keyboard_->restoreBytes(), keyboard_->reenterBytes());
}

}  // namespace rs
