#include "terminal/terminal_decision.h"

#include <string_view>

namespace rs {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool IsDirectColourName(std::string_view colorterm) {
  return colorterm == "truecolor" || colorterm == "24bit";
}

std::string Quoted(const TerminalFacts& facts) { return "TERM=" + facts.term.value_or(""); }

ColourMode ColoursOf(const TerminalFacts& facts, Multiplexer mux) {
  if (IsDirectColourName(facts.colorterm) || facts.rgb) return ColourMode::Direct;
  if (facts.colors >= 256) return ColourMode::Indexed256;
  if (facts.colors >= 16 || (facts.colors >= 8 && facts.xt)) return ColourMode::Ansi16;
  // tmux takes SGR 90-97 whatever type it is given, and shows them on the
  // terminal outside as well as that one can.
  if (mux == Multiplexer::Tmux) return ColourMode::Ansi16;
  return ColourMode::Ansi8;
}

}  // namespace

Multiplexer DetectMultiplexer(const TerminalFacts& facts) {
  // GNU screen first: when both are named, the cautious choice is the one
  // that repeats and erases nothing and cannot take a DCS string.
  const bool screenType = facts.term && StartsWith(*facts.term, "screen");
  if (facts.stySet || (screenType && !facts.tmuxSet)) return Multiplexer::Screen;
  if (facts.tmuxSet) return Multiplexer::Tmux;
  return Multiplexer::None;
}

TerminalDecision DecideTerminal(const TerminalFacts& facts) {
  TerminalDecision decision;
  if (!facts.term || facts.term->empty()) {
    decision.problem =
        std::string("ringsmith needs a terminal with cursor addressing, named in TERM; TERM is ") +
        (facts.term ? "empty." : "not set.");
    return decision;
  }
  const Multiplexer mux = DetectMultiplexer(facts);
  DisplayOptions options;

  if (!facts.entryFound) {
    // A type this machine has no entry for is, in practice, a recent
    // terminal reached over ssh: every one of them has the xterm basics and
    // 256 colours, but nothing beyond that can be known.
    options.colours = IsDirectColourName(facts.colorterm) ? ColourMode::Direct : ColourMode::Indexed256;
    options.bce = false;
    options.repeat = RepeatMode::None;
    // GNU screen would print the cursor style query's DCS as text.
    decision.keyboard.cursorStyleQuery = mux != Multiplexer::Screen;
    decision.options = options;
    return decision;  // the keyboard modes and shapes too, as on xterm
  }
  if (facts.cup.empty()) {
    decision.problem = "ringsmith needs a terminal with cursor addressing; " + Quoted(facts) + " has none.";
    return decision;
  }
  if (!StartsWith(facts.cup, "\x1b[")) {
    // The screen goes out in ANSI (ECMA-48) sequences only.
    decision.problem = "ringsmith needs an ANSI (VT100-compatible) terminal; " + Quoted(facts) +
                       " places the cursor otherwise.";
    return decision;
  }

  options.colours = ColoursOf(facts, mux);
  switch (mux) {
    case Multiplexer::None:
      options.bce = facts.bce && facts.ech;
      options.repeat = facts.rep ? RepeatMode::Any : RepeatMode::None;
      break;
    case Multiplexer::Tmux:
      // tmux (3.3 and later) erases in the background colour and repeats
      // ASCII itself, whatever its terminfo entry and the terminal outside
      // it say.
      options.bce = true;
      options.repeat = RepeatMode::Ascii;
      break;
    case Multiplexer::Screen:
      // GNU screen erases in the background colour only when told to (its
      // -bce types say so), and drops REP.
      options.bce = facts.bce && facts.ech && StartsWith(*facts.term, "screen");
      options.repeat = RepeatMode::None;
      break;
  }
  // Two kinds of terminal are known to set no cursor shape and to have no
  // synchronized output: the Linux console (its cursor has shapes of its
  // own) and GNU screen, which passes neither on. Many others have both
  // without their terminfo entries saying so, and the rest ignore them.
  const bool linuxConsole = mux == Multiplexer::None && StartsWith(*facts.term, "linux");
  // The console erases without bold, which is what makes its colours light;
  // tmux and GNU screen erase in the default foreground, which the Linux
  // console outside them shows light grey. Either can hide the cursor there.
  options.erasedForeground = linuxConsole               ? ErasedForeground::Dark
                             : mux != Multiplexer::None ? ErasedForeground::Default
                                                        : ErasedForeground::Pen;
  options.cursorShapes = mux != Multiplexer::Screen && !linuxConsole;
  options.consoleCursorSizes = linuxConsole;
  options.syncOutput = options.cursorShapes;
  // The console ignores its line-drawing set in UTF-8 mode (the kernel's
  // default) and would show the letters that select the glyphs instead.
  if (!linuxConsole && !facts.acsc.empty() && !facts.smacs.empty() && !facts.rmacs.empty())
    options.lineDrawing = LineDrawing{facts.acsc, facts.smacs, facts.rmacs, facts.enacs};
  // A multiplexer reads the keys itself and keeps its own modes.
  decision.keyboard.metaSendsEscape =
      mux == Multiplexer::None && (facts.xt || StartsWith(*facts.term, "xterm"));
  decision.keyboard.cursorStyleQuery = options.cursorShapes;
  // Terminals answer in order, so the palette's answer comes before the
  // device attributes' and the wait at start is no longer for it. Outside
  // multiplexers only: screen would show the OSC as text, as would the
  // Linux console.
  decision.keyboard.paletteQuery =
      mux == Multiplexer::None && !linuxConsole && facts.colors >= 8 &&
      (options.colours == ColourMode::Ansi8 || options.colours == ColourMode::Ansi16);
  if (!facts.smkx.empty() && !facts.rmkx.empty()) {
    decision.keyboard.keypadStart = facts.smkx;
    decision.keyboard.keypadEnd = facts.rmkx;
  }
  decision.keys = facts.keys;
  decision.options = options;
  return decision;
}

}  // namespace rs
