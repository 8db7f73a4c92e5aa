// Any text as a number and as a text item: ParseNumber gives a value or
// raises 13 or 6 and nothing else; ParseTextItem ends inside the text; and
// the number item of a parsed value (rounded to single precision, as every
// value the program keeps is) reads back as that value to seven digits.
#include <cfloat>
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "runtime/errors.h"
#include "runtime/numbers.h"

namespace rs::fuzz {
namespace {

void CheckItem(std::string_view text) {
  const TextItem item = ParseTextItem(text);
  FUZZ_CHECK(item.end <= text.size(), "item ends at %zu of %zu", item.end, text.size());
  FUZZ_CHECK(item.value.size() <= text.size(), "value of %zu bytes from %zu", item.value.size(), text.size());
}

void CheckFormat(float value) {
  const std::string shown = FormatNumber(value);
  FUZZ_CHECK(!shown.empty() && (shown[0] == ' ' || shown[0] == '-'), "no sign position in \"%s\"",
             shown.c_str());
  FUZZ_CHECK((shown[0] == '-') == (value < 0), "sign of %.9g shown as \"%s\"", double(value), shown.c_str());
  // Sign, seven digits, a point and an exponent of E+38 at the most.
  FUZZ_CHECK(shown.size() <= 14, "\"%s\" is too long", shown.c_str());
  if (!std::isfinite(value)) return;
  double back = 0;
  try {
    back = ParseNumber(shown);
  } catch (const RuntimeError& e) {
    FUZZ_CHECK(false, "\"%s\" (from %.9g) raised error %d", shown.c_str(), double(value), e.number());
  }
  const double v = value;
  // Half a unit of the seventh significant digit, relative to the value.
  FUZZ_CHECK(std::fabs(back - v) <= 5.0000001e-7 * std::fabs(v) + FLT_TRUE_MIN,
             "%.9g shown as \"%s\" reads %.17g", v, shown.c_str(), back);
}

}  // namespace
}  // namespace rs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rs;
  using namespace rs::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckItem(text);
  double value = 0;
  try {
    value = ParseNumber(text);
  } catch (const RuntimeError& e) {
    FUZZ_CHECK(e.error() == Error::TypeMismatch || e.error() == Error::Overflow,
               "ParseNumber raised error %d", e.number());
    return 0;
  }
  FUZZ_CHECK(!std::isnan(value) && !std::isinf(value), "ParseNumber gave %g", value);
  CheckFormat(static_cast<float>(value));
  return 0;
}
