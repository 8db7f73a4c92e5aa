// The colour forms: the VGA palette, its nearest entries in the 256-colour
// palette, and the SGR that sets a pen in each colour mode.
#include <array>
#include <string>

#include "terminal/renderer.h"
#include "terminal/renderer_sequences.h"

namespace rs {
namespace {

using namespace renderer_sequences;

// The PC palette counts blue, green, red; ANSI counts red, green, blue.
constexpr std::array<int, 8> IBM_TO_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 16> VGA_COLOURS = {{
    {0x00, 0x00, 0x00},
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
    {0xFF, 0xFF, 0xFF},
}};

// An entry 16-255 of the standard 256-colour palette: the 6x6x6 cube on the
// levels 0, 95, 135, 175, 215, 255, then the grey ramp 8, 18, ... 238.
constexpr Rgb XtermPaletteColour(int index) {
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  const int i = index - 16;
  constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
  return {LEVELS[i / 36], LEVELS[i / 6 % 6], LEVELS[i % 6]};
}

// The palette entry nearest to each VGA colour, by squared distance in RGB
// (ties to the lower index). Entries 0-15 are left out: each terminal sets
// those to colours of its own, which is why this tier exists.
constexpr std::array<int, 16> NearestPaletteEntries() {
  std::array<int, 16> nearest{};
  for (std::size_t c = 0; c < VGA_COLOURS.size(); ++c) {
    int best = -1;
    long bestDistance = 0;
    for (int index = 16; index < 256; ++index) {
      const Rgb p = XtermPaletteColour(index);
      const long dr = p.r - VGA_COLOURS[c].r, dg = p.g - VGA_COLOURS[c].g, db = p.b - VGA_COLOURS[c].b;
      const long distance = dr * dr + dg * dg + db * db;
      if (best < 0 || distance < bestDistance) {
        best = index;
        bestDistance = distance;
      }
    }
    nearest[c] = best;
  }
  return nearest;
}
constexpr std::array<int, 16> PALETTE_ENTRY = NearestPaletteEntries();
static_assert(PALETTE_ENTRY[7] == 248, "light grey is A8A8A8 on the grey ramp");

}  // namespace

int PaletteEntry(int ibm) { return PALETTE_ENTRY[static_cast<std::size_t>(ibm & 15)]; }

void Renderer::setPen(std::string& out, std::uint8_t attr) {
  if (penKnown_ && pen_ == attr) return;
  // From what is set, only what changes; or everything from a reset (an
  // empty first parameter is SGR 0, which also drops whatever the shell left
  // set), which is shorter where bold or blink go off as both colours change.
  if (!penKnown_) {
    out += penSequence(attr, true);
  } else {
    std::string change = penSequence(attr, false);
    std::string reset = penSequence(attr, true);
    out += reset.size() < change.size() ? reset : change;
  }
  penKnown_ = true;
  pen_ = attr;
}

std::string Renderer::penSequence(std::uint8_t attr, bool fromReset) const {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  const bool blink = (attr & 0x80) != 0;
  const bool eight = options_.colours == ColourMode::Ansi8;
  // With eight colours a light foreground is the dark one in bold, which
  // the Linux console and most terminals show in the light colour.
  const bool bright = (fg & 8) != 0;
  const bool fgChange = fromReset || (eight ? (fg & 7) != (pen_ & 7) : fg != (pen_ & 15));
  const bool bgChange = fromReset || bg != ((pen_ >> 4) & 7);
  const bool blinkChange = fromReset ? blink : blink != ((pen_ & 0x80) != 0);
  const bool boldChange = eight && (fromReset ? bright : bright != ((pen_ & 8) != 0));
  std::string out = "\x1b[";
  bool any = fromReset;
  auto separate = [&] {
    if (any) out += ';';
    any = true;
  };
  if (blinkChange) {
    separate();
    out += blink ? "5" : "25";
  }
  if (boldChange) {
    separate();
    out += bright ? "1" : "22";
  }
  auto colour = [&](int ibm, bool foreground) {
    separate();
    const Rgb& rgb = VGA_COLOURS[static_cast<std::size_t>(ibm)];
    switch (options_.colours) {
      case ColourMode::Direct:
        out += foreground ? "38;2;" : "48;2;";
        AppendNumber(out, rgb.r);
        out += ';';
        AppendNumber(out, rgb.g);
        out += ';';
        AppendNumber(out, rgb.b);
        break;
      case ColourMode::Indexed256:
        out += foreground ? "38;5;" : "48;5;";
        AppendNumber(out, PALETTE_ENTRY[static_cast<std::size_t>(ibm)]);
        break;
      case ColourMode::Ansi16:
        AppendNumber(
            out, (foreground ? (ibm < 8 ? 30 : 90) : 40) + IBM_TO_ANSI[static_cast<std::size_t>(ibm & 7)]);
        break;
      case ColourMode::Ansi8:
        AppendNumber(out, (foreground ? 30 : 40) + IBM_TO_ANSI[static_cast<std::size_t>(ibm & 7)]);
        break;
    }
  };
  if (fgChange) colour(fg, true);
  if (bgChange) colour(bg, false);
  out += 'm';
  return out;
}

}  // namespace rs
