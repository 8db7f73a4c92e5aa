// What the terminal can do, decided from the facts of its terminfo entry and
// the environment once at start: how colours go out, whether erasing and
// repeating are safe, or that the terminal cannot show the screen at all.
// Pure: the facts are read elsewhere (or built by hand in a test).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/renderer.h"

namespace rs {

// The exit status when there is a terminal but it cannot show the screen
// (TERM unset, dumb, no cursor addressing). Above every run-time error
// number and below the statuses of a shell (126, 127) and of signals (128+n).
inline constexpr int UNUSABLE_TERMINAL_EXIT_STATUS = 100;

// The multiplexer the program talks to, if any: its own emulation, not the
// terminal outside it, is what interprets the program's bytes.
enum class Multiplexer { None, Tmux, Screen };

// Everything the decision rests on, read from the terminal at start or built
// by hand in a test.
struct TerminalFacts {
  std::optional<std::string> term;  // TERM; nothing when unset
  std::string colorterm;            // COLORTERM, "" when unset
  bool tmuxSet = false;             // TMUX
  bool stySet = false;              // STY (GNU screen)

  // TERM's terminfo entry; the rest means nothing when it was not found.
  bool entryFound = false;
  std::string cup;  // cursor addressing, "" when absent
  bool bce = false;
  bool ech = false;
  bool rep = false;
  bool rgb = false;  // the RGB or Tc extension: 24-bit colour
  bool xt = false;   // the XT extension: xterm-compatible, so SGR 90-97 work
  int colors = -1;
  // The keypad transmit mode and the keys as the terminal sends them in it
  // (only the capabilities the entry has are listed).
  std::string smkx;
  std::string rmkx;
  std::vector<KeyString> keys;
  // The line-drawing set: acsc's pairs, and how to enable, enter and leave it.
  std::string acsc;
  std::string smacs;
  std::string rmacs;
  std::string enacs;
};

// Which keyboard modes and queries of the start mean anything to the
// terminal; what is not sent needs no restoring either.
struct KeyboardModes {
  // xterm's metaSendsEscape (mode 1036): only xterm and its kin have it. Its
  // state is asked (DECRQM), and it is set only where the terminal says it
  // has the mode and it is off.
  bool metaSendsEscape = true;
  // The cursor style query (DECRQSS): its answer only restores a shape, so
  // it is asked only where shapes are set.
  bool cursorStyleQuery = true;
  // The palette query for entry 255 (OSC 4): where terminfo gives fewer
  // than 256 colours, an answer proves the 256-colour palette. Never where
  // an OSC could show as text (the Linux console, GNU screen) or in tmux.
  bool paletteQuery = false;
  // terminfo's keypad transmit mode (smkx, rmkx): the key strings of the
  // entry are what the terminal sends in it. "" where the entry has none.
  // Initialised explicitly, so that designated initializers leaving them
  // out draw no missing-initializer warning from newer compilers.
  std::string keypadStart{};  // NOLINT(readability-redundant-member-init)
  std::string keypadEnd{};    // NOLINT(readability-redundant-member-init)
};

struct TerminalDecision {
  // Nothing when the terminal cannot show the screen; then `problem` is the
  // one line to tell the user.
  std::optional<DisplayOptions> options;
  KeyboardModes keyboard;
  // The keys as the entry names them, for the key decoder.
  std::vector<KeyString> keys;
  std::string problem;
};

Multiplexer DetectMultiplexer(const TerminalFacts& facts);
TerminalDecision DecideTerminal(const TerminalFacts& facts);

}  // namespace rs
