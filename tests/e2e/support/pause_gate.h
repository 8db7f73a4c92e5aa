// Where a preloaded program stops at a step a race test holds it at: it
// connects to this socket, sends one byte and waits for one back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"

namespace rs::e2e {

// Watched by the paused program's run, so its arrival is seen while the
// harness waits.
class PauseGate final : public Watched {
 public:
  explicit PauseGate(const std::filesystem::path& socket);

  // The environment that preloads preload, stopping the program here, with
  // the preload's own settings (more).
  std::vector<std::string> environment(const std::string& preload, std::vector<std::string> more = {}) const;

  bool paused() const { return paused_; }
  // Lets the stopped program go on.
  void release();

  int readableFd() const override { return listening_.get(); }
  void onReadable() override;
  bool settle(int) override { return true; }

 private:
  std::filesystem::path path_;
  UniqueFd listening_;
  UniqueFd stopped_;
  bool paused_ = false;
};

}  // namespace rs::e2e
