// Golden screens: a whole screen as glyphs and a colour map, checked in
// under tests/e2e/golden/<name>.txt and compared cell by cell.
//
// File format (UTF-8):
//   # comment lines
//   size 25x80
//   cursor 24 1 shown          (optional; or "cursor hidden": where a hidden
//                               cursor stands is not compared)
//   ignore 22 46-54            (optional, repeatable: cells that vary by build)
//   text                       then one line per row: |<cols glyphs>|
//   fg                         then one line per row: |<cols colour digits>|
//   bg                         likewise
// Colour digits are the IBM colour numbers in hex, '.' for the terminal's
// own colour and '?' for any other colour.
//
// With RINGSMITH_UPDATE_GOLDEN=1 in the environment a comparison rewrites
// the file from the screen instead (keeping its comments and ignore lines).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {

struct ScreenImage {
  struct Ignored {
    int row, firstCol, lastCol;
  };

  int rows = 0;
  int cols = 0;
  std::vector<std::u32string> glyphs;  // rows strings of cols glyphs
  std::vector<std::string> fg;         // rows strings of cols colour digits
  std::vector<std::string> bg;
  bool hasCursor = false;
  int cursorRow = 0;
  int cursorCol = 0;
  bool cursorVisible = false;
  std::vector<Ignored> ignored;
  std::vector<std::string> comments;  // without the leading "#"

  bool isIgnored(int row, int col) const;
};

ScreenImage CaptureScreen(const VirtualTerminal& screen);
std::string FormatGolden(const ScreenImage& image);
// Nothing, with error set, when the text is not a well-formed golden file.
std::optional<ScreenImage> ParseGolden(std::string_view text, std::string& error);

// "" when the screens agree (ignored cells aside); otherwise both screens
// side by side, expected | actual, and the cells that differ.
std::string CompareScreens(const ScreenImage& expected, const ScreenImage& actual);

::testing::AssertionResult MatchesGolden(const VirtualTerminal& screen, std::string_view name,
                                         const std::filesystem::path& directory = RINGSMITH_E2E_GOLDEN_DIR);

}  // namespace rs::e2e
