/*
 * Gathers the program's modem output from the pseudo-terminal's master into received_, so that a
 * wait can match bytes that came in over several reads.
 */
#include "e2e/support/modem_pty.h"

#include <termios.h>

#include <cerrno>
#include <system_error>

namespace rs::e2e {

ModemPty::ModemPty(const std::filesystem::path& directory, std::string_view linkName)
    : pty_(OpenModemLine(directory, linkName)) {}

std::string ModemPty::readAvailable() {
  std::string fresh;
  ReadWaiting(pty_.master.get(), fresh);
  received_ += fresh;
  return fresh;
}

bool ModemPty::settle(int timeoutMs) {
  readAvailable();
  return ReadAllWritten(pty_, received_, timeoutMs);
}

bool ModemPty::waitForBytes(std::string_view expected, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    readAvailable();
    if (received_.find(expected) != std::string::npos) return true;
    if (deadline.passed() || !WaitReadable(pty_.master.get(), deadline)) {
      // One last read catches bytes that came between the previous read and the timeout, so they
      // still count.
      readAvailable();
      return received_.find(expected) != std::string::npos;
    }
  }
}

}  // namespace rs::e2e
