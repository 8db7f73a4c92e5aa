/*
 * Takes the user from the title through a settings summary, repeated until accepted, to the call
 * and then the save. The steps work on the one set of settings that stmt::CurrentSettings gives
 * out.
 */
#include "app/run_dialer.h"

#include <string>

#include "modem/dialer.h"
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
  stmt::LoadSettings();
  ShowSettings();
  // Reached only once ShowSettings has returned, after the dialing; an exception from any earlier
  // step skips the save.
  stmt::SaveSettings();
}

void ShowSettings() {
  for (;;) {
    Settings& settings = stmt::CurrentSettings();
    stmt::SetColor(15, 1);
    DrawBox(5, 5, 50, 11, "Current settings");
    stmt::Locate(6, 7);
    // Each label is padded to 15 characters, so from column 7 what follows it starts at column 22.
    stmt::PrintText("    User alias:", false);
    stmt::PrintText(settings.userName, true);
    stmt::Locate(7, 7);
    stmt::PrintText("Number to call:", false);
    stmt::PrintText(settings.phoneNumber, true);
    stmt::Locate(8, 7);
    stmt::PrintText("     Baud rate:", false);
    stmt::PrintNumber(settings.baudRate, true);
    stmt::Locate(9, 7);
    stmt::PrintText("      Com Port:", false);
    stmt::PrintNumber(settings.comPort, true);
    stmt::Locate(10, 7);
    stmt::PrintText("Are these correct?(Y/n)", false);
    const std::string key = stmt::ReadKey();
    if (key == "Y" || key == "y") {
      Dial(settings.phoneNumber);
      return;
    }
    EnterSettings();
  }
}

}  // namespace rs
