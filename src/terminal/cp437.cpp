#include "terminal/cp437.h"

#include <array>

namespace rs {
namespace {

// The tables and the stand-ins keep the code page's own layout.
// clang-format off
constexpr std::array<char32_t, 32> LOW = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr std::array<char32_t, 128> HIGH = {
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 32) return LOW[code];
  if (code == 127) return U'\u2302';
  if (code < 128) return code;
  return HIGH[code - 128u];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t ch) {
  if (ch < 128) return static_cast<std::uint8_t>(ch);
  for (std::size_t i = 0; i < HIGH.size(); ++i) {
    if (HIGH[i] == ch) return static_cast<std::uint8_t>(128 + i);
  }
  // Characters that look the same and are commonly typed for these glyphs.
  switch (ch) {
    case U'\u03B2': return 0xE1;  // Greek beta for sharp s
    case U'\u03BC': return 0xE6;  // Greek mu for micro sign
    case U'\u2126': return 0xEA;  // ohm sign for Omega
    case U'\u2208': return 0xEE;  // element of for epsilon
    case U'\u2205': return 0xED;  // empty set for phi
    default: break;
  }
  return std::nullopt;
}

// clang-format off
char Cp437AsciiFallback(std::uint8_t code) {
  if (code >= 32 && code < 127) return static_cast<char>(code);
  switch (code) {
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
    case 0xFE:
      return '#';
    case 0xCD: case 0xF0:
      return '=';
    case 0xC4:
      return '-';
    case 0xB3: case 0xBA:
      return '|';
    case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBB: case 0xBC:
    case 0xBD: case 0xBE: case 0xBF: case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5:
    case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCE:
    case 0xCF: case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6:
    case 0xD7: case 0xD8: case 0xD9: case 0xDA:
      return '+';
    case 0: case 0xFF:
      return ' ';
    case 0x18: case 0x1E: return '^';
    case 0x19: case 0x1F: return 'v';
    case 0x1A: case 0x10: return '>';
    case 0x1B: case 0x11: return '<';
    case 0x07: case 0xF9: case 0xFA: return '.';
    case 0x12: case 0x17: return '|';
    case 0x13: case 0xAD: return '!';
    case 0x16: case 0x1D: case 0xA9: case 0xAA: return '-';
    case 0xAE: case 0xF3: return '<';
    case 0xAF: case 0xF2: return '>';
    case 0xF1: return '+';
    case 0xF6: return '/';
    case 0xF7: return '~';
    case 0xF8: return 'o';
    case 0xFC: return 'n';
    case 0xFD: return '2';
    case 0x9E: return 'P';
    case 0xE6: return 'u';
    default:
      break;
  }
  // Accented letters fall back to their base letter where it is obvious.
  constexpr char ACCENTED[] = "CueaaaaceeeiiiAAEaAooouuyOUcLY?faiounNao?";
  if (code >= 0x80 && code < 0x80 + sizeof(ACCENTED) - 1) return ACCENTED[code - 0x80];
  return '?';
}
// clang-format on

// clang-format off
char Cp437LineDrawingLetter(std::uint8_t code) {
  switch (code) {
    case 0xC4: case 0xCD: return 'q';  // horizontal lines
    case 0xB3: case 0xBA: return 'x';  // vertical lines
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';  // top left corners
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';  // top right
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';  // bottom left
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';  // bottom right
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';  // tees pointing right
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';  // pointing left
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';  // pointing down
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';  // pointing up
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';  // crosses
    case 0xB0: case 0xB1: case 0xB2: return 'a';  // the shades: the checkerboard
    case 0xDB: return '0';  // full block
    case 0xF8: return 'f';  // degree
    case 0xF1: return 'g';  // plus or minus
    case 0xF9: case 0xFA: return '~';  // bullet
    case 0xF3: return 'y';  // less or equal
    case 0xF2: return 'z';  // greater or equal
    case 0xE3: return '{';  // pi
    case 0x9C: return '}';  // pound sign
    case 0x18: return '-';  // arrows
    case 0x19: return '.';
    case 0x1A: return '+';
    case 0x1B: return ',';
    default: return 0;
  }
}
// clang-format on

}  // namespace rs
