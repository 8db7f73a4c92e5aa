// The terminal types the bytes are measured for, with what each can do as
// its terminfo entry on this machine says (infocmp -1 TYPE):
//   xterm-256color   colors#256, bce, rep, ech
//   xterm-direct     colors#0x1000000 (setaf/setab take RGB), bce, rep, ech
//   screen-256color  colors#256, no bce, no rep (a multiplexer: REP, if at
//                    all, only for ASCII, and only where the outer terminal
//                    claims it), no ech
//   linux            colors#8, bce, ech, no rep
// The renderer is given these options by hand, so that the figures follow
// the renderer and not how the program learns them.
#pragma once

#include <array>

#include "platform/renderer.h"

namespace rs::bench {

struct TermType {
  const char* term;
  const char* colorterm;  // COLORTERM for the program's own run, or nullptr
  DisplayOptions options;
};

inline constexpr std::array<TermType, 4> TERM_TYPES = {{
    {"xterm-256color", nullptr,
     DisplayOptions{.colours = ColourMode::Indexed256, .utf8 = true, .bce = true, .repeat = RepeatMode::Any}},
    {"xterm-direct", "truecolor",
     DisplayOptions{.colours = ColourMode::Direct, .utf8 = true, .bce = true, .repeat = RepeatMode::Any}},
    {"screen-256color", nullptr,
     DisplayOptions{
         .colours = ColourMode::Indexed256, .utf8 = true, .bce = false, .repeat = RepeatMode::None}},
    {"linux", nullptr,
     DisplayOptions{.colours = ColourMode::Ansi8, .utf8 = true, .bce = true, .repeat = RepeatMode::None}},
}};

}  // namespace rs::bench
