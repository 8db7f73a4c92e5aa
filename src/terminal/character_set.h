// The terminal's character set as the terminal core takes it: the bytes
// each code page 437 glyph goes out as, and how typed text comes in. The
// core never asks the process's locale; the platform builds the set from it
// once at start (platform/locale_charset.h), and tests build one by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rs {

// The bytes of each code page 437 glyph in the character set, or "" where
// it has no printable one-cell character for it (the renderer then draws it
// from the line-drawing set or as an ASCII stand-in).
using GlyphTable = std::array<std::string, 256>;

// Every glyph as UTF-8. Made once, on first use.
const GlyphTable& Utf8Glyphs();
// Printable ASCII only: the C locale's character set.
const GlyphTable& AsciiGlyphs();

enum class TextStatus : std::uint8_t { Ok, Incomplete, Invalid };

// One character read from the start of typed bytes.
struct TextChar {
  TextStatus status = TextStatus::Invalid;
  std::size_t length = 1;  // bytes it took
  char32_t ch = 0;         // its Unicode code point
};

// Reads the character at the start of bytes (which begin with a byte above
// ASCII): Incomplete while more bytes may complete it. A plain function, so
// the key decoder can be copied and handed it as a value.
using TextDecoder = TextChar (*)(std::string_view bytes);

// UTF-8, by its own rules rather than the C library's.
TextChar DecodeUtf8(std::string_view bytes);

// The character set the screen goes out in and typed text comes in by,
// decided once: the two never disagree.
struct CharacterSet {
  GlyphTable glyphs = Utf8Glyphs();
  TextDecoder decodeText = DecodeUtf8;
};

}  // namespace rs
