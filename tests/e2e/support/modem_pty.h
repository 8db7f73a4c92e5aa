// The far end of the serial line: a pseudo-terminal whose slave the program
// opens as COM1 or COM2 (through a link in the scratch directory), and whose
// master collects every byte the program sends to the modem.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "e2e/support/pty_pair.h"

namespace rs::e2e {

// Something besides the terminal that the harness reads while it waits for
// the program, so the program never blocks on a full buffer there.
class Watched {
 public:
  virtual ~Watched() = default;
  virtual int readableFd() const = 0;
  virtual void onReadable() = 0;
  // The program has ended: collect whatever it wrote that is still on its way.
  virtual bool settle(int timeoutMs) = 0;
};

class ModemPty final : public Watched {
 public:
  // Links directory/linkName (e.g. "com1") to a new pseudo-terminal's slave,
  // which is put in raw mode so that the bytes arrive as they were sent.
  ModemPty(const std::filesystem::path& directory, std::string_view linkName);

  const std::string& slavePath() const { return pty_.slavePath; }

  // Reads what is waiting now; returns just those bytes (received() keeps
  // them all).
  std::string readAvailable();
  const std::string& received() const { return received_; }

  // Waits, reading, until the bytes received so far contain expected.
  bool waitForBytes(std::string_view expected, int timeoutMs);

  // Bytes from the modem to the program (such as result codes).
  bool send(std::string_view bytes) { return WriteAll(pty_.master.get(), bytes); }

  int readableFd() const override { return pty_.master.get(); }
  void onReadable() override { readAvailable(); }
  bool settle(int timeoutMs) override;

 private:
  PtyPair pty_;
  std::string received_;
};

}  // namespace rs::e2e
