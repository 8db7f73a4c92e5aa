/*
 * Writes transfer.set with an old modification time and starts the program beside it, so a changed
 * time later shows that the run saved. The members are built in order: the directory, the modems,
 * then the program.
 */
#include "e2e/support/dialer_start.h"

#include <utility>

namespace rs::e2e {
namespace {

// Called from com1's initializer, so the file is there before run, the last member, starts the
// program.
const std::filesystem::path& WithSettings(const ScratchDir& dir, std::string_view settings) {
  WriteOldSettings(dir, settings);
  return dir.path();
}

std::optional<ModemPty> ComTwo(const ScratchDir& dir, Modems modems) {
  if (modems != Modems::Both) return std::nullopt;
  return std::optional<ModemPty>(std::in_place, dir.path(), "com2");
}

}  // namespace

void WriteOldSettings(const ScratchDir& dir, std::string_view bytes) {
  dir.writeFile("transfer.set", bytes);
  std::filesystem::last_write_time(dir / "transfer.set", OLD_FILE_TIME);
}

bool SettingsSaved(const ScratchDir& dir) {
  return std::filesystem::last_write_time(dir / "transfer.set") != OLD_FILE_TIME;
}

DialerStart::DialerStart(std::string_view settings, ProgramOptions options, Modems modems)
    : com1(WithSettings(dir, settings), "com1"), com2(ComTwo(dir, modems)), run(dir, std::move(options)) {
  run.watch(com1);
  if (com2) run.watch(*com2);
}

}  // namespace rs::e2e
