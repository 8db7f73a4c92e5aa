/*
 * Turns a screen into a text picture, keeps it in a file and tells where a later screen departs
 * from it. MatchesGolden() captures the live screen as a ScreenImage, parses the stored text into
 * another and has the two compared; in update mode it writes the capture to the file instead. The
 * text is a header with comments, size, cursor and ignored ranges, then the blocks text, fg and bg
 * in that order, one line per screen row. Rows and columns count from 1 in the header and in
 * messages, but from 0 in the image's vectors.
 */
#include "e2e/support/golden.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

std::string RowText(const std::u32string& row) {
  std::string out;
  for (char32_t c : row) out += Utf8(c);
  return out;
}

// The part of line between its first and last bar.
bool Unbar(std::string_view line, std::string_view& inner) {
  // Only the outermost bars go, so a row may hold bars itself: "|a|b|" gives "a|b". A lone "|" is
  // refused, since one character cannot be both ends.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return false;
  inner = line.substr(1, line.size() - 2);
  return true;
}

// Printable ASCII is shown in quotes alone; any other glyph gets its code point too, as in U+00C9
// 'É', so that lookalikes can be told apart.
std::string Describe(char32_t glyph, char fg, char bg) {
  char buffer[64];
  if (glyph >= 0x20 && glyph < 0x7f) {
    std::snprintf(buffer, sizeof buffer, "'%c'", static_cast<char>(glyph));
  } else {
    std::snprintf(buffer, sizeof buffer, "U+%04X '%s'", static_cast<unsigned>(glyph), Utf8(glyph).c_str());
  }
  return std::string(buffer) + " " + fg + " on " + bg;
}

// Pads to two places, which keeps the rows of the report aligned up to row 99.
std::string RowNumber(int row) { return (row < 10 ? " " : "") + std::to_string(row); }

// Exactly "1" asks for an update; unset, empty, "0" or "true" do not.
bool UpdateRequested() {
  const char* v = std::getenv("RINGSMITH_UPDATE_GOLDEN");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

// Both ends of a range belong to it: "ignore 3 5-8" covers columns 5, 6, 7 and 8 of row 3.
bool ScreenImage::isIgnored(int row, int col) const {
  for (const Ignored& i : ignored) {
    if (i.row == row && col >= i.firstCol && col <= i.lastCol) return true;
  }
  return false;
}

ScreenImage CaptureScreen(const VirtualTerminal& screen) {
  ScreenImage image;
  image.rows = screen.rows();
  image.cols = screen.cols();
  for (int r = 1; r <= image.rows; ++r) {
    std::u32string glyphs;
    std::string fg, bg;
    for (int c = 1; c <= image.cols; ++c) {
      const ScreenCell cell = screen.cell(r, c);
      // Each cell adds one entry to all three strings, so the same index finds its glyph and both
      // its colours.
      glyphs += cell.glyph;
      fg += ColorDigit(cell.fg);
      bg += ColorDigit(cell.bg);
    }
    image.glyphs.push_back(std::move(glyphs));
    image.fg.push_back(std::move(fg));
    image.bg.push_back(std::move(bg));
  }
  image.hasCursor = true;
  image.cursorRow = screen.cursorRow();
  image.cursorCol = screen.cursorCol();
  image.cursorVisible = screen.cursorVisible();
  return image;
}

std::string FormatGolden(const ScreenImage& image) {
  std::string out;
  // No blank is put after the "#", because the parser keeps everything behind it: "# note" is
  // stored as " note" and comes out unchanged.
  for (const std::string& c : image.comments) out += "#" + c + "\n";
  out += "size " + std::to_string(image.rows) + "x" + std::to_string(image.cols) + "\n";
  // A hidden cursor's place is left out, so the file does not change when only that place does.
  if (image.hasCursor && !image.cursorVisible) {
    out += "cursor hidden\n";
  } else if (image.hasCursor) {
    out += "cursor " + std::to_string(image.cursorRow) + " " + std::to_string(image.cursorCol) + " shown\n";
  }
  for (const auto& i : image.ignored) {
    out += "ignore " + std::to_string(i.row) + " " + std::to_string(i.firstCol) + "-" +
           std::to_string(i.lastCol) + "\n";
  }
  out += "text\n";
  for (const auto& row : image.glyphs) out += "|" + RowText(row) + "|\n";
  out += "fg\n";
  for (const auto& row : image.fg) out += "|" + row + "|\n";
  out += "bg\n";
  for (const auto& row : image.bg) out += "|" + row + "|\n";
  return out;
}

namespace {

// The newline at the end of the text makes no extra line, but blank lines in between are kept,
// which keeps line numbers right: "a\n\nb\n" gives "a", "" and "b". The views point into text,
// which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// The lines before "text"; i is left on that line.
bool ParseHeader(const std::vector<std::string_view>& lines, std::size_t& i, ScreenImage& image,
                 std::string& error) {
  for (; i < lines.size(); ++i) {
    // sscanf needs a terminated string, which a view into the file's text is not.
    const std::string line(lines[i]);
    if (line.starts_with("#")) {
      image.comments.push_back(line.substr(1));
    } else if (std::sscanf(line.c_str(), "size %dx%d", &image.rows, &image.cols) == 2) {
    } else if (line == "cursor hidden") {
      // This case has to come before the general "cursor " one, which would reject the line for
      // want of a position.
      image.hasCursor = true;
      image.cursorVisible = false;
    } else if (line.starts_with("cursor ")) {
      char shown[16] = {};
      // The width of 15 leaves room for the terminator in the 16 bytes of shown.
      if (std::sscanf(line.c_str(), "cursor %d %d %15s", &image.cursorRow, &image.cursorCol, shown) != 3) {
        error = "line " + std::to_string(i + 1) + ": bad cursor line";
        return false;
      }
      image.hasCursor = true;
      // Any word other than "shown" counts as hidden.
      image.cursorVisible = std::strcmp(shown, "shown") == 0;
    } else if (line.starts_with("ignore ")) {
      ScreenImage::Ignored ig{};
      if (std::sscanf(line.c_str(), "ignore %d %d-%d", &ig.row, &ig.firstCol, &ig.lastCol) != 3) {
        error = "line " + std::to_string(i + 1) + ": bad ignore line";
        return false;
      }
      image.ignored.push_back(ig);
    } else if (line == "text") {
      return true;
    } else if (!line.empty()) {
      // Blank lines in the header are passed over; anything else unknown is an error, so a
      // misspelt "ignore" cannot go unnoticed.
      error = "line " + std::to_string(i + 1) + ": unknown line";
      return false;
    }
  }
  // Running out of lines is no error here: the search for the "text" block reports it.
  return true;
}

}  // namespace

// On failure error names the line, counted from 1, and the result is empty; no half-read image
// gets out.
std::optional<ScreenImage> ParseGolden(std::string_view text, std::string& error) {
  ScreenImage image;
  const std::vector<std::string_view> lines = Lines(text);
  std::size_t i = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(i + 1) + ": " + why;
    return std::nullopt;
  };
  if (!ParseHeader(lines, i, image, error)) return std::nullopt;
  // The size drives the loops below: with 0 rows every block would pass without a single row being
  // read.
  if (image.rows <= 0 || image.cols <= 0) return fail("no size line before the text");
  // Reads a block's name and then exactly image.rows rows, leaving i on the line after them. With
  // "size 2x3" and "text" at index 4, the rows are at 5 and 6 and "fg" must be at 7; a blank line
  // between blocks is an error.
  auto block = [&](std::string_view name, auto& rows, auto convert) -> bool {
    if (i >= lines.size() || lines[i] != name) {
      error = "line " + std::to_string(i + 1) + ": expected \"" + std::string(name) + "\"";
      return false;
    }
    ++i;
    for (int r = 0; r < image.rows; ++r, ++i) {
      std::string_view inner;
      if (i >= lines.size() || !Unbar(lines[i], inner)) {
        error = "line " + std::to_string(i + 1) + ": expected a row between bars";
        return false;
      }
      auto row = convert(inner);
      // Counted after convert, so in the text block a glyph of several UTF-8 bytes is one cell.
      if (static_cast<int>(row.size()) != image.cols) {
        error = "line " + std::to_string(i + 1) + ": " + std::to_string(row.size()) + " cells, not " +
                std::to_string(image.cols);
        return false;
      }
      rows.push_back(std::move(row));
    }
    return true;
  };
  auto asGlyphs = [](std::string_view s) { return DecodeUtf8(s); };
  auto asDigits = [](std::string_view s) { return std::string(s); };
  // The first block that fails ends the chain, so its message is the one kept. Lines after the bg
  // rows are not looked at.
  if (!block("text", image.glyphs, asGlyphs) || !block("fg", image.fg, asDigits) ||
      !block("bg", image.bg, asDigits))
    return std::nullopt;
  return image;
}

// The two sides are not equal partners: the ignored ranges, and whether the cursor counts at all,
// are taken from expected. An empty result means a match.
std::string CompareScreens(const ScreenImage& expected, const ScreenImage& actual) {
  // The loops below use the expected size to index both images, so differing sizes must end the
  // comparison here.
  if (expected.rows != actual.rows || expected.cols != actual.cols) {
    return "screen size differs: expected " + std::to_string(expected.rows) + "x" +
           std::to_string(expected.cols) + ", actual " + std::to_string(actual.rows) + "x" +
           std::to_string(actual.cols) + "\n";
  }
  std::string cells;
  int differing = 0;
  std::vector<bool> rowDiffers(static_cast<std::size_t>(expected.rows), false);
  for (int r = 1; r <= expected.rows; ++r) {
    const auto ri = static_cast<std::size_t>(r - 1);
    for (int c = 1; c <= expected.cols; ++c) {
      const auto ci = static_cast<std::size_t>(c - 1);
      if (expected.isIgnored(r, c)) continue;
      const char32_t eg = expected.glyphs[ri][ci], ag = actual.glyphs[ri][ci];
      const char ef = expected.fg[ri][ci], af = actual.fg[ri][ci];
      const char eb = expected.bg[ri][ci], ab = actual.bg[ri][ci];
      if (eg == ag && ef == af && eb == ab) continue;
      rowDiffers[ri] = true;
      // Counting goes on past 40 so the total is right, but only the first 40 cells are described.
      if (++differing <= 40) {
        cells += "  row " + std::to_string(r) + " col " + std::to_string(c) + ": expected " +
                 Describe(eg, ef, eb) + ", actual " + Describe(ag, af, ab) + "\n";
      }
    }
  }
  std::string cursor;
  // Where a hidden cursor stands is nobody's business.
  if (expected.hasCursor && (expected.cursorVisible != actual.cursorVisible ||
                             (expected.cursorVisible && (expected.cursorRow != actual.cursorRow ||
                                                         expected.cursorCol != actual.cursorCol)))) {
    auto where = [](const ScreenImage& s) {
      return s.cursorVisible ? std::to_string(s.cursorRow) + " " + std::to_string(s.cursorCol) + " shown"
                             : std::string("hidden");
    };
    cursor = "cursor: expected " + where(expected) + ", actual " + where(actual) + "\n";
  }
  if (differing == 0 && cursor.empty()) return "";

  std::string out = "expected | actual (* marks rows that differ; colours are fg/bg digit rows below)\n";
  for (int r = 1; r <= expected.rows; ++r) {
    const auto ri = static_cast<std::size_t>(r - 1);
    const std::string number = RowNumber(r);
    // The picture shows whole rows, ignored cells included; the star depends only on cells that
    // were compared.
    out += number + " |" + RowText(expected.glyphs[ri]) + "| " + (rowDiffers[ri] ? '*' : ' ') + " |" +
           RowText(actual.glyphs[ri]) + "|\n";
  }
  for (int r = 1; r <= expected.rows; ++r) {
    const auto ri = static_cast<std::size_t>(r - 1);
    // Colour rows are added only for a marked row whose colours differ somewhere, so a row with
    // nothing but changed glyphs gets none.
    if (!rowDiffers[ri] || (expected.fg[ri] == actual.fg[ri] && expected.bg[ri] == actual.bg[ri])) continue;
    const std::string number = RowNumber(r);
    out += number + " fg |" + expected.fg[ri] + "|   |" + actual.fg[ri] + "|\n";
    out += number + " bg |" + expected.bg[ri] + "|   |" + actual.bg[ri] + "|\n";
  }
  out += std::to_string(differing) + " cells differ:\n" + cells;
  if (differing > 40) out += "  ...\n";
  out += cursor;
  return out;
}

::testing::AssertionResult MatchesGolden(const VirtualTerminal& screen, std::string_view name,
                                         const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / (std::string(name) + ".txt");
  ScreenImage actual = CaptureScreen(screen);
  const std::optional<std::string> stored = ReadWholeFile(file);
  std::string error;
  std::optional<ScreenImage> expected;
  // A parse error is kept for later, as update mode must be able to replace a broken file.
  if (stored) expected = ParseGolden(*stored, error);

  // Comes before the checks for a missing or unreadable picture, so that an update can create or
  // repair the file.
  if (UpdateRequested()) {
    if (stored) {
      // What a person wrote into the file stays, even if its screen part
      // was broken.
      ScreenImage header;
      std::size_t i = 0;
      std::string ignored;
      // Reads the header alone, so broken rows further down do no harm. The result is not needed:
      // what was read before a bad line is used all the same.
      ParseHeader(Lines(*stored), i, header, ignored);
      actual.comments = header.comments;
      actual.ignored = header.ignored;
    }
    // The file is emptied here, which is why the stored comments and ranges were taken over first.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << FormatGolden(actual);
    if (!out) return ::testing::AssertionFailure() << "cannot write " << file.string();
    std::cerr << "[ e2e ] golden screen written: " << file.string() << "\n";
    return ::testing::AssertionSuccess();
  }
  if (!stored) {
    return ::testing::AssertionFailure() << "no golden screen " << file.string()
                                         << " (RINGSMITH_UPDATE_GOLDEN=1 writes it from this screen):\n"
                                         << screen.dump();
  }
  // The file exists but could not be parsed; error then holds the line and the reason.
  if (!expected) return ::testing::AssertionFailure() << file.string() << ": " << error;
  const std::string differences = CompareScreens(*expected, actual);
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "screen differs from " << file.string() << "\n" << differences;
}

}  // namespace rs::e2e
