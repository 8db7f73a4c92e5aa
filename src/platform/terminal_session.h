// The terminal the program runs on, owned by one object for the whole run:
// the descriptor drawn on, what the terminal can do (decided once), the
// display and the keyboard on it, and what a crash or a stop must undo,
// which it hands to the signal handlers itself.
#pragma once

#include <memory>
#include <string>

namespace rs {

class Clock;
class TerminalDisplay;
class TerminalKeyboard;
struct CharacterSet;

class TerminalSession {
 public:
  // Opens the terminal to draw on (standard output when it is one, else
  // the controlling terminal) and decides what it can do; the keyboard is
  // standard input. A terminal that cannot show the screen is told nothing
  // at all, not even a query: then problem() says why. With no terminal at
  // all there is no display and the keyboard only reads.
  TerminalSession(const CharacterSet& charset, Clock& clock);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The line to tell the user when the terminal cannot show the screen;
  // "" when it can (or when there is no terminal).
  const std::string& problem() const { return problem_; }

  TerminalDisplay* display() { return display_.get(); }
  TerminalKeyboard& keyboard() { return *keyboard_; }

  // Raw mode, the keyboard's modes and queries, and what their answers
  // tell the display (the cursor shape to restore, a 256-colour palette);
  // a crash or a stop from now on puts the terminal back.
  void start();

  // After the last frame: the keyboard's modes undone and the modes found
  // at start back. The terminal is the shell's again, so a stop from now on
  // must not take raw mode back when the program is continued. Idempotent.
  void end();

 private:
  void prepareEmergencyRestore() const;

  int fd_ = -1;
  std::string problem_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<TerminalKeyboard> keyboard_;
  bool answersTraced_ = false;
};

}  // namespace rs
