// The colour forms in each colour mode.
#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/renderer_checks.h"

namespace rs {
namespace {

using namespace test;

// Colours change by what differs, or from a reset where that is shorter:
// bold off and both colours new is "CSI ; 35 ; 47 m", not "CSI 22 ; 35 ; 47 m".
TEST(Renderer, ColoursFromAResetWhereThatIsShorter) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8, .bce = true});
  VtermProbe vt(25, 80);
  Frame frame = Filled(' ', 0x07);
  frame.at(5, 10) = Cell{'A', 0x1F};  // white (bold grey) on blue
  frame.at(5, 11) = Cell{'B', 0x75};  // magenta on grey: bold off, both colours new
  frame.at(5, 12) = Cell{'C', 0x7F};  // white on grey: bold grey, background kept
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("A\x1b[;35;47mB\x1b[1;37mC"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi8));
}

// Colours change by the difference from the last ones sent.
TEST(Renderer, ColourChangesSendOnlyTheDifference) {
  struct Case {
    std::uint8_t from, to;
    ColourMode mode;
    std::string sgr;
  };
  const Case cases[] = {
      {0x75, 0x7F, ColourMode::Ansi16, "97"},
      {0x1F, 0x1E, ColourMode::Ansi16, "93"},
      {0x1E, 0x30, ColourMode::Ansi16, "30;46"},
      {0x07, 0x87, ColourMode::Ansi16, "5"},
      {0x87, 0x07, ColourMode::Ansi16, "25"},
      {0x75, 0x7F, ColourMode::Direct, "38;2;255;255;255"},
      {0x07, 0x61, ColourMode::Direct, "38;2;0;0;170;48;2;170;85;0"},
      {0x75, 0x7F, ColourMode::Indexed256, "38;5;231"},
      {0x07, 0x70, ColourMode::Indexed256, "38;5;16;48;5;248"},
      {0x07, 0x0F, ColourMode::Ansi8, "1"},
      {0x0F, 0x07, ColourMode::Ansi8, "22"},
      {0x1E, 0x14, ColourMode::Ansi8, "22;31"},
      {0x07, 0x8C, ColourMode::Ansi8, "5;1;31"},
      {0x1F, 0x1E, ColourMode::Ansi8, "33"},
  };
  for (const Case& c : cases) {
    Renderer renderer(DisplayOptions{.colours = c.mode});
    Frame frame = Filled('x', c.from);
    renderer.render(frame, {25, 80});
    frame.at(3, 3) = Cell{'Q', c.to};
    const auto sgr = Sequences(renderer.render(frame, {25, 80}), 'm');
    ASSERT_EQ(sgr.size(), 1u) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(sgr[0], c.sgr + "m") << ColourName(c.mode) << " " << int(c.from) << "->" << int(c.to);
  }
}

// On a 256-colour terminal each PC colour is the entry of the standard
// palette nearest to it, never one of the first 16, which every terminal
// sets to colours of its own.
TEST(Renderer, IndexedColoursAreTheNearestPaletteEntries) {
  const std::array<int, 16> nearest = NearestXtermEntries();
  EXPECT_EQ(nearest[7], 248);  // AAAAAA: A8A8A8 on the grey ramp, not AFAFAF
  EXPECT_EQ(nearest[15], 231);
  for (int ibm = 0; ibm < 16; ++ibm) {
    Renderer renderer(DisplayOptions{.colours = ColourMode::Indexed256});
    const auto attr = static_cast<std::uint8_t>(ibm | (ibm & 7) << 4);
    const auto sgr = Sequences(renderer.render(Filled('x', attr), {25, 80}), 'm');
    ASSERT_EQ(sgr.size(), 1u);
    EXPECT_EQ(sgr[0], ";38;5;" + std::to_string(nearest[static_cast<std::size_t>(ibm)]) + ";48;5;" +
                          std::to_string(nearest[static_cast<std::size_t>(ibm & 7)]) + "m")
        << "colour " << ibm;
  }
}

// With eight colours only SGR 30-37 and 40-47 go out; a light foreground is
// its dark colour in bold.
TEST(Renderer, EightColoursShowLightColoursInBold) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi8});
  VtermProbe vt(25, 80);
  Frame frame;
  for (std::size_t i = 0; i < frame.cells.size(); ++i)
    frame.cells[i] = Cell{'x', static_cast<std::uint8_t>(i * 7 % 256)};
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Ansi8));
  for (const auto& sgr : Sequences(bytes, 'm')) {
    std::size_t from = 0;
    while (from < sgr.size()) {
      const std::size_t to = std::min(sgr.find_first_of(";m", from), sgr.size());
      const int p = to > from ? std::stoi(sgr.substr(from, to - from)) : 0;
      EXPECT_TRUE(p == 0 || p == 1 || p == 22 || p == 5 || p == 25 || (p >= 30 && p <= 37) ||
                  (p >= 40 && p <= 47))
          << sgr;
      from = to + 1;
    }
  }
}

// Once the terminal is found to have the 256-colour palette, the colours
// go out as its entries from the next update on.
TEST(Renderer, TheColourModeCanBeRaisedBeforeTheFirstFrame) {
  Renderer renderer(DisplayOptions{.colours = ColourMode::Ansi16});
  renderer.setColourMode(ColourMode::Indexed256);
  VtermProbe vt(25, 80);
  const Frame frame = Filled(0xB2, 0x7F);
  const std::string bytes = renderer.render(frame, {25, 80});
  vt.feed(bytes);
  EXPECT_NE(bytes.find("38;5;231"), std::string::npos);
  EXPECT_TRUE(Shows(vt, frame, ColourMode::Indexed256));
}

}  // namespace
}  // namespace rs
