// The decoder's key tables: a key as the terminal names it (an arrow, a
// function key, a letter with modifiers) and the PC key event it becomes.
// Shared by the byte parser and the terminfo key strings; not for use
// outside the key decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace rs {
struct KeyEvent;
}  // namespace rs

namespace rs::key_decoding {

constexpr unsigned SHIFT = 1;
constexpr unsigned ALT = 2;
constexpr unsigned CTRL = 4;

// A key as the terminal names it, before it becomes a PC key event.
enum class Id : std::uint8_t {
  Text,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  Function,
  Tab,
  Enter,
  Backspace,
  Escape,
  Dropped,  // a key the PC keyboard does not deliver: only its key-down counts
};

struct Key {
  Id id = Id::Dropped;
  char32_t ch = 0;  // Text
  int fn = 0;       // Function: 1..12
  unsigned mods = 0;
};

// The PC key event of a key: a character, an extended key, or only a
// key-down where the PC keyboard delivers nothing for it.
void Emit(const Key& key, std::vector<KeyEvent>& out);
// A typed character: its code page 437 code, or unmappable.
void EmitText(char32_t ch, std::vector<KeyEvent>& out);
// A key sent as ESC and an ASCII byte: the byte's key with Alt.
void EmitAlt(std::uint8_t c, std::vector<KeyEvent>& out);

}  // namespace rs::key_decoding
