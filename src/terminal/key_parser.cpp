#include "terminal/key_parser.h"

#include <array>
#include <optional>

#include "terminal/character_set.h"
#include "terminal/key_event.h"
#include "terminal/key_tables.h"
#include "terminal/pc_keys.h"

namespace rs::key_decoding {
namespace {

// Numeric parameters of a control sequence: fields split by ';', each
// with sub-fields split by ':'.
struct Params {
  char marker = 0;  // '?', '>', '=' or '<' for private sequences
  std::vector<std::vector<std::optional<int>>> fields;
  bool valid = true;

  explicit Params(std::string_view text) {
    if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
      marker = text[0];
      text.remove_prefix(1);
    }
    fields.emplace_back();
    fields.back().emplace_back();
    for (char c : text) {
      auto& current = fields.back().back();
      if (c >= '0' && c <= '9') {
        const int value = current.value_or(0);
        current = value > 100000000 ? value : value * 10 + (c - '0');
      } else if (c == ';') {
        fields.emplace_back();
        fields.back().emplace_back();
      } else if (c == ':') {
        fields.back().emplace_back();
      } else {
        valid = false;
      }
    }
  }
  std::optional<int> at(std::size_t field, std::size_t sub = 0) const {
    if (field >= fields.size() || sub >= fields[field].size()) return std::nullopt;
    return fields[field][sub];
  }
  // The modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4 (lock and other bits ignored).
  unsigned mods(std::size_t field) const {
    const int value = at(field).value_or(1);
    return value >= 1 ? static_cast<unsigned>(value - 1) & (SHIFT | ALT | CTRL) : 0;
  }
  int eventType(std::size_t field) const { return at(field, 1).value_or(1); }
};

// Sequences longer than these are no key and no answer: they are dropped
// whole, and while one arrives only its start and its last byte are held.
constexpr std::size_t CSI_LIMIT = 256;
constexpr std::size_t DCS_LIMIT = 512;
constexpr std::size_t OSC_LIMIT = 512;

// A key of a control sequence by its number or its final byte, with the
// modifiers the form itself adds.
struct TableKey {
  int code;
  Id id;
  int fn = 0;
  unsigned mods = 0;
};

// CSI n ~ (and rxvt's CSI n ^ and CSI n @): the VT220's editing keys, by
// both of its numberings, and the function keys.
constexpr std::array<TableKey, 20> TILDE_KEYS = {{
    {1, Id::Home},         {7, Id::Home},          {2, Id::Ins},           {3, Id::Del},
    {4, Id::End},          {8, Id::End},           {5, Id::PgUp},          {6, Id::PgDn},
    {11, Id::Function, 1}, {12, Id::Function, 2},  {13, Id::Function, 3},  {14, Id::Function, 4},
    {15, Id::Function, 5}, {17, Id::Function, 6},  {18, Id::Function, 7},  {19, Id::Function, 8},
    {20, Id::Function, 9}, {21, Id::Function, 10}, {23, Id::Function, 11}, {24, Id::Function, 12},
}};

// CSI [params] final: the cursor keys, Home and End, F1-F4, Shift-Tab,
// rxvt's Shift with the arrows, and the keypad's 5 (Begin), which the PC
// keyboard does not deliver.
constexpr std::array<TableKey, 17> FINAL_KEYS = {{
    {'A', Id::Up},
    {'B', Id::Down},
    {'C', Id::Right},
    {'D', Id::Left},
    {'H', Id::Home},
    {'F', Id::End},
    {'P', Id::Function, 1},
    {'Q', Id::Function, 2},
    {'R', Id::Function, 3},
    {'S', Id::Function, 4},
    {'Z', Id::Tab, 0, SHIFT},
    {'a', Id::Up, 0, SHIFT},
    {'b', Id::Down, 0, SHIFT},
    {'c', Id::Right, 0, SHIFT},
    {'d', Id::Left, 0, SHIFT},
    {'E', Id::Dropped},
    {'G', Id::Dropped},
}};

template <std::size_t N>
const TableKey* Find(const std::array<TableKey, N>& table, int code) {
  for (const TableKey& k : table) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

using KeyStrings = std::vector<KeyDecoder::KnownKey>;

class Parser {
 public:
  Parser(std::string_view bytes, bool final, const KeyDecoderOptions& options,
         const std::function<HeldModifiers()>& heldModifiers, TerminalAnswers& answers, bool& afterCr,
         std::vector<KeyEvent>& out, const KeyStrings& keyStrings)
      : b_(bytes),
        final_(final),
        options_(options),
        heldModifiers_(heldModifiers),
        answers_(answers),
        afterCr_(afterCr),
        out_(out),
        keyStrings_(keyStrings) {}

  Step parse() {
    const auto c = static_cast<std::uint8_t>(b_[0]);
    const bool wasCr = afterCr_;
    afterCr_ = c == '\r';
    if (c == 0x1B) return escape();
    if (c == '\n' && options_.lineFeedIsEnter) {
      if (!wasCr) character(key_char::ENTER);
      return done(1);
    }
    if (c == 0) {
      out_.push_back(KeyEvent::extended(scan_code::CTRL_2));
    } else if (c == '\b' || c == 0x7F) {
      character(key_char::BACKSPACE);  // whichever byte the terminal uses for it
    } else if (c < 0x80) {
      character(c);
    } else {
      const TextChar text = decodeText(b_);
      if (text.status == TextStatus::Incomplete) return more(false);
      if (text.status == TextStatus::Ok) {
        EmitText(text.ch, out_);
        return done(text.length);
      }
      if (options_.eightBitMeta) {
        EmitAlt(c & 0x7F, out_);
      } else {
        out_.push_back(KeyEvent::unmappable());
      }
    }
    return done(1);
  }

 private:
  static Step done(std::size_t used) { return {true, used, false, 0}; }
  // An incomplete sequence: wait for more, unless the time is up.
  Step more(bool committed, std::size_t limit = 0) { return {false, 0, committed, limit}; }
  void character(std::uint8_t c) { out_.push_back(KeyEvent::character(c)); }
  void dropped() { out_.push_back(KeyEvent::keyDown()); }
  std::size_t size() const { return b_.size(); }
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(b_[i]); }

  // A cursor key whose bytes said nothing of the modifiers takes those
  // held down, where they can be asked for.
  unsigned withHeld(Id id, unsigned mods) const {
    if (mods != 0 || !heldModifiers_ || id < Id::Up || id > Id::Del) return mods;
    const HeldModifiers held = heldModifiers_();
    return (held.shift ? SHIFT : 0) | (held.ctrl ? CTRL : 0) | (held.alt ? ALT : 0);
  }

  TextChar decodeText(std::string_view from) const {
    TextChar text = options_.decodeText(from);
    // Out of time, an incomplete character is no character.
    if (text.status == TextStatus::Incomplete && final_) text = {};
    return text;
  }

  // A key string of the terminfo entry at the start: the longest that
  // matches, or a wait while the bytes may still become a longer one.
  std::optional<Step> knownKey() {
    std::size_t best = 0;
    const KeyDecoder::KnownKey* known = nullptr;
    bool longer = false;
    for (const KeyDecoder::KnownKey& k : keyStrings_) {
      if (k.bytes.size() <= size()) {
        if (k.bytes.size() > best && b_.substr(0, k.bytes.size()) == k.bytes) {
          best = k.bytes.size();
          known = &k;
        }
      } else if (!final_ && std::string_view(k.bytes).substr(0, size()) == b_) {
        longer = true;
      }
    }
    if (longer) return more(size() > 2);
    if (known == nullptr) return std::nullopt;
    const auto id = static_cast<Id>(known->id);
    Emit(Key{id, 0, known->fn, withHeld(id, known->mods)}, out_);
    return done(best);
  }

  Step escape() {
    if (auto known = knownKey()) return *known;
    if (size() == 1) {
      if (!final_) return more(false);
      character(key_char::ESCAPE);  // a lone Esc
      return done(1);
    }
    const std::uint8_t c = byte(1);
    switch (c) {
      case '[': return csi(2, 0);
      case 'O': return ss3(2, 0);
      case 'P': return dcs();
      case ']': return osc();
      case 0x1B: {
        // ESC ESC [ ... and ESC ESC O ...: a key with Alt as an ESC prefix.
        if (size() == 2) {
          if (!final_) return more(false);
        } else if (byte(2) == '[' &&
                   !(size() > 3 && ((byte(3) >= '<' && byte(3) <= '?') || byte(3) == 'M'))) {
          // (A private marker means an answer right after a lone Esc, and
          // M a mouse report.)
          return csi(3, ALT);
        } else if (byte(2) == 'O') {
          return ss3(3, ALT);
        }
        character(key_char::ESCAPE);
        return done(1);
      }
      default: break;
    }
    if (c >= 0x80) {
      // Alt with a non-ASCII character: no PC key.
      const TextChar text = decodeText(b_.substr(1));
      if (text.status == TextStatus::Incomplete) return more(false);
      dropped();
      return done(1 + text.length);
    }
    EmitAlt(c, out_);
    return done(2);
  }

  // ESC [ ... final. `pos` is where the parameters start.
  Step csi(std::size_t pos, unsigned extraMods) {
    if (pos < size() && b_[pos] == '[') {
      // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
      if (pos + 1 >= size()) {
        if (!final_) return more(true);
        dropped();
        return done(size());
      }
      const std::uint8_t f = byte(pos + 1);
      if (f >= 'A' && f <= 'E') {
        Emit(Key{Id::Function, 0, f - 'A' + 1, extraMods}, out_);
      } else {
        dropped();
      }
      return done(pos + 2);
    }
    if (pos < size() && b_[pos] == 'M') return mouseReport(pos + 1);
    std::size_t i = pos;
    while (i < size() && byte(i) >= 0x30 && byte(i) <= 0x3F) ++i;
    const std::size_t paramsEnd = i;
    while (i < size() && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
    // Once a parameter or an intermediate has come, the bytes are a control
    // sequence, a key's or the terminal's: whatever of it goes unfinished is
    // dropped whole, never typed and never a key press.
    const bool begun = i > pos;
    if (i >= size()) {
      if (!final_) return more(begun, CSI_LIMIT);
      if (!begun) dropped();  // ESC [ alone is Alt-[, which the PC keyboard does not deliver
      return done(size());
    }
    if (byte(i) < 0x40 || byte(i) > 0x7E) {
      if (!begun) dropped();  // broken off by a control character: the part so far is dropped
      return done(i);
    }
    if (i >= CSI_LIMIT) return done(i + 1);  // too long for a key or an answer
    control(b_.substr(pos, paramsEnd - pos), b_.substr(paramsEnd, i - paramsEnd), static_cast<char>(byte(i)),
            extraMods);
    return done(i + 1);
  }

  // Pre: ESC [ M has been read, and `pos` is past it. A mouse report in the
  // X10 form: button and column and row, a byte each (32 added), which a
  // mouse mode left on by another program sends unasked. None of it is a
  // key. Under the UTF-8 extension a value past 95 takes two bytes.
  Step mouseReport(std::size_t pos) {
    std::size_t j = pos;
    for (int field = 0; field < 3; ++field) {
      if (j >= size()) return final_ ? done(size()) : more(true);
      const std::uint8_t lead = byte(j);
      if (lead >= 0xC2 && lead <= 0xDF) {
        if (j + 1 >= size()) return final_ ? done(size()) : more(true);
        if (byte(j + 1) >= 0x80 && byte(j + 1) <= 0xBF) ++j;
      }
      ++j;
    }
    return done(j);
  }

  void control(std::string_view paramText, std::string_view intermediates, char final, unsigned extraMods) {
    const Params p(paramText);
    if (p.marker == '?') {
      // Answers to the start-up queries; never keys.
      if (final == 'u' && intermediates.empty()) {
        answers_.keyboardFlags = p.at(0).value_or(0);
        ++answers_.keyboardFlagsAnswers;
      } else if (final == 'c') {
        answers_.deviceAttributes = true;
      } else if (final == 'y' && intermediates == "$" && p.at(0) == 1036) {
        answers_.metaSendsEscapeMode = p.at(1).value_or(0);
      }
      return;
    }
    if (p.marker != 0 || !intermediates.empty()) return;  // other replies
    if (!p.valid) return;                                 // no key's form
    // A cursor position report (CSI row ; col R) is no F3 however Shift,
    // Ctrl and Alt are held: with modifiers, the key says 1 first.
    if (final >= 'P' && final <= 'S' && p.at(0).value_or(1) != 1) return;
    if (p.eventType(1) == 3) return;  // a key release
    unsigned mods = p.mods(1) | extraMods;
    if (final == 'u') {
      std::vector<char32_t> text;
      if (p.fields.size() > 2) {
        for (const auto& cp : p.fields[2]) {
          if (cp && *cp > 0) text.push_back(static_cast<char32_t>(*cp));
        }
      }
      return unicodeKey(p.at(0).value_or(0), p.at(0, 1), p.at(0, 2), mods, p.eventType(1), text);
    }
    const TableKey* key = nullptr;
    if (final == '~' || final == '^' || final == '@') {
      // rxvt's Ctrl and Ctrl-Shift forms of the same keys.
      if (final == '^') mods |= CTRL;
      if (final == '@') mods |= CTRL | SHIFT;
      const int n = p.at(0).value_or(0);
      if (n == 27 && final == '~') {
        // modifyOtherKeys: CSI 27 ; mods ; code ~
        return unicodeKey(p.at(2).value_or(0), std::nullopt, std::nullopt, mods, 1, {});
      }
      if (n == 200 || n == 201) return;  // paste brackets: the text between is typed keys
      key = Find(TILDE_KEYS, n);
      if (key == nullptr) return dropped();
    } else {
      // Any final not in the table is no key: a focus report (I, O), a
      // report the terminal sends of its own (a window size, a status) or
      // one the program did not ask for.
      key = Find(FINAL_KEYS, final);
      if (key == nullptr) return;
    }
    mods |= key->mods;
    Emit(Key{key->id, 0, key->fn, withHeld(key->id, mods)}, out_);
  }

  // A key of the progressive keyboard protocol (CSI code[:shifted[:base]] ; mods[:event] ; text u).
  void unicodeKey(int code, std::optional<int> shifted, std::optional<int> base, unsigned mods, int event,
                  const std::vector<char32_t>& text) {
    auto emit = [&](Id id) { Emit(Key{id, 0, 0, mods}, out_); };
    if (code >= 57441 && code <= 57454) {
      if (event == 1) dropped();  // a modifier key alone: only its key-down counts
      return;
    }
    if (code >= 57358 && code <= 57363) {
      if (code <= 57360) {  // Caps, Scroll and Num Lock
        if (event == 1) dropped();
        return;
      }
      // PrtSc and Pause only count with Ctrl.
      if (code == 57361 && (mods & CTRL)) return out_.push_back(KeyEvent::extended(scan_code::CTRL_PRT_SC));
      if (code == 57362 && (mods & CTRL)) return out_.push_back(KeyEvent::breakKey());
      return dropped();
    }
    if (code >= 57399 && code <= 57427) {  // the keypad
      static constexpr std::u32string_view KEYPAD_TEXT = U"0123456789./*-+\r=,";
      if (code <= 57416) {
        const char32_t ch = KEYPAD_TEXT[static_cast<std::size_t>(code - 57399)];
        if (ch == '\r') return emit(Id::Enter);
        if (!text.empty() && !(mods & (CTRL | ALT))) {
          for (char32_t t : text) EmitText(t, out_);
          return;
        }
        return Emit(Key{Id::Text, ch, 0, mods}, out_);
      }
      static constexpr std::array<Id, 11> KEYPAD_KEYS = {Id::Left, Id::Right, Id::Up,     Id::Down,
                                                         Id::PgUp, Id::PgDn,  Id::Home,   Id::End,
                                                         Id::Ins,  Id::Del,   Id::Dropped};
      return emit(KEYPAD_KEYS[static_cast<std::size_t>(code - 57417)]);
    }
    if (code >= 0xE000 && code <= 0xF8FF) return dropped();  // other functional keys (F13.., media)
    switch (code) {
      case 13: return emit(Id::Enter);
      case 9: return emit(Id::Tab);
      case 8:
      case 127: return emit(Id::Backspace);
      case 27: return emit(Id::Escape);
      default: break;
    }
    if (code <= 0 || code > 0x10FFFF) return dropped();
    if (mods & (CTRL | ALT)) {
      // Alt and Ctrl go by the key on the base layout when the terminal says it.
      return Emit(Key{Id::Text, static_cast<char32_t>(base.value_or(code)), 0, mods}, out_);
    }
    if (!text.empty()) {
      for (char32_t t : text) EmitText(t, out_);
      return;
    }
    char32_t ch = static_cast<char32_t>(code);
    if (mods & SHIFT) {
      if (shifted)
        ch = static_cast<char32_t>(*shifted);
      else if (ch >= 'a' && ch <= 'z')
        ch -= 32;
    }
    EmitText(ch, out_);
  }

  // ESC O final, with an optional modifier parameter.
  Step ss3(std::size_t pos, unsigned extraMods) {
    std::size_t i = pos;
    while (i < size() && ((byte(i) >= '0' && byte(i) <= '9') || byte(i) == ';')) ++i;
    if (i >= size()) {
      if (!final_) return more(i > pos);
      if (i == pos) {
        EmitAlt('O', out_);
      } else {
        dropped();
      }
      return done(size());
    }
    const std::uint8_t f = byte(i);
    if (f < 0x40 || f > 0x7E) {
      dropped();
      return done(i);
    }
    const Params p(b_.substr(pos, i - pos));
    unsigned mods = (p.fields.size() > 1 ? p.mods(1) : p.at(0) ? p.mods(0) : 0) | extraMods;
    auto emit = [&](Id id, int fn = 0) { Emit(Key{id, 0, fn, withHeld(id, mods)}, out_); };
    switch (f) {
      case 'A': emit(Id::Up); break;
      case 'B': emit(Id::Down); break;
      case 'C': emit(Id::Right); break;
      case 'D': emit(Id::Left); break;
      case 'H': emit(Id::Home); break;
      case 'F': emit(Id::End); break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S': emit(Id::Function, f - 'P' + 1); break;
      case 'M': emit(Id::Enter); break;
      case 'X': Emit(Key{Id::Text, '=', 0, mods}, out_); break;
      case 'a':
      case 'b':
      case 'c':
      case 'd':  // rxvt's Ctrl with the arrows
        mods |= CTRL;
        emit(f == 'a' ? Id::Up : f == 'b' ? Id::Down : f == 'c' ? Id::Right : Id::Left);
        break;
      default:
        if (f >= 'j' && f <= 'y') {  // the keypad in application mode
          static constexpr std::string_view KEYPAD = "*+,-./0123456789";
          Emit(Key{Id::Text, static_cast<char32_t>(KEYPAD[f - 'j']), 0, mods}, out_);
        } else {
          dropped();
        }
        break;
    }
    return done(i + 1);
  }

  // ESC P ... ESC \ : a device control string, the form of the DECRQSS answer.
  Step dcs() {
    if (size() == 2) {
      if (!final_) return more(false);
      EmitAlt('P', out_);
      return done(2);
    }
    // Answers start with a digit or one of these; anything else after ESC P
    // is Alt-P followed by another key.
    const char first = b_[2];
    if (!((first >= '0' && first <= '9') || first == '$' || first == '>' || first == '!' || first == '+')) {
      EmitAlt('P', out_);
      return done(2);
    }
    for (std::size_t j = 2; j < size(); ++j) {
      const std::uint8_t c = byte(j);
      if (c == 0x18 || c == 0x1A) return done(j + 1);  // cancelled
      if (c != 0x1B) continue;
      if (j + 1 >= size()) break;
      if (b_[j + 1] == '\\') {
        if (j < DCS_LIMIT) answer(b_.substr(2, j - 2));
        return done(j + 2);
      }
      return done(j);  // broken off by another sequence
    }
    if (!final_) return more(true, DCS_LIMIT);
    return done(size());  // an unfinished answer is dropped, never typed
  }

  // ESC ] ... BEL or ESC \ : an operating system command, the form of the
  // palette's answer. As after ESC [, a parameter or an intermediate byte
  // (a digit first, in every answer) makes one; anything else is Alt-].
  Step osc() {
    if (size() == 2) {
      if (!final_) return more(false);
      EmitAlt(']', out_);
      return done(2);
    }
    if (byte(2) < 0x20 || byte(2) > 0x3F) {
      EmitAlt(']', out_);
      return done(2);
    }
    for (std::size_t j = 2; j < size(); ++j) {
      const std::uint8_t c = byte(j);
      if (c == 0x07) {
        if (j < OSC_LIMIT) oscAnswer(b_.substr(2, j - 2));
        return done(j + 1);
      }
      if (c == 0x18 || c == 0x1A) return done(j + 1);  // cancelled
      if (c != 0x1B) continue;
      if (j + 1 >= size()) break;
      if (b_[j + 1] == '\\') {
        if (j < OSC_LIMIT) oscAnswer(b_.substr(2, j - 2));
        return done(j + 2);
      }
      return done(j);  // broken off by another sequence
    }
    if (!final_) return more(true, OSC_LIMIT);
    return done(size());  // an unfinished answer is dropped, never typed
  }

  void oscAnswer(std::string_view body) {
    // OSC 4 ; 255 ; rgb:RRRR/GGGG/BBBB: the palette has an entry 255.
    if (body.substr(0, 6) == "4;255;") answers_.paletteAnswered = true;
  }

  void answer(std::string_view body) {
    // DECRQSS: "1$r" (or "0$r" from terminals that swap the two) and, when
    // the request was understood, the setting itself: "Ps SP q".
    if (body.size() < 3 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r") return;
    answers_.cursorStyleAnswered = true;
    std::string_view setting = body.substr(3);
    if (setting.size() < 2 || setting.substr(setting.size() - 2) != " q") return;
    setting.remove_suffix(2);
    int value = 0;
    for (char c : setting) {
      if (c < '0' || c > '9' || value > 1000) return;
      value = value * 10 + (c - '0');
    }
    answers_.cursorStyle = value;
  }

  std::string_view b_;
  bool final_;
  const KeyDecoderOptions& options_;
  const std::function<HeldModifiers()>& heldModifiers_;
  TerminalAnswers& answers_;
  bool& afterCr_;
  std::vector<KeyEvent>& out_;
  const KeyStrings& keyStrings_;
};

}  // namespace

Step ParseStep(std::string_view bytes, bool final, const ParseState& state) {
  Parser parser(bytes, final, state.options, state.heldModifiers, state.answers, state.afterCr, state.out,
                state.keyStrings);
  return parser.parse();
}

}  // namespace rs::key_decoding
