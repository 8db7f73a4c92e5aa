// The four settings and the file transfer.set that keeps them between runs.
#pragma once

#include <string>

namespace rs {

struct Settings {
  float baudRate = 0;
  std::string phoneNumber;
  std::string userName;
  float comPort = 0;
};

inline constexpr char SETTINGS_FILE[] = "transfer.set";

class FileTable;

// Reads the four fields of transfer.set into the settings, as file 1 of the
// table. FileNotFound with no file, InputPastEndOfFile with fewer than four
// fields, among others.
void LoadSettings(Settings& settings, FileTable& files);
// Writes the settings to transfer.set, replacing it whole.
void SaveSettings(const Settings& settings, FileTable& files);

}  // namespace rs
