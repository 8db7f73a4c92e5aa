#include "settings/settings.h"

#include "runtime/files.h"

namespace rs {

void LoadSettings(Settings& settings, FileTable& files) {
  OpenFile(files, SETTINGS_FILE, FileMode::Input, 1);
  settings.baudRate = ReadNumberField(files, 1);
  settings.phoneNumber = ReadTextField(files, 1);
  settings.userName = ReadTextField(files, 1);
  settings.comPort = ReadNumberField(files, 1);
  CloseAllFiles(files);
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

void SaveSettings(const Settings& settings, FileTable& files) {
  OpenFile(files, SETTINGS_FILE, FileMode::Output, 1);
  WriteNumber(files, 1, settings.baudRate);
  EndLine(files, 1);
  WriteText(files, 1, StoredText(settings.phoneNumber));
  EndLine(files, 1);
  WriteText(files, 1, StoredText(settings.userName));
  EndLine(files, 1);
  WriteNumber(files, 1, settings.comPort);
  EndLine(files, 1);
  CloseAllFiles(files);
}

}  // namespace rs
