// The one place that drives a serial port through termios and ioctl. The
// modem logic above it (runtime/serial_port) sees only this narrow interface,
// so tests can stand a scripted device in for a real one.
//
// Results are errno values: 0 for success, otherwise what the system said.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"

struct termios;

namespace rs {

struct ModemLines {
  // False when the device has no modem-control lines at all (a
  // pseudo-terminal, a network-modem port): then DSR and CTS count as on.
  bool available = false;
  bool dsr = false;
  bool cts = false;
};

enum class WaitResult { Ready, TimedOut, Failed };

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens the device without waiting for carrier and takes it for this
  // process alone. EWOULDBLOCK or EBUSY: another program holds it.
  virtual int open(const std::string& path) = 0;
  // 300 bits per second, 7 data bits, even parity, 1 stop bit, raw bytes,
  // receiver on, carrier ignored, no flow control, lines dropped on close.
  virtual int configure() = 0;
  virtual int modemLines(ModemLines& lines) = 0;
  // Raises (true) or drops (false) DTR and RTS together.
  virtual int setDtrRts(bool on) = 0;
  // Writes what the device takes now without blocking; written is set to
  // the number of bytes taken (0 when it is busy).
  virtual int write(const char* data, std::size_t size, std::size_t& written) = 0;
  // Waits up to timeoutMs until the device would take more bytes. Failed
  // (with error set) when the device hung up or vanished.
  virtual WaitResult waitWritable(int timeoutMs, int& error) = 0;
  // Bytes written but not yet sent on the line (counting one while the
  // transmitter itself is still busy, where the driver can tell).
  virtual int outputQueued(std::size_t& bytes) = 0;
  virtual void discardOutput() = 0;
  // Received bytes are not read while the port is used: they are thrown
  // away so that the receive side never fills.
  virtual void discardInput() = 0;
  // Only for the trace, just before the port is released: what has come in
  // and was not thrown away, up to limit bytes, without waiting.
  virtual int readInput(std::string& into, std::size_t limit) {
    (void)into;
    (void)limit;
    return 0;
  }
  // Releases the port: exclusivity and lock file given up, descriptor closed.
  virtual void close() = 0;
  // Why the last open was refused, in words, where the device can tell
  // more than its errno (the lock file that keeps the port); else empty.
  virtual std::string refusal() const { return {}; }
  // What the user should know about the last open that succeeded (the port
  // taken without a lock file of its own), in words; else empty.
  virtual std::string notice() const { return {}; }
  // For the trace: the locks the last open that succeeded holds, in words.
  virtual std::string locksHeld() const { return {}; }
};

// The real device: a character device node opened with open(2).
class PosixSerialDevice final : public SerialDevice {
 public:
  // The waits for the device to take more are timed on clock; lock files go
  // into lockDirectory (the build's, which tests point at a scratch
  // directory). Each step of the locks is traced under traceName ("COM1").
  explicit PosixSerialDevice(std::string lockDirectory, Clock& clock = SystemClock(),
                             std::string traceName = "port")
      : lockDirectory_(std::move(lockDirectory)), clock_(clock), traceName_(std::move(traceName)) {}
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;
  ~PosixSerialDevice() override;

  int open(const std::string& path) override;
  int configure() override;
  int modemLines(ModemLines& lines) override;
  int setDtrRts(bool on) override;
  int write(const char* data, std::size_t size, std::size_t& written) override;
  WaitResult waitWritable(int timeoutMs, int& error) override;
  int outputQueued(std::size_t& bytes) override;
  void discardOutput() override;
  void discardInput() override;
  int readInput(std::string& into, std::size_t limit) override;
  void close() override;
  std::string refusal() const override { return refusal_; }
  std::string notice() const override { return notice_; }
  std::string locksHeld() const override {
    return (lockFile_.empty() ? std::string("no lock file") : "the lock file " + lockFile_) + ", flock" +
           (exclusive_ ? ", exclusive mode" : ", no exclusive mode (it would outlive a killed holder here)");
  }

 private:
  enum class LockState { Absent, Held, Stale };
  // What the lock file at lock says: Held (with refusal_ set) when another
  // live program's or unreadable, Stale when its process has ended or it
  // names none; owner is the pid it names. Traced.
  LockState judgeLockFile(const std::string& lock, pid_t& owner);
  // Before the device is opened: takes the lock file where there is none.
  // EBUSY when another program holds it; a stale one is left for after the
  // flock.
  int takeFreeLockFile(const std::string& lock);
  // With the device's flock held: clears a stale lock file and takes it.
  int takeLockFileUnderFlock(const std::string& lock);
  void dropTempFile();
  void removeLockFile();
  // With the port taken: removes the private lock files that copies killed
  // before linking theirs into place have left (LockTempFilePid).
  void sweepEndedTempFiles();
  // A step of the locks in the trace; called only while tracing.
  void traceStep(std::string_view step) const;

  std::string lockDirectory_;
  Clock& clock_;
  std::string traceName_;
  int fd_ = -1;
  bool exclusive_ = false;
  std::string lockFile_;  // empty when none was made
  std::string tempFile_;  // the lock's contents, ready to be linked into place
  int tempError_ = 0;     // why no such file could be made in the lock directory
  std::string refusal_;
  std::string notice_;
};

// The pid a UUCP lock file holds, in either form: ten ASCII digits (blanks
// before them, a line feed after), or the four bytes of a binary pid that
// older programs wrote. 0 when it holds none (empty or garbled).
pid_t LockFilePid(std::string_view content);

// The name of a device's UUCP lock file, from the device node's full path:
// "LCK.." and its path under /dev with each "/" made "_", as other programs
// that lock pseudo-terminals name them (LCK..pts_0 for /dev/pts/0,
// LCK..ttyS0 for /dev/ttyS0); a node elsewhere by its own name.
std::string LockFileName(std::string_view device);

// The process id in the name of a private lock file made before it is
// linked into place, "LTMP." pid "." and six letters or digits; 0 for a
// name of any other form.
pid_t LockTempFilePid(std::string_view name);

// The line settings the port is opened with, applied to line (the other
// fields left as they are).
void SetLineDefaults(::termios& line);

// Whether the kernel ends exclusive mode (TIOCEXCL) on the terminal device
// when the program holding it dies, killed or not. A real serial driver
// does so at the last close; a pseudo-terminal keeps it while its other side
// is open, and /dev/tty may stand for one. False where this cannot be told.
bool ExclusiveModeEndsWithHolder(int fd);

// From the kernel's table of terminal drivers (the text of /proc/tty/drivers):
// whether the device number belongs to a pseudo-terminal, or to a node that
// leads on to another terminal (/dev/tty, /dev/ptmx, /dev/console).
bool IsIndirectOrPseudoTerminal(unsigned major, unsigned minor, std::string_view drivers);

}  // namespace rs
