/*
 * Asks for the four settings one dialog after another and stores each answer itself, since the
 * dialogs only hand a value back. Both text dialogs draw a box, read a line at the start of the
 * underscores, fall back to the current setting when it is empty, and paint the pattern over the
 * box.
 */
#include "ui/settings_entry.h"

#include "settings/settings.h"
#include "state/statements.h"
#include "ui/drawing.h"
#include "ui/menus.h"

namespace rs {

void EnterSettings() {
  Settings& settings = stmt::CurrentSettings();
  settings.userName = AskUserName();
  settings.phoneNumber = AskPhoneNumber();
  float rate = 0;
  AskBaudRate(rate);
  settings.baudRate = rate;
  float port = 0;
  AskComPort(port);
  settings.comPort = port;
}

std::string AskUserName() {
  const std::string& current = stmt::CurrentSettings().userName;
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 50, 15, "Who are you?");
  stmt::SetColor(14, 1);
  stmt::Locate(12, 12);
  stmt::PrintText("User name:", false);
  stmt::SetColor(15, 1);
  stmt::PrintText("___________________________", false);
  stmt::Locate(14, 17);
  stmt::PrintText("Press ENTER for ", false);
  stmt::PrintText(current, true);
  // Back to the first underscore: the label's 10 characters start at column 12, so the field
  // starts at 22.
  stmt::Locate(12, 22);
  std::string result = stmt::ReadLine();
  if (result.empty()) result = current;
  stmt::SetColor(5, 7);
  FillRect(10, 10, 50, 15, PATTERN_TEXT);
  return result;
}

std::string AskPhoneNumber() {
  const std::string& current = stmt::CurrentSettings().phoneNumber;
  stmt::SetColor(15, 1);
  DrawBox(10, 10, 50, 15, "Phone number to call");
  stmt::SetColor(14);
  stmt::Locate(12, 12);
  stmt::PrintText("Number:", false);
  stmt::SetColor(15);
  stmt::PrintText("______________________________", true);
  stmt::Locate(14, 12);
  stmt::PrintText("Press enter for ", false);
  stmt::PrintText(current, true);
  stmt::Locate(12, 19);
  std::string result = stmt::ReadLine();
  if (result.empty()) result = current;
  // Done after the fallback, so a kept number is stripped too: (12) 34-5 becomes 12345.
  result = StripChar(result, "-");
  result = StripChar(result, "(");
  result = StripChar(result, ")");
  result = StripChar(result, " ");
  stmt::SetColor(5, 7);
  FillRect(10, 10, 50, 15, PATTERN_TEXT);
  return result;
}

std::string StripChar(std::string text, std::string_view ch) {
  // An empty ch would be found at position 0 every time, and erasing nothing would never end the
  // loop.
  if (ch.empty()) return text;
  for (auto p = text.find(ch); p != std::string::npos; p = text.find(ch)) text.erase(p, ch.size());
  return text;
}

}  // namespace rs
