// What the parts of the renderer share: the frame's size and the forms of
// the control sequences more than one of them writes. Not for use outside
// the renderer.
#pragma once

#include <string>
#include <string_view>

#include "terminal/frame.h"

namespace rs::renderer_sequences {

inline constexpr int COLS = Frame::COLS;
inline constexpr int ROWS = Frame::ROWS;

inline constexpr std::string_view WRAP_OFF = "\x1b[?7l";
inline constexpr std::string_view WRAP_ON = "\x1b[?7h";

inline void AppendNumber(std::string& out, int n) {
  char buffer[12];
  int len = 0;
  do {
    buffer[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buffer[--len];
}

// CSI n <final>, leaving out a parameter of 1 (the default of every move).
inline void AppendMove(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

// CUP; a row of 1 is left out too (ESC [ ; col H).
inline std::string Cup(int row, int col) {
  std::string s = "\x1b[";
  if (row != 1) AppendNumber(s, row);
  if (col != 1) {
    s += ';';
    AppendNumber(s, col);
  }
  s += 'H';
  return s;
}

}  // namespace rs::renderer_sequences
