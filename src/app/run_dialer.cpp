#include "app/run_dialer.h"

#include <string>

#include "console/key_queue.h"
#include "console/screen.h"
#include "modem/dialer.h"
#include "runtime/files.h"
#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/statements.h"
#include "ui/drawing.h"
#include "ui/settings_entry.h"
#include "ui/title.h"

namespace rs {

void RunDialer() {
  // Under a limit of open files too small for the run, it ends here, before
  // the title, rather than after the summary.
  CheckFreeDescriptors();
  ShowTitle();
  LoadSettings();
  ShowSettings();
  SaveSettings();
}

void ShowSettings() {
  for (;;) {
    Settings& settings = CurrentSettings();
    SetColor(15, 1);
    DrawBox(5, 5, 50, 11, "Current settings");
    Locate(6, 7);
    PrintText("    User alias:", false);
    PrintText(settings.userName, true);
    Locate(7, 7);
    PrintText("Number to call:", false);
    PrintText(settings.phoneNumber, true);
    Locate(8, 7);
    PrintText("     Baud rate:", false);
    PrintNumber(settings.baudRate, true);
    Locate(9, 7);
    PrintText("      Com Port:", false);
    PrintNumber(settings.comPort, true);
    Locate(10, 7);
    PrintText("Are these correct?(Y/n)", false);
    const std::string key = ReadKey();
    if (key == "Y" || key == "y") {
      Dial(settings.phoneNumber);
      return;
    }
    EnterSettings();
  }
}

}  // namespace rs
