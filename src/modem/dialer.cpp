/*
 * Shows a status line, opens the modem's port as file 1, sends the dial line and blocks until a
 * key press before hanging up. HangUp writes to file 1 and closes it, so it has to run while that
 * file is open.
 */
#include "modem/dialer.h"

#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/statements.h"

namespace rs {

std::string PortName(float comPort) {
  std::string digits = FormatNumber(comPort);
  // Drops one leading blank from the formatted number, so " 2" gives "COM2:" and not "COM 2:".
  if (!digits.empty() && digits.front() == ' ') digits.erase(0, 1);
  return "COM" + digits + ":";
}

std::string DialingStatus(std::string_view number) {
  std::string text = "        Dialing ";
  text += number;
  text += "...   Press any key when connected to talk.          ";
  return text;
}

void Dial(const std::string& number) {
  stmt::SetColor(0, 3);
  stmt::Locate(25, 1);
  stmt::PrintText(DialingStatus(number), false);
  // The speed setting plays no part: the port always opens at its defaults.
  stmt::OpenFile(PortName(stmt::CurrentSettings().comPort), FileMode::Output, 1);
  stmt::WriteText(1, "ATDT" + number);
  stmt::EndLine(1);
  stmt::WaitForKeyPress();
  HangUp();
}

void HangUp() {
  stmt::WriteText(1, "+++ATH");
  stmt::EndLine(1);
  stmt::CloseFile(1);
}

}  // namespace rs
