#include "platform/locale_charset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/key_event.h"

namespace rs {
namespace {

// Sets LC_CTYPE for one test and puts the C locale back after it.
class LocaleCharset : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// The C locale has printable ASCII and nothing else: every other glyph is
// left to the line-drawing set or a stand-in.
TEST_F(LocaleCharset, TheCLocaleHasAsciiOnly) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_FALSE(LocaleIsUtf8());
  EXPECT_EQ(LocaleCharacterSet().glyphs, AsciiGlyphs());
}

// A UTF-8 locale: the glyphs as UTF-8 and typed text by the core's own
// rules; the C library's reading, used in other multibyte sets, keeps a
// character split over reads whole.
TEST_F(LocaleCharset, AUtf8LocaleHasEveryGlyph) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_TRUE(LocaleIsUtf8());
  const CharacterSet set = LocaleCharacterSet();
  EXPECT_EQ(set.glyphs, Utf8Glyphs());
  EXPECT_EQ(set.decodeText, &DecodeUtf8);
  KeyDecoder decoder(KeyDecoderOptions{.decodeText = DecodeLocaleText});
  std::vector<KeyEvent> out;
  decoder.feed("\xc3\xa9\xc2", 0, out);
  decoder.feed("\xbd", 1, out);
  decoder.finish(out);
  EXPECT_EQ(out, (std::vector<KeyEvent>{KeyEvent::character(130), KeyEvent::character(171)}));
}

}  // namespace
}  // namespace rs
