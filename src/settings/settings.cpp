/*
 * Stores the settings as four unlabelled fields, so the loader and the saver must keep the same
 * order.
 */
#include "settings/settings.h"

#include "runtime/files.h"

namespace rs {

void LoadSettings(Settings& settings, FileTable& files) {
  OpenFile(files, SETTINGS_FILE, FileMode::Input, 1);
  // Each field is assigned as it is read: a file that ends early leaves the earlier ones already
  // replaced.
  settings.baudRate = ReadNumberField(files, 1);
  settings.phoneNumber = ReadTextField(files, 1);
  settings.userName = ReadTextField(files, 1);
  settings.comPort = ReadNumberField(files, 1);
  CloseAllFiles(files);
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
  // Takes no file number: the whole table is closed, not file 1 alone.
  CloseAllFiles(files);
}

}  // namespace rs
