// The start most end-to-end tests share: a fresh directory holding
// transfer.set, a modem on COM1 (and with Modems::Both one on COM2), and the
// program started there, reading the modems while the test waits.
//
//   DialerStart start(JOE_SETTINGS);
//   ProgramRun& run = start.run;
//   ASSERT_TRUE(run.waitForText(10, 7, "Are these correct?(Y/n)"));
//   run.sendKeys("y");  // start.com1.received() then holds the dial line
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {

// transfer.set is made old before a run, so that the run's saving shows
// even when it writes the same bytes again.
inline const std::filesystem::file_time_type OLD_FILE_TIME =
    std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);

void WriteOldSettings(const ScratchDir& dir, std::string_view bytes);
bool SettingsSaved(const ScratchDir& dir);

enum class Modems { Com1, Both };

struct DialerStart {
  // The settings are written old (WriteOldSettings).
  explicit DialerStart(std::string_view settings, ProgramOptions options = {}, Modems modems = Modems::Com1);

  ScratchDir dir;
  ModemPty com1;
  std::optional<ModemPty> com2;  // with Modems::Both
  ProgramRun run;
};

}  // namespace rs::e2e
