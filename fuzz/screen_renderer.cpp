// Any bytes printed on the screen model, with colour changes and cursor
// moves between them, and the renderer bringing a terminal up to date after
// every step: the cursor stays on the screen, and no byte of the displayed
// text reaches the terminal as a control character. The renderer's own
// output is only escape sequences, the moves CR, LF and BS, one BEL per
// bell (three at the most), and printable text: valid UTF-8 without C1
// controls in UTF-8 mode, ASCII in the C locale otherwise. A libvterm
// terminal fed the same bytes (REP played as a terminal plays it, and only
// right after a glyph it may repeat, never past a row's end) shows the frame,
// with blank cells around it on a larger window.
//
// Input: a mode byte (UTF-8, colours, background colour erase, terminal
// size, repeat), then steps, each an operation byte and its arguments (see
// Step).
#include <vterm.h>

#include <algorithm>
#include <array>
#include <string>

#include "console/screen.h"
#include "fuzz_support.h"
#include "runtime/errors.h"
#include "state/run_state.h"
#include "support/repeat_reader.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace rs::fuzz {
namespace {

constexpr std::array<TerminalSize, 4> SIZES = {{{25, 80}, {24, 80}, {30, 100}, {20, 60}}};

// The bytes a renderer wrote, taken apart. Returns the number of BEL bytes.
int CheckOutput(std::string_view out, bool utf8) {
  int bells = 0;
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    const auto at = [&](std::size_t k) { return k < out.size() ? static_cast<unsigned char>(out[k]) : 0; };
    if (b == 0x1B) {
      const unsigned char kind = at(i + 1);
      if (kind == '[') {
        std::size_t j = i + 2;
        while (at(j) >= 0x30 && at(j) <= 0x3F) ++j;
        while (at(j) >= 0x20 && at(j) <= 0x2F) ++j;
        FUZZ_CHECK(at(j) >= 0x40 && at(j) <= 0x7E, "unfinished CSI sequence at byte %zu", i);
        i = j + 1;
      } else if (kind == ']' || kind == 'P') {
        // OSC (ended by BEL or ST) and DCS (ended by ST): text inside is no text.
        std::size_t j = i + 2;
        while (j < out.size() && !(at(j) == 0x1B && at(j + 1) == '\\') && !(kind == ']' && at(j) == 7)) ++j;
        FUZZ_CHECK(j < out.size(), "unfinished string sequence at byte %zu", i);
        i = j + (at(j) == 7 ? 1 : 2);
      } else {
        FUZZ_CHECK(false, "ESC followed by %d at byte %zu", kind, i);
      }
    } else if (b == '\a') {
      ++bells;
      ++i;
    } else if ((b < 0x20 || b == 0x7F) && b != '\r' && b != '\n' && b != '\b') {
      FUZZ_CHECK(false, "control byte %d in the text at byte %zu", b, i);
    } else if (b < 0x80) {
      ++i;  // text, or a cursor move by CR, LF or BS
    } else {
      FUZZ_CHECK(utf8, "byte %02X in the text in the C locale at byte %zu", b, i);
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      FUZZ_CHECK(length > 0 && b <= 0xF4 && i + length <= out.size(), "invalid UTF-8 lead %02X at byte %zu",
                 b, i);
      char32_t cp = b & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        FUZZ_CHECK((at(i + k) & 0xC0) == 0x80, "invalid UTF-8 at byte %zu", i + k);
        cp = (cp << 6) | (at(i + k) & 0x3F);
      }
      const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      FUZZ_CHECK(cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF),
                 "bad UTF-8 U+%X at byte %zu", unsigned(cp), i);
      FUZZ_CHECK(cp >= 0xA0, "C1 control U+%X at byte %zu", unsigned(cp), i);
      i += length;
    }
  }
  return bells;
}

void CheckEmergencyBytes(const Renderer& renderer, bool utf8) {
  const std::string_view bytes = renderer.emergencyRestoreBytes();
  // CAN first, to abandon a sequence cut off half-way; then sequences only.
  FUZZ_CHECK(!bytes.empty() && bytes[0] == '\x18', "emergency bytes do not start with CAN");
  FUZZ_CHECK(CheckOutput(bytes.substr(1), utf8) == 0, "a bell in the emergency bytes");
}

void CheckCursor(const char* when) {
  const Screen& s = CurrentRunState().screen;
  FUZZ_CHECK(s.row() >= 1 && s.row() <= Screen::ROWS && s.col() >= 1 && s.col() <= Screen::COLS + 1,
             "cursor at (%d,%d) %s", s.row(), s.col(), when);
}

// What a terminal shows: libvterm, fed every byte the renderer wrote.
class Terminal {
 public:
  Terminal(TerminalSize size, bool utf8) : size_(size), reader_(utf8) {
    vt_ = vterm_new(size.rows, size.cols);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Terminal::OnTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void resize(TerminalSize size) {
    size_ = size;
    vterm_set_size(vt_, size.rows, size.cols);
  }
  void feed(std::string_view bytes) {
    reader_.feed(vt_, bytes);
    vterm_screen_flush_damage(screen_);
    FUZZ_CHECK(reader_.error().empty(), "%s", reader_.error().c_str());
  }
  int nonAsciiRepeats() const { return reader_.nonAsciiRepeats(); }
  int repeats() const { return reader_.repeats(); }
  char32_t glyph(int row, int col) const {
    VTermPos pos{};
    pos.row = row - 1;
    pos.col = col - 1;
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, pos, &c);
    return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool cursorVisible() const { return cursorVisible_; }

 private:
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Terminal*>(user)->cursorVisible_ = value->boolean != 0;
    return 1;
  }
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  TerminalSize size_;
  test::RepeatReader reader_;
  bool cursorVisible_ = true;
};

char32_t ExpectedGlyph(std::uint8_t code, bool utf8) {
  const char32_t u = Cp437ToUnicode(code);
  if (utf8 || (u >= 0x20 && u < 0x7F)) return u;
  return static_cast<unsigned char>(Cp437AsciiFallback(code));
}

void CheckShown(const Terminal& term, const Frame& frame, TerminalSize size, bool utf8) {
  if (size.cols < Frame::COLS || size.rows < Frame::ROWS - 1) return;  // the notice instead
  const int offset = size.rows == Frame::ROWS - 1 ? 1 : 0;
  for (int row = 1; row <= size.rows; ++row)
    for (int col = Frame::COLS + 1; col <= size.cols; ++col)
      FUZZ_CHECK(term.glyph(row, col) == U' ', "cell (%d,%d) right of the screen shows U+%X", row, col,
                 unsigned(term.glyph(row, col)));
  for (int row = Frame::ROWS + 1; row <= size.rows; ++row)
    for (int col = 1; col <= Frame::COLS; ++col)
      FUZZ_CHECK(term.glyph(row, col) == U' ', "cell (%d,%d) below the screen shows U+%X", row, col,
                 unsigned(term.glyph(row, col)));
  for (int row = 1 + offset; row <= Frame::ROWS; ++row) {
    for (int col = 1; col <= Frame::COLS; ++col) {
      const std::uint8_t code = frame.at(row, col).ch;
      const char32_t shown = term.glyph(row - offset, col);
      FUZZ_CHECK(shown == ExpectedGlyph(code, utf8), "cell (%d,%d) code %d shows U+%X", row, col, code,
                 unsigned(shown));
    }
  }
  if (!frame.cursorVisible) return;
  FUZZ_CHECK(term.cursorVisible(), "the cursor is hidden");
  const VTermPos at = term.cursor();
  const int row = std::max(frame.cursorRow - offset, 1);
  const int col = std::min(frame.cursorCol, Frame::COLS);
  FUZZ_CHECK(at.row + 1 == row && at.col + 1 == col, "cursor at (%d,%d) shows at (%d,%d)", frame.cursorRow,
             frame.cursorCol, at.row + 1, at.col + 1);
}

// A DECSCUSR (CSI Ps SP q) among the bytes.
bool HasShape(std::string_view out) {
  for (std::size_t at = out.find(" q"); at != std::string_view::npos; at = out.find(" q", at + 1)) {
    std::size_t start = at;
    while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
    if (start >= 2 && out[start - 2] == '\x1b' && out[start - 1] == '[') return true;
  }
  return false;
}

class Run {
 public:
  Run(const DisplayOptions& options, bool utf8, TerminalSize size)
      : options_(options), utf8_(utf8), renderer_(options), size_(size), term_(size, utf8) {}

  // Brings the terminal up to date and checks what it was sent.
  void show(bool last) {
    const Frame& frame = CurrentRunState().screen.frame();
    const std::string out = last ? renderer_.finish(frame, size_) : renderer_.render(frame, size_);
    const int bells = CheckOutput(out, utf8_);
    const std::uint32_t rung = frame.bells - bells_;
    FUZZ_CHECK(bells == int(std::min<std::uint32_t>(rung, 3)), "%d BEL bytes for %u bells", bells, rung);
    bells_ = frame.bells;
    CheckEmergencyBytes(renderer_, utf8_);
    term_.feed(out);
    if (options_.repeat == RepeatMode::None) FUZZ_CHECK(term_.repeats() == 0, "REP with repeat off");
    if (!options_.syncOutput)
      FUZZ_CHECK(out.find("\x1b[?2026") == std::string::npos, "synchronized output where there is none");
    if (!options_.cursorShapes) FUZZ_CHECK(!HasShape(out), "a cursor shape where there are none");
    if (options_.repeat == RepeatMode::Ascii)
      FUZZ_CHECK(term_.nonAsciiRepeats() == 0, "REP of a glyph outside ASCII");
    Frame shown = frame;
    if (last) shown.cursorVisible = true;
    CheckShown(term_, shown, size_, utf8_);
  }

  void resize(TerminalSize size) {
    if (size == size_) {
      renderer_.invalidate();  // as after a failed write
      return;
    }
    size_ = size;
    term_.resize(size);
  }

 private:
  DisplayOptions options_;
  bool utf8_;
  Renderer renderer_;
  TerminalSize size_;
  Terminal term_;
  std::uint32_t bells_ = 0;
};

// One step of the program's screen work.
void Step(ByteReader& in, Run& run) {
  Screen& s = CurrentRunState().screen;
  const std::uint8_t op = in.byte();
  switch (op % 8) {
    case 0:
    case 1:
    case 2: s.printText(in.bytes(in.byte() % 100), (op & 8) != 0); break;
    case 3: {
      const int fg = in.byte() % 32;
      if (op & 8) {
        s.setColor(fg, in.byte() % 16);
      } else {
        s.setColor(fg);
      }
      break;
    }
    case 4: {
      const int row = in.byte() % Screen::ROWS + 1;
      s.locate(row, in.byte() % Screen::COLS + 1);
      break;
    }
    case 5:
      // The line editor's cursor: shown, in one of its shapes.
      s.setCursorVisible((op & 8) != 0);
      s.setCursorShape(static_cast<CursorShape>((op >> 4) % 3));
      break;
    case 6: s.clear(); break;
    default: run.resize(SIZES[(op >> 4) % SIZES.size()]); break;
  }
}

}  // namespace
}  // namespace rs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rs;
  using namespace rs::fuzz;
  ByteReader in(data, size);
  const std::uint8_t mode = in.byte();
  DisplayOptions options;
  // UTF-8, or the character set of the C locale: glyphs outside ASCII go
  // out as their ASCII stand-ins.
  const bool utf8 = (mode & 1) == 0;
  options.glyphs = utf8 ? Utf8Glyphs() : AsciiGlyphs();
  const bool alternative = (mode & 0x80) != 0;
  options.colours = (mode & 2) != 0 ? (alternative ? ColourMode::Indexed256 : ColourMode::Direct)
                                    : (alternative ? ColourMode::Ansi8 : ColourMode::Ansi16);
  options.bce = (mode & 4) != 0;
  options.repeat = static_cast<RepeatMode>((mode >> 5) % 3);
  // The Linux console and GNU screen: no shapes, no synchronized output.
  options.cursorShapes = options.syncOutput = (mode >> 5) < 6;
  RunState runtime;
  const CurrentRunStateScope current(runtime);
  Run run(options, utf8, SIZES[(mode >> 3) % 4]);
  run.show(false);
  while (!in.empty()) {
    Step(in, run);
    CheckCursor("after a step");
    run.show(false);
  }
  run.show(true);
  return 0;
}
