/*
 * Feeds program output to libvterm and translates the resulting screen into 1-based cells with IBM
 * colour numbers. Bytes enter through feed() and the repeat reader; libvterm keeps the cells and
 * the cursor position, while callbacks copy cursor visibility, cursor shape and bells into the
 * object. text(), showsAt() and dump() all read through cell(), so bounds, blanks and reverse
 * video are handled in one place. Colours may arrive as a default, an index or RGB, and are
 * brought to one numbering before tests compare them.
 */
#include "e2e/support/virtual_terminal.h"

#include <vterm.h>

#include <array>
#include <cstdio>

#include "support/repeat_reader.h"

namespace rs::e2e {
namespace {

struct Rgb {
  int r, g, b;
};

// The IBM text colours as a VGA shows them, for terminals sent 24-bit colour.
constexpr std::array<Rgb, 16> VGA_COLOURS = {{{0x00, 0x00, 0x00},
                                              {0x00, 0x00, 0xAA},
                                              {0x00, 0xAA, 0x00},
                                              {0x00, 0xAA, 0xAA},
                                              {0xAA, 0x00, 0x00},
                                              {0xAA, 0x00, 0xAA},
                                              {0xAA, 0x55, 0x00},
                                              {0xAA, 0xAA, 0xAA},
                                              {0x55, 0x55, 0x55},
                                              {0x55, 0x55, 0xFF},
                                              {0x55, 0xFF, 0x55},
                                              {0x55, 0xFF, 0xFF},
                                              {0xFF, 0x55, 0x55},
                                              {0xFF, 0x55, 0xFF},
                                              {0xFF, 0xFF, 0x55},
                                              {0xFF, 0xFF, 0xFF}}};

}  // namespace

// Bits 0 and 2 trade places and bit 3, the bright bit, passes through. ANSI 1 (red) becomes 4, and
// ANSI 9 becomes 4 | 8 = 12.
int IbmFromAnsi(int index) {
  constexpr std::array<int, 8> ANSI_TO_IBM = {0, 4, 2, 6, 1, 5, 3, 7};
  return ANSI_TO_IBM[static_cast<std::size_t>(index & 7)] | (index & 8);
}

// Only exact values match: 0xAA, 0x55, 0x00 is 6, but a component off by one gives OTHER_COLOR.
int IbmFromVgaRgb(int r, int g, int b) {
  for (int i = 0; i < 16; ++i) {
    const Rgb& v = VGA_COLOURS[static_cast<std::size_t>(i)];
    if (r == v.r && g == v.g && b == v.b) return i;
  }
  return OTHER_COLOR;
}

// Works backwards: for each IBM colour it finds the nearest palette entry and checks whether that
// is index. IBM 1 is (0, 0, 170); entry 19 is (0, 0, 175) at distance 25, the smallest, so 19
// gives 1. An entry merely close to a VGA colour, but not its nearest, gives OTHER_COLOR. Indexes
// below 16 belong to IbmFromAnsi.
int IbmFromPaletteIndex(int index) {
  if (index < 16 || index > 255) return OTHER_COLOR;
  auto paletteRgb = [](int i) {
    // Entries 232-255 are a grey ramp from 8 to 238 in steps of 10. IBM 7 (170, 170, 170) lands
    // here, on entry 248 with value 168, rather than on the cube's 175.
    if (i >= 232) return Rgb{8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
    // The six cube levels are 0, 95, 135, 175, 215 and 255. Entry 130 is 114 past 16, so its steps
    // are 3, 1, 0 and its colour (175, 95, 0), the nearest to IBM 6.
    auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
    return Rgb{level((i - 16) / 36), level((i - 16) / 6 % 6), level((i - 16) % 6)};
  };
  for (int ibm = 0; ibm < 16; ++ibm) {
    const Rgb& v = VGA_COLOURS[static_cast<std::size_t>(ibm)];
    int best = 16;
    int bestDistance = -1;
    for (int i = 16; i < 256; ++i) {
      const Rgb p = paletteRgb(i);
      const int d = (p.r - v.r) * (p.r - v.r) + (p.g - v.g) * (p.g - v.g) + (p.b - v.b) * (p.b - v.b);
      // Strictly less, so the lowest entry wins a tie.
      if (bestDistance < 0 || d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    }
    if (best == index) return ibm;
  }
  return OTHER_COLOR;
}

struct VirtualTerminalCallbacks {
  // user is the VirtualTerminal registered in the constructor. Other properties are accepted and
  // ignored.
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VirtualTerminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = val->number;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<VirtualTerminal*>(user)->bells_;
    return 1;
  }
  static void dropOutput(const char*, std::size_t, void*) {}

  // The order matters. A default colour also carries a value, so its flag is tested before that
  // value is looked at. For RGB, an exact VGA match wins over libvterm's own palette.
  static int color(const VTermScreen* screen, const VTermColor& c) {
    if ((c.type & VTERM_COLOR_DEFAULT_MASK) != 0) return DEFAULT_COLOR;
    if (VTERM_COLOR_IS_INDEXED(&c))
      return c.indexed.idx < 16 ? IbmFromAnsi(c.indexed.idx) : IbmFromPaletteIndex(c.indexed.idx);
    if (const int vga = IbmFromVgaRgb(c.rgb.red, c.rgb.green, c.rgb.blue); vga != OTHER_COLOR) return vga;
    // A colour given by index and converted on the way keeps libvterm's own
    // palette values, which are not the VGA ones.
    for (int i = 0; i < 16; ++i) {
      // Built anew on each turn because the conversion to RGB overwrites it in place.
      VTermColor p;
      vterm_color_indexed(&p, static_cast<std::uint8_t>(i));
      vterm_screen_convert_color_to_rgb(screen, &p);
      if (c.rgb.red == p.rgb.red && c.rgb.green == p.rgb.green && c.rgb.blue == p.rgb.blue)
        return IbmFromAnsi(i);
    }
    return OTHER_COLOR;
  }
};

namespace {

// Set by name: libvterm adds members to its callback structs (0.3 has
// sb_clear), and every member left out stays null.
VTermScreenCallbacks ScreenCallbacks() {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = &VirtualTerminalCallbacks::settermprop;
  callbacks.bell = &VirtualTerminalCallbacks::bell;
  return callbacks;
}

// libvterm keeps a pointer to this struct rather than a copy, so it has to outlive every terminal.
const VTermScreenCallbacks SCREEN_CALLBACKS = ScreenCallbacks();

}  // namespace

VirtualTerminal::VirtualTerminal(int rows, int cols)
    : rows_(rows), cols_(cols), reader_(std::make_unique<test::RepeatReader>(true)) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VirtualTerminalCallbacks::dropOutput, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &SCREEN_CALLBACKS, this);
  // Like a real terminal: a program that switches to the alternate screen
  // and back at its end leaves the screen it found, not its own last one.
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm wants a reset before its first input. It comes last, when the callbacks and the
  // alternate screen are already in place.
  vterm_screen_reset(screen_, 1);
}

// Frees the screen too: screen_ belongs to vt_ and must not be freed separately.
VirtualTerminal::~VirtualTerminal() { vterm_free(vt_); }

void VirtualTerminal::feed(std::string_view bytes) {
  // Input goes through the reader and not straight to libvterm; otherwise repeats() and
  // repeatError() would miss it.
  if (!bytes.empty()) reader_->feed(vt_, bytes);
}

void VirtualTerminal::eraseAs(test::EraseKeeps keeps) { reader_->eraseAs(keeps); }

std::string VirtualTerminal::repeatError() const { return reader_->error(); }
int VirtualTerminal::repeats() const { return reader_->repeats(); }

void VirtualTerminal::resize(int rows, int cols) {
  // cell() checks its bounds against these, so they have to change together with libvterm's size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

ScreenCell VirtualTerminal::cell(int row, int col) const {
  ScreenCell out;
  // A position off the screen reads as a blank in default colours, not as an error.
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermPos pos{};
  pos.row = row - 1;
  pos.col = col - 1;
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, pos, &c);
  // Erased cells hold no character at all.
  out.glyph = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.fg = VirtualTerminalCallbacks::color(screen_, c.fg);
  out.bg = VirtualTerminalCallbacks::color(screen_, c.bg);
  // Swapped after translation, so 7 on 1 in reverse reads as fg 1, bg 7. When both are
  // DEFAULT_COLOR the swap leaves no trace in the result.
  if (c.attrs.reverse) std::swap(out.fg, out.bg);
  out.blink = c.attrs.blink != 0;
  out.bold = c.attrs.bold != 0;
  return out;
}

std::string VirtualTerminal::text(int row, int col, int count) const {
  std::string out;
  // The last column is inclusive: col 5 with count 3 reads columns 5 to 7, and count 0 gives an
  // empty string. Columns past the edge come out as spaces.
  const int last = count < 0 ? cols_ : col + count - 1;
  for (int c = col; c <= last; ++c) out += Utf8(glyph(row, c));
  return out;
}

bool VirtualTerminal::showsAt(int row, int col, std::string_view utf8) const {
  const std::u32string want = DecodeUtf8(utf8);
  // On 80 columns, three glyphs fit at column 78 (77 + 3 = 80) but not at 79. Without this test,
  // wanted spaces would match the blanks that cell() returns past the edge.
  if (col < 1 || col - 1 + static_cast<int>(want.size()) > cols_) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (glyph(row, col + static_cast<int>(i)) != want[i]) return false;
  }
  return true;
}

int VirtualTerminal::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VirtualTerminal::cursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string VirtualTerminal::dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += (r < 10 ? " " : "") + std::to_string(r) + " ";
    out += '|';
    out += text(r);
    out += "|\n";
  }
  out += "cursor " + std::to_string(cursorRow()) + " " + std::to_string(cursorCol()) +
         (cursorVisible_ ? " shown\n" : " hidden\n");
  return out;
}

char ColorDigit(int color) {
  if (color >= 0 && color < 16) return "0123456789abcdef"[color];
  return color == DEFAULT_COLOR ? '.' : '?';
}

// Takes upper case as well, although ColorDigit writes lower case: 'c' and 'C' are both 12. The
// '?' falls through to OTHER_COLOR.
int ColorFromDigit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return digit == '.' ? DEFAULT_COLOR : OTHER_COLOR;
}

// The lead byte takes the top bits and each following byte six more: U+2588 becomes E2 96 88.
// Surrogates and values above U+10FFFF are not rejected.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides the length. The mask 0x3F >> extra strips its marker bits: for
    // E2, extra is 2, the mask is 0x0F and 2 remains. A stray continuation byte has extra 0 and
    // stands for itself.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    ++i;
    // Stops at the end of the input, so a cut-off sequence still yields one character from the
    // bits so far: E2 96 gives 0x96.
    for (; extra > 0 && i < utf8.size(); --extra, ++i)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    out += c;
  }
  return out;
}

}  // namespace rs::e2e
