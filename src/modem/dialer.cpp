#include "modem/dialer.h"

#include "console/key_queue.h"
#include "console/screen.h"
#include "runtime/files.h"
#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/statements.h"

namespace rs {

std::string PortName(float comPort) {
  std::string digits = FormatNumber(comPort);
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
  SetColor(0, 3);
  Locate(25, 1);
  PrintText(DialingStatus(number), false);
  // The speed setting plays no part: the port always opens at its defaults.
  OpenFile(PortName(CurrentSettings().comPort), FileMode::Output, 1);
  WriteText(1, "ATDT" + number);
  EndLine(1);
  WaitForKeyPress();
  HangUp();
}

void HangUp() {
  WriteText(1, "+++ATH");
  EndLine(1);
  CloseFile(1);
}

}  // namespace rs
