// One key event as the keyboard layer delivers it to the key queue.
#pragma once

#include <cstdint>

namespace rs {

struct KeyEvent {
  enum class Kind : std::uint8_t {
    Character,   // code 1..255, code page 437
    Extended,    // code is the PC scan code (59 = F1, 72 = Up, ...)
    Break,       // Ctrl-Break (or its stand-in)
    KeyDown,     // a key went down but delivers nothing (Shift alone, a dropped key)
    Unmappable,  // a typed character code page 437 lacks: the line editor beeps, reads drop it
  };
  Kind kind = Kind::Character;
  std::uint8_t code = 0;

  static constexpr KeyEvent character(std::uint8_t c) { return {Kind::Character, c}; }
  static constexpr KeyEvent extended(std::uint8_t scan) { return {Kind::Extended, scan}; }
  static constexpr KeyEvent breakKey() { return {Kind::Break, 0}; }
  static constexpr KeyEvent keyDown() { return {Kind::KeyDown, 0}; }
  static constexpr KeyEvent unmappable() { return {Kind::Unmappable, 0}; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace rs
