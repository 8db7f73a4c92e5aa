/*
 * Turns a decoded key into exactly one PC key event, appended to the caller's vector. The general
 * path switches on the key's id and weighs its modifiers; plain text goes on to the code page
 * lookup, while Alt with text is looked up by keyboard position. A key given as ESC and a byte is
 * first rebuilt as a key with Alt and then takes the same path. A combination without a code still
 * appends a bare key-down, so no key passes without an event. Nothing is kept between calls.
 */
#include "terminal/key_tables.h"

#include <array>
#include <string_view>

#include "terminal/cp437.h"
#include "terminal/key_event.h"
#include "terminal/pc_keys.h"

namespace rs::key_decoding {

void EmitText(char32_t ch, std::vector<KeyEvent>& out) {
  const auto code = UnicodeToCp437(ch);
  if (!code) {
    // A character outside code page 437 stays distinct from a key that delivers nothing, which
    // becomes a key-down below.
    out.push_back(KeyEvent::unmappable());
  } else if (*code == key_char::NEVER_TYPED || *code == 0) {
    out.push_back(KeyEvent::keyDown());
  } else {
    out.push_back(KeyEvent::character(*code));
  }
}

namespace {

// Alt with a letter: the scan code of the letter's key, by its place on the keyboard.
std::uint8_t AltLetterScan(char32_t ch) {
  struct Row {
    std::u32string_view letters;
    std::uint8_t first;
  };
  static constexpr std::array<Row, 3> LETTER_ROWS = {{
      {U"qwertyuiop", scan_code::ALT_Q},
      {U"asdfghjkl", scan_code::ALT_A},
      {U"zxcvbnm", scan_code::ALT_Z},
  }};
  // Only ASCII capitals are folded, so Alt-Shift-D gives the same code as Alt-D: index 2 in the
  // second row, 30 + 2 = 32.
  if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
  for (const Row& row : LETTER_ROWS) {
    const auto at = row.letters.find(ch);
    if (at != std::u32string_view::npos) return static_cast<std::uint8_t>(row.first + at);
  }
  return 0;
}

// Codes follow the position in the row, not the digit's value: '0' is at index 9 and gives 129.
// Shifted characters such as '!' are not found and give 0, meaning no code.
std::uint8_t AltDigitRowScan(char32_t ch) {
  static constexpr std::u32string_view DIGIT_ROW = U"1234567890-=";
  const auto at = DIGIT_ROW.find(ch);
  return at == std::u32string_view::npos ? 0 : static_cast<std::uint8_t>(scan_code::ALT_1 + at);
}

}  // namespace

void Emit(const Key& key, std::vector<KeyEvent>& out) {
  const unsigned m = key.mods;
  auto ext = [&out](int scan) { out.push_back(KeyEvent::extended(static_cast<std::uint8_t>(scan))); };
  auto dropped = [&out] { out.push_back(KeyEvent::keyDown()); };
  switch (key.id) {
    case Id::Dropped: dropped(); return;
    case Id::Function: {
      const int n = key.fn;
      // With several modifiers held, Alt outranks Ctrl and Ctrl outranks Shift: Ctrl-Alt-F1 gives
      // 104, the code of Alt-F1.
      if (m & ALT) return ext(scan_code::FunctionKey(scan_code::ALT_F1, n));
      if (m & CTRL) return ext(scan_code::FunctionKey(scan_code::CTRL_F1, n));
      if (m & SHIFT) return ext(scan_code::FunctionKey(scan_code::SHIFT_F1, n));
      return ext(scan_code::FunctionKey(scan_code::F1, n));
    }
    case Id::Tab:
      if (m & (ALT | CTRL)) return dropped();
      if (m & SHIFT) return ext(scan_code::SHIFT_TAB);
      out.push_back(KeyEvent::character(key_char::TAB));
      return;
    case Id::Enter:
      if (m & ALT) return dropped();
      out.push_back(KeyEvent::character(m & CTRL ? key_char::CTRL_ENTER : key_char::ENTER));
      return;
    case Id::Backspace:
      if (m & ALT) return dropped();
      out.push_back(KeyEvent::character(m & CTRL ? key_char::CTRL_BACKSPACE : key_char::BACKSPACE));
      return;
    case Id::Escape:
      if (m & ALT) return dropped();
      out.push_back(KeyEvent::character(key_char::ESCAPE));
      return;
    case Id::Text: {
      const char32_t ch = key.ch;
      // Must come before the two single-modifier branches, or Ctrl-Alt-A would come out as Alt-A.
      if ((m & ALT) && (m & CTRL)) return dropped();
      if (m & ALT) {
        const std::uint8_t scan = AltLetterScan(ch) ? AltLetterScan(ch) : AltDigitRowScan(ch);
        return scan ? ext(scan) : dropped();
      }
      if (m & CTRL) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
          out.push_back(KeyEvent::character(key_char::CtrlOf(static_cast<char>(ch))));
          return;
        }
        switch (ch) {
          case '[': out.push_back(KeyEvent::character(key_char::ESCAPE)); return;
          case '\\': out.push_back(KeyEvent::character(key_char::CTRL_BACKSLASH)); return;
          case ']': out.push_back(KeyEvent::character(key_char::CTRL_RIGHT_BRACKET)); return;
          // A digit and its shifted character share a result here, so it does not matter which of
          // the two the terminal reports.
          case '6':
          case '^': out.push_back(KeyEvent::character(key_char::CTRL_CARET)); return;
          case '-':
          case '_': out.push_back(KeyEvent::character(key_char::CTRL_MINUS)); return;
          case '2':
          case '@': return ext(scan_code::CTRL_2);
          case ' ': out.push_back(KeyEvent::character(' ')); return;
          default: return dropped();
        }
      }
      // Shift is not consulted for text: the character is taken as it stands in the key.
      EmitText(ch, out);
      return;
    }
    default: break;
  }
  // The cursor keys, in the order of Id from Up, and their Ctrl forms (0: none).
  using namespace scan_code;
  struct CursorKey {
    std::uint8_t plain, withCtrl;
  };
  static constexpr std::array<CursorKey, 10> CURSOR_KEYS = {{
      {UP, 0},
      {DOWN, 0},
      {LEFT, CTRL_LEFT},
      {RIGHT, CTRL_RIGHT},
      {HOME, CTRL_HOME},
      {END, CTRL_END},
      {PG_UP, CTRL_PG_UP},
      {PG_DN, CTRL_PG_DN},
      {INS, 0},
      {DEL, 0},
  }};
  // Only Up to Del may get here, as the subtraction is unchecked: Left is 3 and Up is 1, so Left
  // reads entry 2. A new Id needs its own case above, or a matching table entry if it sits in this
  // run.
  const CursorKey& cursor = CURSOR_KEYS[static_cast<std::size_t>(key.id) - static_cast<std::size_t>(Id::Up)];
  if (m & ALT) return dropped();
  // Shift alone changes nothing for these keys, and Ctrl-Up, having no code, becomes a key-down.
  if (m & CTRL) return cursor.withCtrl ? ext(cursor.withCtrl) : dropped();
  ext(cursor.plain);
}

// A key sent as ESC and an ASCII byte: the byte's key with Alt.
void EmitAlt(std::uint8_t c, std::vector<KeyEvent>& out) {
  // Starts as text, which holds for printable bytes: ESC and 'a' gives scan code 30. The named
  // control bytes are tested before the general check below 32, which would otherwise take them
  // too.
  Key key{Id::Text, c, 0, ALT};
  if (c == '\r')
    key.id = Id::Enter;
  else if (c == '\t')
    key.id = Id::Tab;
  else if (c == '\b' || c == 0x7F)
    key.id = Id::Backspace;
  else if (c == 0x1B)
    key.id = Id::Escape;
  else if (c < 32)
    key.id = Id::Dropped;
  Emit(key, out);
}

}  // namespace rs::key_decoding
