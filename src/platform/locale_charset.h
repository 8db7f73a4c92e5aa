// The terminal's character set, taken from the locale (LC_CTYPE) once at
// start: the one place the program asks the C library about characters.
#pragma once

#include "terminal/character_set.h"

namespace rs {

// Whether the locale's character set is UTF-8. The C locale is not: it has
// ASCII only, and the screen draws lines from the terminal's own set there.
bool LocaleIsUtf8();

// The glyphs the locale's character set has as one printable character one
// cell wide, and typed text read through it. UTF-8 goes by the terminal
// core's own rules; any other set through the C library (wcrtomb, mbrtowc).
CharacterSet LocaleCharacterSet();

// Takes LC_CTYPE from the environment (LANG, LC_ALL, LC_CTYPE) for the rest
// of the run, and gives its character set.
CharacterSet UseEnvironmentLocale();

// Typed text read through the C library (mbrtowc) in the current locale.
TextChar DecodeLocaleText(std::string_view bytes);

}  // namespace rs
