#include "ui/settings_entry.h"

#include "console/key_queue.h"
#include "console/screen.h"
#include "settings/settings.h"
#include "state/statements.h"
#include "ui/drawing.h"
#include "ui/menus.h"

namespace rs {

void EnterSettings() {
  Settings& settings = CurrentSettings();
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
  const std::string& current = CurrentSettings().userName;
  SetColor(15, 1);
  DrawBox(10, 10, 50, 15, "Who are you?");
  SetColor(14, 1);
  Locate(12, 12);
  PrintText("User name:", false);
  SetColor(15, 1);
  PrintText("___________________________", false);
  Locate(14, 17);
  PrintText("Press ENTER for ", false);
  PrintText(current, true);
  Locate(12, 22);
  std::string result = ReadLine();
  if (result.empty()) result = current;
  SetColor(5, 7);
  FillRect(10, 10, 50, 15, PATTERN_TEXT);
  return result;
}

std::string AskPhoneNumber() {
  const std::string& current = CurrentSettings().phoneNumber;
  SetColor(15, 1);
  DrawBox(10, 10, 50, 15, "Phone number to call");
  SetColor(14);
  Locate(12, 12);
  PrintText("Number:", false);
  SetColor(15);
  PrintText("______________________________", true);
  Locate(14, 12);
  PrintText("Press enter for ", false);
  PrintText(current, true);
  Locate(12, 19);
  std::string result = ReadLine();
  if (result.empty()) result = current;
  result = StripChar(result, "-");
  result = StripChar(result, "(");
  result = StripChar(result, ")");
  result = StripChar(result, " ");
  SetColor(5, 7);
  FillRect(10, 10, 50, 15, PATTERN_TEXT);
  return result;
}

std::string StripChar(std::string text, std::string_view ch) {
  if (ch.empty()) return text;
  for (auto p = text.find(ch); p != std::string::npos; p = text.find(ch)) text.erase(p, ch.size());
  return text;
}

}  // namespace rs
