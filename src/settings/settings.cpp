#include "settings/settings.h"

#include "run/runtime.h"
#include "runtime/files.h"

namespace rs {

void LoadSettings() {
  Settings& settings = CurrentRuntime().settings;
  OpenFile(SETTINGS_FILE, FileMode::Input, 1);
  settings.baudRate = ReadNumberField(1);
  settings.phoneNumber = ReadTextField(1);
  settings.userName = ReadTextField(1);
  settings.comPort = ReadNumberField(1);
  CloseAllFiles();
}

std::string StoredText(std::string_view text) {
  if (text.empty()) return {};
  const char first = text.front();
  const bool needsQuotes = first == ' ' || first == '\t' || first == '\n' || first == '"' ||
                           text.back() == ' ' ||
                           // Unquoted, a Ctrl-Z would end the file when read.
                           text.find_first_of(std::string_view(",\r\n\0\x1a", 5)) != std::string_view::npos;
  if (!needsQuotes) return std::string(text);
  // Inside the quotes each quote of the text is doubled, so that it does not
  // end them.
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

void SaveSettings() {
  const Settings& settings = CurrentRuntime().settings;
  OpenFile(SETTINGS_FILE, FileMode::Output, 1);
  WriteNumber(1, settings.baudRate);
  EndLine(1);
  WriteText(1, StoredText(settings.phoneNumber));
  EndLine(1);
  WriteText(1, StoredText(settings.userName));
  EndLine(1);
  WriteNumber(1, settings.comPort);
  EndLine(1);
  CloseAllFiles();
}

}  // namespace rs
