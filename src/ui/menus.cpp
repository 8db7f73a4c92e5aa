#include "ui/menus.h"

#include <string>

#include "console/key_queue.h"
#include "console/screen.h"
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
    const std::string key = PollKey();
    if (key.empty()) {
      WaitForInput();
      continue;
    }
    if (key.size() == 1 && key[0] == key_char::ENTER) return 0;
    const double value = ParseNumber(key);
    if (value > 0 && value < limit) return value;
  }
}

}  // namespace

void AskBaudRate(float& result) {
  SetColor(15, 1);
  DrawBox(10, 10, 30, 17, "BAUD rate");
  SetColor(14);
  Locate(12, 16);
  PrintText("1.   300", true);
  Locate(13, 16);
  PrintText("2.  1200", true);
  Locate(14, 16);
  PrintText("3.  2400", true);
  Locate(15, 16);
  PrintText("4.  9600", true);
  Locate(16, 12);
  PrintText("ENTER for ", false);
  PrintNumber(CurrentSettings().baudRate, true);
  const double choice = WaitForValidKey(5);
  SetColor(5, 7);
  FillRect(10, 10, 40, 20, PATTERN_TEXT);
  static constexpr float RATES[] = {300, 1200, 2400, 9600};
  result = choice == 0 ? CurrentSettings().baudRate : RATES[static_cast<int>(choice) - 1];
}

void AskComPort(float& result) {
  SetColor(15, 1);
  DrawBox(10, 10, 20, 13, "COM port");
  Locate(11, 14);
  PrintText("ONE", true);
  Locate(12, 14);
  PrintText("TWO", true);
  const double choice = WaitForValidKey(3);
  result = choice == 0 ? CurrentSettings().comPort : static_cast<float>(static_cast<int>(choice));
  SetColor(5, 7);
  FillRect(10, 10, 20, 13, PATTERN_TEXT);
}

}  // namespace rs
