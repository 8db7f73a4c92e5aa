#include "runtime/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/errors.h"

namespace rs {
namespace {

TEST(FormatNumberTest, SignPositionDigitsAndExponentForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {300.0f, " 300"},
      {2400.0f, " 2400"},
      {0.0f, " 0"},
      {-0.0f, " 0"},  // negative zero is not negative
      {1.0f, " 1"},
      {2.0f, " 2"},
      {-5.0f, "-5"},
      {0.5f, " .5"},
      {-0.25f, "-.25"},
      {0.1f, " .1"},  // the widened value's stray digits are rounded away
      {1.1f, " 1.1"},
      {3.14159265f, " 3.141593"},
      {123.4567f, " 123.4567"},
      {1234567.0f, " 1234567"},
      {1000000.0f, " 1000000"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {-12345678.0f, "-1.234568E+07"},
      {1.0000006f, " 1.000001"},  // eighth digit 5: rounds up
      {1.0000005f, " 1"},         // eighth digit 4: rounds down
      {0.01f, " .01"},            // 9.999999776e-3: all nines carry into one more digit
      {99999997952.0f, " 1E+11"},
      {9999999.0f, " 9999999"},
      {99999992.0f, " 9.999999E+07"},
      {0.000123f, " .000123"},
      {1e-7f, " .0000001"},
      {1.5e-7f, " 1.5E-07"},
      {1e-8f, " 1E-08"},
      {3.4028235e38f, " 3.402823E+38"},
      {1.4e-45f, " 1.401298E-45"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

// The error number ParseNumber raises for a text, 0 when it raises none.
int ParseError(std::string_view text) {
  try {
    ParseNumber(text);
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

TEST(ParseNumberTest, Values) {
  struct Case {
    std::string_view text;
    double value;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"1", 1},
      {"0", 0},
      {"5", 5},
      {" 2", 2},
      {"\t\n 3", 3},
      {"", 0},
      {"A", 0},
      {"\r", 0},
      {"\0;"sv, 0},  // an extended key: a zero character and a scan code
      {"12ABC", 12},
      {"1 2", 12},
      {"1\r\n2", 12},
      {"-5", -5},
      {"+7", 7},
      {"- 4", -4},
      {"5-3", 5},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"007", 7},
      {"0.00125", 0.00125},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2.5D-2", 0.025},
      {"1E+2", 100},
      {"1 E - 2", 0.01},
      {"12E", 12},
      {"1234567890123456789012345", 1.2345678901234568e24},  // digits past 18 still count places
      {"0E999", 0},
      {"1E-400", 0},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&8", 0},
      {"&", 0},
      {"&H", 0},
      {"&HG", 0},
      {"&HFFFFFFFF", 4294967295.0},
      {"&H0000000001", 1},
      // Beyond 32 bits a hex or octal number is still a plain number; only
      // the double range limits it.
      {"&H100000000", 4294967296.0},
      {"&O40000000000", 4294967296.0},
      {"&HFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      {"&H1FFFFFFFFFFFFF", 9007199254740991.0},  // 53 bits: exact
      {"&H20000000000001", 9007199254740992.0},  // halfway: to even
      {"&H20000000000003", 9007199254740996.0},
      // Halfway but for a last bit 64 bits further down: rounds up.
      {"&H200000000000010000000000000001", 0x20000000000002p64},
      {"12!", 12},
      {"1.5#", 1.5},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"12 %", 12},
      {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},
      {"&H7FFF%", 32767},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

// As many digits as fit the 255 characters examined: far beyond 64 bits,
// and still no overflow, since that needs more than 1024 bits.
TEST(ParseNumberTest, LongHexAndOctalNumbersRoundToTheNearestDouble) {
  EXPECT_EQ(ParseNumber("&H" + std::string(200, 'F')), 0x1p800);
  EXPECT_EQ(ParseNumber("&O" + std::string(200, '7')), 0x1p600);
  EXPECT_EQ(ParseNumber("&H8" + std::string(252, '0')), 0x1p1011);
}

TEST(ParseNumberTest, OnlyTheFirst255CharactersAreExamined) {
  const std::string text = std::string(254, ' ') + "12";
  EXPECT_EQ(ParseNumber(text), 1);
}

TEST(ParseNumberTest, TypeMismatchAndOverflow) {
  struct Case {
    std::string_view text;
    int error;
  };
  const Case cases[] = {
      {"32768%", 13},      {"-32769%", 13},    {"1.5%", 13},         {"1E5%", 13},
      {"2147483648&", 13}, {"0.5&", 13},       {"&HFFFF%", 13},      {"1E309", 6},
      {"-1E309", 6},       {"1D999999999", 6}, {"&H100000000&", 13}, {"&O40000000000&", 13},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(ParseNumber(c.text), RuntimeError) << '"' << c.text << '"';
    EXPECT_EQ(ParseError(c.text), c.error) << '"' << c.text << '"';
  }
}

TEST(ParseTextItemTest, ValueAndEndPosition) {
  struct Case {
    std::string_view text;
    const char* value;
    std::size_t end;
  };
  const Case cases[] = {
      {"", "", 0},
      {"   ", "", 3},
      {"abc", "abc", 3},
      {"  abc  ", "abc", 7},
      {"abc,def", "abc", 3},
      {"a , b", "a", 2},
      {",x", "", 0},
      {"abc\t", "abc\t", 4},  // only blanks are trimmed
      {"\t\nx", "x", 3},
      {"a\"b\"c", "a\"b\"c", 5},  // inner quotes are ordinary
      {"\"a, b\",x", "a, b", 6},
      {"  \"q\"  ,z", "q", 5},
      {"\"open ", "open ", 6},
      {"\"\"", "", 2},
      {"\"a\"\"b\",x", "a\"b", 6},  // a doubled quote inside quotes is one quote
      {"\"\"\"\"", "\"", 4},
      {"  \"x\"\"\"  ,z", "x\"", 7},
      {"\"a\"\"", "a\"", 4},    // unclosed after it: to the end
      {"a\"\"b", "a\"\"b", 4},  // unquoted, as they stand
  };
  for (const Case& c : cases) {
    const TextItem item = ParseTextItem(c.text);
    EXPECT_EQ(item.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(item.end, c.end) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace rs
