// What the signal and fault tests look at after the program has ended
// however it ended: the modem port free again, the cursor shown; and the
// stand-ins they need besides the harness: a modem that can be unplugged,
// and a watch that wakes the harness when the program stops or continues.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "e2e/support/modem_pty.h"
#include "e2e/support/pty_pair.h"

namespace rs::e2e {

// "" when the port behind path (a link to a pty slave) is free: it opens,
// flock(LOCK_EX | LOCK_NB) takes it, it is not left in exclusive mode
// (which would refuse every later open by anyone but root), and no UUCP
// lock file names it for the program (pid) or any live process. Otherwise
// what still holds it, in words.
std::string PortHolders(const std::filesystem::path& path, pid_t program);

// True when the last cursor show (CSI ? 25 h) in the bytes comes after the
// last cursor hide.
bool EndsWithCursorShown(std::string_view output);

// A stand-in for a job-control shell, for stop tests: a program started
// straight in a session of its own leads an orphaned process group, in which
// the kernel discards SIGTSTP. With hook() as ProgramOptions::beforeExec the
// harness's child stays behind as the session leader, and the program runs
// as its child in a foreground process group of its own, as under a shell.
// The leader passes the program's pid and every stop and continue on through
// a pipe, and ends as the program ended.
class JobShell final : public Watched {
 public:
  JobShell();
  std::function<bool()> hook();

  // 0 until the program has started.
  pid_t programPid() const { return programPid_; }
  bool stopped() const { return stopped_; }
  int continues() const { return continues_; }

  int readableFd() const override { return reports_.get(); }
  void onReadable() override;
  bool settle(int) override { return true; }

 private:
  UniqueFd reports_;
  UniqueFd writeEnd_;
  pid_t programPid_ = 0;
  bool stopped_ = false;
  int continues_ = 0;
};

// A modem on a pty, like ModemPty, whose far end can be taken away: unplug()
// closes the master and the test's slave, so the program's own descriptor
// is hung up and every write to it fails.
class UnpluggableModem final : public Watched {
 public:
  UnpluggableModem(const std::filesystem::path& directory, std::string_view linkName);

  const std::string& received() const { return received_; }
  void unplug();

  int readableFd() const override { return pty_.master.get(); }
  void onReadable() override;
  bool settle(int timeoutMs) override;

 private:
  PtyPair pty_;
  std::string received_;
};

}  // namespace rs::e2e
