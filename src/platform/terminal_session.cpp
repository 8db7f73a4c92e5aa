#include "platform/terminal_session.h"

#include <vector>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_display.h"
#include "platform/tty_modes.h"
#include "terminal/character_set.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"
#include "terminal/terminal_decision.h"

namespace rs {

TerminalSession::TerminalSession(const CharacterSet& charset, Clock& clock) : fd_(OpenOutputTerminal()) {
  DisplayOptions options;
  KeyboardModes keyboardModes;
  std::vector<KeyString> keyStrings;
  if (fd_ >= 0) {
    const TerminalDecision decision = DecideTerminal(ReadTerminalFacts(fd_));
    if (!decision.options) {
      problem_ = decision.problem;
      return;
    }
    options = *decision.options;
    keyboardModes = decision.keyboard;
    keyStrings = decision.keys;
  }
  options.glyphs = charset.glyphs;
  display_ = TerminalDisplay::Create(fd_, options, clock);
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
  prepareEmergencyRestore();
}

void TerminalSession::end() {
  if (!keyboard_) return;
  keyboard_->restore();
  PrepareTerminalRestore(-1, nullptr, nullptr);
  PrepareKeyboardRestore(-1, "", "");
}

void TerminalSession::prepareEmergencyRestore() const {
  const TerminalModes& modes = keyboard_->terminalModes();
  PrepareTerminalRestore(modes.fd(), modes.saved(), modes.raw());
  PrepareKeyboardRestore(display_ ? fd_ : -1, keyboard_->restoreBytes(), keyboard_->reenterBytes());
}

}  // namespace rs
