#include "platform/terminal_caps.h"

#include <langinfo.h>
#include <strings.h>
#include <term.h>

#include <array>
#include <cstdlib>

// term.h defines its capabilities as macros of these names.
#undef bell
#undef lines
#undef columns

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

// A terminfo string, or "" for one that is absent or cancelled.
std::string StringCap(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  // terminfo marks a cancelled capability with the address -1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
  return value;
}

bool FlagCap(const char* name) { return ::tigetflag(const_cast<char*>(name)) > 0; }

// An extension some entries give as a flag and others as a string or a
// number (RGB is any of the three).
bool AnyCap(const char* name) {
  if (FlagCap(name)) return true;
  if (!StringCap(name).empty()) return true;
  return ::tigetnum(const_cast<char*>(name)) > 0;
}

// A terminfo string without its padding ($<5>, $<2/>): the program writes
// to terminals that need none.
std::string WithoutPadding(std::string value) {
  for (std::size_t at = value.find("$<"); at != std::string::npos; at = value.find("$<", at)) {
    const std::size_t end = value.find('>', at);
    if (end == std::string::npos) break;
    value.erase(at, end - at + 1);
  }
  return value;
}

// The key capabilities the decoder takes from the entry: the editing and
// cursor keys, F1-F12, and their shifted forms (kf13-kf24 among them).
constexpr std::array<const char*, 21> KEY_CAPABILITIES = {
    "kich1", "kdch1", "khome", "kend", "kpp",  "knp", "kcuu1", "kcud1", "kcub1", "kcuf1", "kIC",
    "kDC",   "kHOM",  "kEND",  "kPRV", "kNXT", "kri", "kind",  "kLFT",  "kRIT",  "kcbt"};
constexpr int FUNCTION_KEY_CAPABILITIES = 24;

std::vector<KeyString> KeyStrings() {
  std::vector<KeyString> keys;
  auto take = [&keys](const std::string& name) {
    std::string bytes = StringCap(name.c_str());
    if (!bytes.empty()) keys.push_back(KeyString{name, std::move(bytes)});
  };
  for (const char* name : KEY_CAPABILITIES) take(name);
  for (int n = 1; n <= FUNCTION_KEY_CAPABILITIES; ++n) take("kf" + std::to_string(n));
  return keys;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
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
  options.utf8 = facts.utf8;

  if (!facts.entryFound) {
    // A type this machine has no entry for is, in practice, a recent
    // terminal reached over ssh: every one of them has the xterm basics and
    // 256 colours, but nothing beyond that can be known.
    options.colours = IsDirectColourName(facts.colorterm) ? ColourMode::Direct : ColourMode::Indexed256;
    options.bce = false;
    options.repeat = RepeatMode::None;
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

TerminalFacts ReadTerminalFacts(int fd) {
  TerminalFacts facts;
  if (const char* term = std::getenv("TERM"); term != nullptr) facts.term = term;
  if (const char* colorterm = std::getenv("COLORTERM"); colorterm != nullptr) facts.colorterm = colorterm;
  facts.tmuxSet = EnvSet("TMUX");
  facts.stySet = EnvSet("STY");
  facts.utf8 = LocaleIsUtf8();
  if (!facts.term || facts.term->empty()) return facts;

  // With an error pointer setupterm neither prints nor exits; it writes
  // nothing to the terminal.
  int error = 0;
  if (::setupterm(facts.term->c_str(), fd, &error) != 0 || error != 1) return facts;
  facts.entryFound = true;
  facts.cup = StringCap("cup");
  facts.bce = FlagCap("bce");
  facts.ech = !StringCap("ech").empty();
  facts.rep = !StringCap("rep").empty();
  facts.rgb = AnyCap("RGB") || AnyCap("Tc");
  facts.xt = FlagCap("XT");
  facts.colors = ::tigetnum(const_cast<char*>("colors"));
  facts.smkx = WithoutPadding(StringCap("smkx"));
  facts.rmkx = WithoutPadding(StringCap("rmkx"));
  facts.keys = KeyStrings();
  facts.acsc = StringCap("acsc");
  facts.smacs = WithoutPadding(StringCap("smacs"));
  facts.rmacs = WithoutPadding(StringCap("rmacs"));
  facts.enacs = WithoutPadding(StringCap("enacs"));
  TERMINAL* loaded = ::set_curterm(nullptr);
  if (loaded != nullptr) ::del_curterm(loaded);
  return facts;
}

bool LocaleIsUtf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}

bool InsideGnuScreen() {
  TerminalFacts facts;
  if (const char* term = std::getenv("TERM"); term != nullptr) facts.term = term;
  facts.tmuxSet = EnvSet("TMUX");
  facts.stySet = EnvSet("STY");
  return DetectMultiplexer(facts) == Multiplexer::Screen;
}

}  // namespace rs
