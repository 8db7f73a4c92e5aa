/*
 * Each menu draws a box, prints its choices, blocks until a valid key comes and then paints the
 * background pattern over the box. The answer goes out through result alone: the settings are only
 * read, for the value Enter keeps, so the caller must store it.
 */
#include "ui/menus.h"

#include <string>

#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/statements.h"
#include "terminal/pc_keys.h"
#include "ui/drawing.h"

namespace rs {
namespace {

// Polls until Enter (0 is returned) or a key whose number lies strictly
// between 0 and limit. Between polls the wait sleeps until input arrives.
double WaitForValidKey(double limit) {
  for (;;) {
    const std::string key = stmt::PollKey();
    if (key.empty()) {
      stmt::WaitForInput();
      continue;
    }
    // Taken before the number test, which refuses 0; the menus read a returned 0 as keeping the
    // current value.
    if (key.size() == 1 && key[0] == key_char::ENTER) return 0;
    const double value = ParseNumber(key);
    // The limit is one past the last choice: 5 admits 1 to 4 and refuses 5.
    if (value > 0 && value < limit) return value;
  }
}

}  // namespace

void AskBaudRate(float& result) {
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 30, 17, "BAUD rate");
  stmt::SetColor(14);
  stmt::Locate(12, 16);
  stmt::PrintText("1.   300", true);
  stmt::Locate(13, 16);
  stmt::PrintText("2.  1200", true);
  stmt::Locate(14, 16);
  stmt::PrintText("3.  2400", true);
  stmt::Locate(15, 16);
  stmt::PrintText("4.  9600", true);
  stmt::Locate(16, 12);
  stmt::PrintText("ENTER for ", false);
  stmt::PrintNumber(stmt::CurrentSettings().baudRate, true);
  const double choice = WaitForValidKey(5);
  stmt::SetColor(5, 7);
  FillRect(10, 10, 40, 20, PATTERN_TEXT);
  static constexpr float RATES[] = {300, 1200, 2400, 9600};
  // Choice 3 takes RATES[2], which is 2400.
  result = choice == 0 ? stmt::CurrentSettings().baudRate : RATES[static_cast<int>(choice) - 1];
}

void AskComPort(float& result) {
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 20, 13, "COM port");
  stmt::Locate(11, 14);
  stmt::PrintText("ONE", true);
  stmt::Locate(12, 14);
  stmt::PrintText("TWO", true);
  const double choice = WaitForValidKey(3);
  result = choice == 0 ? stmt::CurrentSettings().comPort : static_cast<float>(static_cast<int>(choice));
  stmt::SetColor(5, 7);
  FillRect(10, 10, 20, 13, PATTERN_TEXT);
}

}  // namespace rs
