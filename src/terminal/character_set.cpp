/*
 * Builds two 256-entry glyph tables from code page 437's Unicode mapping, and decodes typed UTF-8
 * back to code points. Each table is filled on its first request and shared by reference
 * afterwards. The decoder keeps no state, so a partial character has to be passed again from its
 * lead byte once more bytes arrive.
 */
#include "terminal/character_set.h"

#include "terminal/cp437.h"

namespace rs {
namespace {

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2502 goes out as E2 94 82.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

const GlyphTable& Utf8Glyphs() {
  static const GlyphTable glyphs = [] {
    GlyphTable table;
    for (int code = 0; code < 256; ++code)
      table[static_cast<std::size_t>(code)] = Utf8(Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    return table;
  }();
  return glyphs;
}

const GlyphTable& AsciiGlyphs() {
  static const GlyphTable glyphs = [] {
    GlyphTable table;
    for (int code = 0; code < 256; ++code) {
      const char32_t c = Cp437ToUnicode(static_cast<std::uint8_t>(code));
      // Code 0 maps to a space and gets one here; 127 maps to U+2302 and stays empty.
      if (c >= 0x20 && c < 0x7F) table[static_cast<std::size_t>(code)] = std::string(1, static_cast<char>(c));
    }
    return table;
  }();
  return glyphs;
}

TextChar DecodeUtf8(std::string_view b) {
  // The first byte is read unchecked, so the input must not be empty.
  const auto lead = static_cast<std::uint8_t>(b[0]);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  char32_t ch = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, ch = lead & 0x0F;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, ch = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Bytes are checked in order: E2 94 is incomplete, but E0 80 is already invalid without its
    // third byte.
    if (i >= b.size()) return {TextStatus::Incomplete, 1, 0};
    const auto c = static_cast<std::uint8_t>(b[i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return {};
    ch = (ch << 6) | (c & 0x3F);
  }
  return {TextStatus::Ok, length, ch};
}

}  // namespace rs
