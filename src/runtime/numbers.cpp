#include "runtime/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "runtime/errors.h"

namespace rs {

namespace {

constexpr std::size_t SCAN_LIMIT = 255;         // characters ParseNumber looks at
constexpr std::size_t SIGNIFICANT_DIGITS = 18;  // digits ParseNumber uses
constexpr int PRINTED_DIGITS = 7;               // significant digits FormatNumber shows

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// Characters that may sit anywhere inside a number without ending it.
bool IsInnerBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  c = Upper(c);
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The seven-digit decimal form of a finite value: digits (no trailing zeros,
// "0" for zero) and the decimal exponent of the first digit.
struct Decimal {
  std::string digits;
  int firstExponent = 0;
};

Decimal SevenDigits(double magnitude) {
  if (magnitude == 0.0) return {"0", 0};
  // Sixteen significant digits of the widened value: d.ddddddddddddddde+X.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15e", magnitude);
  std::string digits;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (IsDigit(*p)) digits += *p;
  }
  int exponent = std::atoi(p + 1);
  // Round to seven digits, half up on the first dropped digit.
  const bool roundUp = digits[PRINTED_DIGITS] >= '5';
  digits.resize(PRINTED_DIGITS);
  if (roundUp) {
    int i = PRINTED_DIGITS - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      digits = "1000000";  // all nines carried out: one more power of ten
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, exponent};
}

// The "%" and "&" marks demand a whole value within 16 or 32 signed bits.
void CheckTypeMark(char mark, double value) {
  if (mark == '%' || mark == '&') {
    const double limit = mark == '%' ? 32768.0 : 2147483648.0;
    if (value != std::floor(value) || value < -limit || value >= limit) RaiseError(Error::TypeMismatch);
  }
}

bool IsTypeMark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

}  // namespace

std::string FormatNumber(float value) {
  std::string result(1, value < 0 ? '-' : ' ');  // negative zero gets the blank
  const double magnitude = std::fabs(static_cast<double>(value));
  if (!std::isfinite(magnitude)) {
    // Nothing the program computes is infinite; show it rather than fail.
    return result + (std::isnan(magnitude) ? "NAN" : "INF");
  }
  const Decimal d = SevenDigits(magnitude);
  const int n = static_cast<int>(d.digits.size());
  const int p = d.firstExponent + 1;  // digits before the decimal point
  const int e = p - n;                // value = digits x 10^e
  if (e > 7 || e < -7 || p > 7) {
    result += d.digits[0];
    if (n > 1) {
      result += '.';
      result.append(d.digits, 1);
    }
    const int shown = p - 1;
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", shown < 0 ? '-' : '+', shown < 0 ? -shown : shown);
    result += exponent;
  } else if (p <= 0) {
    result += '.';
    result.append(static_cast<std::size_t>(-p), '0');
    result += d.digits;
  } else if (n <= p) {
    result += d.digits;
    result.append(static_cast<std::size_t>(p - n), '0');
  } else {
    result.append(d.digits, 0, static_cast<std::size_t>(p));
    result += '.';
    result.append(d.digits, static_cast<std::size_t>(p));
  }
  return result;
}

namespace {

// The text being parsed and the place reached in it; past its end reads as
// '\0', letters read in upper case.
struct Scan {
  std::string_view text;
  std::size_t i = 0;
  char at(std::size_t k) const { return k < text.size() ? Upper(text[k]) : '\0'; }
  char here() const { return at(i); }
};

// The base the "&" at the scan's place introduces, the scan moved to the
// first digit: &H hex, &O octal, or "&" directly followed by octal digits.
// 0 for a lone "&", which has no digits.
int RadixAfterAmpersand(Scan& scan) {
  const char next = scan.at(scan.i + 1);
  if (next == 'H' || next == 'O') {
    scan.i += 2;
    return next == 'H' ? 16 : 8;
  }
  if (IsOctalDigit(next)) {
    scan.i += 1;
    return 8;
  }
  return 0;
}

// &H and &O digits, which must follow one another; the value is a plain
// non-negative number. Any number of digits, as for decimal numbers: the
// leading 64 bits are kept exactly, lower ones only as a sticky bit, so the
// one rounding to double is the correct one. Overflow only beyond the double
// range.
double ParseRadixDigits(Scan& scan, int base) {
  const int bits = base == 16 ? 4 : 3;
  std::uint64_t mantissa = 0;
  int dropped = 0;  // bits below the mantissa
  bool sticky = false;
  for (;; ++scan.i) {
    const char c = scan.here();
    const int digit = base == 16 ? HexValue(c) : (IsOctalDigit(c) ? c - '0' : -1);
    if (digit < 0) break;
    if ((mantissa >> (64 - bits)) == 0) {
      mantissa = (mantissa << bits) | static_cast<std::uint64_t>(digit);
    } else {
      sticky = sticky || digit != 0;
      dropped += bits;
    }
  }
  if (sticky) mantissa |= 1;  // far below the 53 bits a double keeps
  const double result = std::ldexp(static_cast<double>(mantissa), dropped);
  if (std::isinf(result)) RaiseError(Error::Overflow);
  return result;
}

// The sign, digits and point of a decimal number, blanks anywhere inside.
struct Significand {
  bool negative = false;
  std::string digits;  // at most 18, leading zeros dropped
  int scale = 0;       // decimal exponent adjustment of the digits
};

Significand ParseSignificand(Scan& scan) {
  Significand result;
  bool signSeen = false;
  bool pointSeen = false;
  bool anyDigit = false;
  for (; scan.i < scan.text.size(); ++scan.i) {
    const char c = scan.here();
    if (IsInnerBlank(c)) continue;
    if ((c == '+' || c == '-') && !signSeen && !anyDigit && !pointSeen) {
      signSeen = true;
      result.negative = c == '-';
    } else if (c == '.' && !pointSeen) {
      pointSeen = true;
    } else if (IsDigit(c)) {
      anyDigit = true;
      if (result.digits.empty() && c == '0') {
        if (pointSeen) --result.scale;
      } else if (result.digits.size() < SIGNIFICANT_DIGITS) {
        result.digits += c;
        if (pointSeen) --result.scale;
      } else if (!pointSeen) {
        ++result.scale;  // a dropped digit before the point still counts a place
      }
    } else {
      break;
    }
  }
  return result;
}

// An "E" or "D" exponent with its sign, blanks anywhere inside; 0 without one.
int ParseExponent(Scan& scan) {
  if (scan.here() != 'E' && scan.here() != 'D') return 0;
  ++scan.i;
  while (scan.i < scan.text.size() && IsInnerBlank(scan.text[scan.i])) ++scan.i;
  bool negative = false;
  if (scan.here() == '+' || scan.here() == '-') {
    negative = scan.here() == '-';
    ++scan.i;
  }
  int exponent = 0;
  for (; scan.i < scan.text.size(); ++scan.i) {
    const char c = scan.here();
    if (IsInnerBlank(c)) continue;
    if (!IsDigit(c)) break;
    // Far beyond the double range already; stop growing to stay in an int.
    if (exponent < 100000) exponent = exponent * 10 + (c - '0');
  }
  return negative ? -exponent : exponent;
}

double ParseDecimal(Scan& scan) {
  const Significand significand = ParseSignificand(scan);
  const int exponent = ParseExponent(scan);
  double value = 0.0;
  if (!significand.digits.empty()) {
    const std::string literal = significand.digits + "e" + std::to_string(exponent + significand.scale);
    value = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(value)) RaiseError(Error::Overflow);
  }
  return significand.negative ? -value : value;
}

}  // namespace

double ParseNumber(std::string_view text) {
  Scan scan{text.substr(0, std::min(text.size(), SCAN_LIMIT))};
  while (scan.i < scan.text.size() && IsLeadingBlank(scan.text[scan.i])) ++scan.i;
  double value = 0.0;
  if (scan.here() == '&') {
    const int base = RadixAfterAmpersand(scan);
    if (base == 0) return 0.0;
    value = ParseRadixDigits(scan, base);
  } else {
    value = ParseDecimal(scan);
  }
  if (IsTypeMark(scan.here())) CheckTypeMark(scan.here(), value);
  return value;
}

TextItem ParseTextItem(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsLeadingBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '"') {
    // Inside the quotes a doubled quote stands for one quote; any other
    // quote closes them.
    std::string value;
    for (std::size_t at = i + 1; at < text.size(); ++at) {
      if (text[at] != '"') {
        value += text[at];
      } else if (at + 1 < text.size() && text[at + 1] == '"') {
        value += '"';
        ++at;
      } else {
        return {std::move(value), at + 1};
      }
    }
    return {std::move(value), text.size()};
  }
  std::size_t end = text.find(',', i);
  if (end == std::string_view::npos) end = text.size();
  std::size_t last = end;
  while (last > i && text[last - 1] == ' ') --last;
  return {std::string(text.substr(i, last - i)), end};
}

}  // namespace rs
