// The terminal types the bytes are measured for. What each can do is
// decided by the program's own DecideTerminal from this machine's terminfo
// entry for it (as ReadTerminalFacts reads it, outside any multiplexer), so
// the renderer is measured with the options the program would give it there.
// On this machine's entries (infocmp -x -1 TYPE) that comes to:
//   xterm-256color   256 colours, bce, REP, cursor shapes, metaSendsEscape
//   xterm-direct     24-bit colour, bce, REP, cursor shapes, metaSendsEscape
//   screen-256color  256 colours; no bce, no REP, no shapes (GNU screen)
//   linux            8 colours with bold for the light ones, bce; no REP,
//                    no shapes, no metaSendsEscape
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/terminal_caps.h"
#include "terminal/renderer.h"

namespace rs::bench {

struct TermType {
  const char* term;
  const char* colorterm;  // COLORTERM for the program's own run, or nullptr
  DisplayOptions options;
  KeyboardModes keyboard;
};

namespace detail {

// Sets an environment variable for the life of the object.
class EnvFor {
 public:
  EnvFor(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvFor() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline TermType Decided(const char* term, const char* colorterm) {
  TerminalFacts facts;
  {
    const EnvFor t("TERM", term), c("COLORTERM", colorterm), tmux("TMUX", nullptr), sty("STY", nullptr);
    facts = ReadTerminalFacts(-1);
  }
  const TerminalDecision d = DecideTerminal(facts);
  return TermType{term, colorterm, d.options.value_or(DisplayOptions{}), d.keyboard};
}

}  // namespace detail

inline const std::array<TermType, 4>& TermTypes() {
  static const std::array<TermType, 4> types = {
      detail::Decided("xterm-256color", nullptr),
      detail::Decided("xterm-direct", "truecolor"),
      detail::Decided("screen-256color", nullptr),
      detail::Decided("linux", nullptr),
  };
  return types;
}

}  // namespace rs::bench
