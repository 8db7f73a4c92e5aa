// The terminal modes of the keyboard's terminal: raw for the whole run, and
// the modes found at start put back exactly at every end.
#pragma once

#include <termios.h>

#include <cstddef>

namespace rs {

class TerminalModes {
 public:
  // Saves the modes of fd (the first time) and switches it to raw input: no
  // echo, no line editing, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, no flow
  // control, no CR translation, eight-bit characters. Output processing is
  // left as found. False (and nothing changed) when fd is no terminal.
  bool enterRaw(int fd);

  // Whether the modes found at start turned a typed CR into a line feed
  // (ICRNL, and CR not ignored): keys typed before raw mode then hold LF for
  // Enter.
  bool savedTurnedCrIntoLf() const;

  // Puts the saved modes back, once; later calls do nothing.
  void restore();

  // The modes found at start and the terminal they belong to, for the signal
  // handlers to restore them themselves; nullptr and -1 when nothing is
  // saved. The raw modes, for putting them back after a stop.
  const termios* saved() const { return haveSaved_ ? &saved_ : nullptr; }
  int fd() const { return haveSaved_ ? fd_ : -1; }
  const termios* raw() const { return haveSaved_ ? &raw_ : nullptr; }

 private:
  termios saved_{};
  termios raw_{};
  int fd_ = -1;
  bool haveSaved_ = false;
};

// How many bytes wait unread in fd's input; 0 when that cannot be told.
std::size_t InputBytesWaiting(int fd);

}  // namespace rs
