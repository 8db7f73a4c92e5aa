// The codes of the PC keyboard as key events carry them: the character a key
// types (code page 437; Ctrl with a letter types 1..26), or, for a key that
// types none, the scan code of an extended key.
#pragma once

#include <cstdint>

namespace rs {

namespace key_char {

// Ctrl with a letter: CtrlOf('C') is 3, whatever the letter's case.
constexpr std::uint8_t CtrlOf(char letter) { return static_cast<std::uint8_t>(letter & 0x1F); }

inline constexpr std::uint8_t BACKSPACE = 8;
inline constexpr std::uint8_t TAB = 9;
inline constexpr std::uint8_t CTRL_ENTER = 10;  // Ctrl-J as well
inline constexpr std::uint8_t ENTER = 13;
inline constexpr std::uint8_t ESCAPE = 27;  // Ctrl-[ as well
inline constexpr std::uint8_t CTRL_BACKSLASH = 28;
inline constexpr std::uint8_t CTRL_RIGHT_BRACKET = 29;
inline constexpr std::uint8_t CTRL_CARET = 30;  // Ctrl-6
inline constexpr std::uint8_t CTRL_MINUS = 31;
inline constexpr std::uint8_t CTRL_BACKSPACE = 127;
// No key of the PC keyboard delivers this character: typed, it is only a key-down.
inline constexpr std::uint8_t NEVER_TYPED = 253;

}  // namespace key_char

namespace scan_code {

inline constexpr std::uint8_t CTRL_2 = 3;  // the character 0 as an extended key
inline constexpr std::uint8_t SHIFT_TAB = 15;

// Alt with a letter goes by the letter's key: the three letter rows run from
// these codes along the keyboard (Q W E ..., A S D ..., Z X C ...).
inline constexpr std::uint8_t ALT_Q = 16;
inline constexpr std::uint8_t ALT_A = 30;
inline constexpr std::uint8_t ALT_Z = 44;
inline constexpr std::uint8_t ALT_M = 50;  // the last of the letters

inline constexpr std::uint8_t F1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t F10 = 68;
inline constexpr std::uint8_t HOME = 71;
inline constexpr std::uint8_t UP = 72;
inline constexpr std::uint8_t PG_UP = 73;
inline constexpr std::uint8_t LEFT = 75;
inline constexpr std::uint8_t RIGHT = 77;
inline constexpr std::uint8_t END = 79;
inline constexpr std::uint8_t DOWN = 80;
inline constexpr std::uint8_t PG_DN = 81;
inline constexpr std::uint8_t INS = 82;
inline constexpr std::uint8_t DEL = 83;
inline constexpr std::uint8_t SHIFT_F1 = 84;  // Shift-F1..F10 are 84..93
inline constexpr std::uint8_t CTRL_F1 = 94;   // Ctrl-F1..F10 are 94..103
inline constexpr std::uint8_t ALT_F1 = 104;   // Alt-F1..F10 are 104..113
inline constexpr std::uint8_t ALT_F10 = 113;
inline constexpr std::uint8_t CTRL_PRT_SC = 114;
inline constexpr std::uint8_t CTRL_LEFT = 115;
inline constexpr std::uint8_t CTRL_RIGHT = 116;
inline constexpr std::uint8_t CTRL_END = 117;
inline constexpr std::uint8_t CTRL_PG_DN = 118;
inline constexpr std::uint8_t CTRL_HOME = 119;
// Alt with a key of the digit row, 1 2 3 ... 9 0 - =, is 120..131.
inline constexpr std::uint8_t ALT_1 = 120;
inline constexpr std::uint8_t ALT_EQUALS = 131;
inline constexpr std::uint8_t CTRL_PG_UP = 132;
inline constexpr std::uint8_t F11 = 133;
inline constexpr std::uint8_t F12 = 134;
inline constexpr std::uint8_t SHIFT_F11 = 135;
inline constexpr std::uint8_t CTRL_F11 = 137;
inline constexpr std::uint8_t ALT_F11 = 139;
inline constexpr std::uint8_t ALT_F12 = 140;

// Function key n (1..12) of the row that starts at f1 (F1, SHIFT_F1, CTRL_F1
// or ALT_F1): F11 and F12 came later and have codes of their own, above the rest.
constexpr std::uint8_t FunctionKey(std::uint8_t f1, int n) {
  if (n <= 10) return static_cast<std::uint8_t>(f1 + n - 1);
  const std::uint8_t f11 = f1 == F1 ? F11 : f1 == SHIFT_F1 ? SHIFT_F11 : f1 == CTRL_F1 ? CTRL_F11 : ALT_F11;
  return static_cast<std::uint8_t>(f11 + n - 11);
}

}  // namespace scan_code

}  // namespace rs
