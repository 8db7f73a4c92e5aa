// Small POSIX pieces the harness is built from: an owned descriptor, a
// pseudo-terminal pair, deadlines for poll(), and reading what is waiting.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace rs::e2e {

// A file descriptor closed when its owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pseudo-terminal: the master side for the test, and one descriptor of the
// slave side that the test keeps open for the whole run. Holding the slave
// means the master never turns into EIO when the program closes its own
// descriptors, so everything the program wrote can still be read, and the
// slave's termios can be read back after the program has gone.
struct PtyPair {
  UniqueFd master;  // non-blocking, close-on-exec
  UniqueFd slave;   // close-on-exec, not a controlling terminal of the test
  std::string slavePath;
};

// Throws std::system_error when the system has no pseudo-terminal to give.
PtyPair OpenPtyPair();

// A pair standing in for a modem line: the slave in raw mode, reachable at
// directory/linkName as the program's COM1 or COM2.
PtyPair OpenModemLine(const std::filesystem::path& directory, std::string_view linkName);

// A point in time by which a wait gives up.
class Deadline {
 public:
  explicit Deadline(int timeoutMs)
      : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Milliseconds left, rounded up so that poll() never wakes just short of it.
  int remainingMs() const;
  bool passed() const { return remainingMs() == 0; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Everything that can be read from a non-blocking descriptor right now.
// Returns false at end of file or on an error other than EAGAIN.
bool ReadWaiting(int fd, std::string& into);

// Writes all of bytes, waiting in poll() while the descriptor is full.
// Returns false on error or when the deadline passes.
bool WriteAll(int fd, std::string_view bytes, int timeoutMs = 2000);

// Reads at the master everything written to the slave before the call:
// the kernel hands bytes from slave to master a little later, so a marker is
// written to the slave behind them and the master read until it arrives. The
// marker is not added to into. Pre: nothing else writes to the slave now.
bool ReadAllWritten(const PtyPair& pty, std::string& into, int timeoutMs);

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, const Deadline& deadline);

}  // namespace rs::e2e
