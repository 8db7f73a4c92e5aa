/*
 * Builds 256 glyphs and a text decoder from the current LC_CTYPE locale. A UTF-8 locale gets a
 * default-constructed set instead, skipping the conversions here. The glyphs are a snapshot, while
 * the decoder follows the locale in force at each call.
 */
#include "platform/locale_charset.h"

#include <langinfo.h>
#include <strings.h>

#include <climits>
#include <clocale>
#include <cwchar>

#include "terminal/cp437.h"

namespace rs {
namespace {

// The glyph in the locale's character set, if it has it as one printable
// character one cell wide; bytes a terminal could take for a control
// character are never used.
std::string LocaleGlyph(std::uint8_t code) {
  const char32_t c = Cp437ToUnicode(code);
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
#ifdef __STDC_ISO_10646__
  const auto wc = static_cast<wchar_t>(c);
  char buffer[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t len = std::wcrtomb(buffer, wc, &state);
  bool usable = len != static_cast<std::size_t>(-1) && len > 0 && ::wcwidth(wc) == 1;
  for (std::size_t i = 0; usable && i < len; ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    // A lone byte from 0x80 to 0x9F is a C1 control, so 0x85 alone is refused, but the same byte
    // within a multibyte character passes.
    if (byte < 0x20 || byte == 0x7F || (len == 1 && byte >= 0x80 && byte < 0xA0)) usable = false;
  }
  if (usable) return std::string(buffer, len);
#endif
  return "";
}

}  // namespace

TextChar DecodeLocaleText(std::string_view b) {
  // The shift state is fresh on each call, so a character split across reads must be passed again
  // from its first byte.
  std::mbstate_t state{};
  wchar_t wc = 0;
  const std::size_t r = std::mbrtowc(&wc, b.data(), b.size(), &state);
  if (r == static_cast<std::size_t>(-2)) return {TextStatus::Incomplete, 1, 0};
  if (r == static_cast<std::size_t>(-1) || r == 0) return {};
  return {TextStatus::Ok, r, static_cast<char32_t>(wc)};
}

bool LocaleIsUtf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}

CharacterSet LocaleCharacterSet() {
  if (LocaleIsUtf8()) return CharacterSet{};
  CharacterSet set{GlyphTable{}, DecodeLocaleText};
  for (int code = 0; code < 256; ++code) {
    set.glyphs[static_cast<std::size_t>(code)] = LocaleGlyph(static_cast<std::uint8_t>(code));
  }
  return set;
}

CharacterSet UseEnvironmentLocale() {
  // If the named locale is unavailable, this changes nothing and the set comes from the locale
  // already in force.
  std::setlocale(LC_CTYPE, "");
  return LocaleCharacterSet();
}

}  // namespace rs
