// The title screen: the first thing the program shows.
#pragma once

#include <string_view>

namespace rs {

inline constexpr std::string_view TITLE_PRODUCT = "Ringsmith for DOS v1.0";
inline constexpr std::string_view TITLE_CREDIT = "(c) The Ringsmith authors";

// Row 25 of the title screen: exactly one full row, so printing it from
// column 1 fills the row and nothing scrolls.
inline constexpr std::string_view TITLE_BANNER =
    "           "
    "Ringsmith for DOS v1.0"
    "  "
    "(c) The Ringsmith authors"
    "                    ";

static_assert(TITLE_CREDIT.size() == 25, "the credit takes 25 columns");
static_assert(TITLE_BANNER.size() == 80, "the banner fills row 25 exactly");
static_assert(TITLE_BANNER.substr(11, TITLE_PRODUCT.size()) == TITLE_PRODUCT);
static_assert(TITLE_BANNER.substr(35, 25) == TITLE_CREDIT);

// Text mode, the background pattern in magenta on light grey over the whole
// screen, and the banner in white on row 25. The cursor is left in column 81
// of row 25 (a pending wrap).
void ShowTitle();

}  // namespace rs
