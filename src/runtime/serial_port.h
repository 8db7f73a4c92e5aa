// COM1 and COM2: the modem's serial port as a file, with the handshake the
// dialer relies on (DTR and RTS raised while open, DSR awaited at open, CTS
// and DSR before each byte, output drained at close).
//
// Every wait blocks in poll() (through SerialDevice or Clock) and is bounded,
// so closing a port can never hang the end of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_device.h"
#include "runtime/errors.h"

namespace rs {

class Clock;

inline constexpr int DSR_OPEN_TIMEOUT_MS = 10000;  // wait for data-set-ready at open
inline constexpr int LINE_TIMEOUT_MS = 1000;       // CTS and DSR before each byte
inline constexpr int CLOCK_TICK_MS = 55;           // the modem lines are looked at once a tick
inline constexpr std::size_t TRANSMIT_BUFFER_SIZE = 512;
inline constexpr int CLOSE_PAUSE_MS = 50;  // lets the last character leave (one takes 33 ms at 300 bit/s)
// A device that takes no byte at all for this long is not ready:
// DeviceTimeout while writing, the rest discarded while closing.
inline constexpr int STALL_TIMEOUT_MS = 10000;

// Tests stand their own devices in: nullptr brings back the real ones.
using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

// How COM1 and COM2 are reached, kept in the runtime. The entry point hands
// over the build's defaults, and the run's devices once the map of the ports
// has chosen them; until then neither port exists and no lock folder is set.
struct SerialSetup {
  std::string com1;
  std::string com2;
  std::string lockDirectory;
  SerialDeviceFactory factory;  // empty: the real device
  // Run before every wait of an open port (the run brings the terminal up
  // to date there, as before a wait for a key); empty: nothing.
  std::function<void()> beforeWait;
};

// The set-up's device of port 1 or 2; empty for any other.
std::string SerialDevicePath(const SerialSetup& setup, int port);

// The error for a failed open of the device (an errno value):
// DeviceUnavailable for no such device (a link loop among them),
// PermissionDenied when refused or held by another program, TooManyFiles
// with no descriptor free, DeviceIoError otherwise.
Error SerialOpenError(int error);

// For the trace: the usual cause of a modem's answer ("NO DIALTONE": no
// line in the modem's socket), or empty where it has none to tell.
std::string ModemAnswerCause(std::string_view answer);
// The same for an error the port raised.
std::string SerialErrorCause(Error error);

class SerialPort {
 public:
  // Opens COM1 or COM2: line set to 300 7E1, DTR and RTS raised, DSR awaited.
  // Errors as SerialOpenError gives them; DeviceTimeout when DSR does not
  // come (the port is released).
  // Every wait goes by the clock.
  static std::unique_ptr<SerialPort> Open(const SerialSetup& setup, int port, Clock& clock);

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  // Releases a port that was not closed, without draining.
  ~SerialPort();

  // Sends the bytes as the line allows and returns without waiting for them
  // to leave. DeviceTimeout when CTS or DSR stays off (the port stays open),
  // DeviceIoError when the device fails or vanishes.
  void write(std::string_view bytes);

  // Sends what is still queued (a time-out discards it), pauses, drops DTR
  // and RTS and releases the port. DeviceIoError after the release when the
  // device failed while draining.
  void close();

  int port() const { return port_; }

 private:
  SerialPort(int port, std::unique_ptr<SerialDevice> device, Clock& clock, std::function<void()> beforeWait);
  void prepareWait();
  std::optional<Error> waitForDsr();
  std::optional<Error> waitForLines(bool& on);
  std::optional<Error> pump(bool& progress);
  std::optional<Error> waitForRoom();
  std::optional<Error> drain();
  std::optional<Error> drainOwnBuffer();
  std::optional<Error> drainDeviceQueue();
  void release(bool pause);
  void dropInput();
  // Raises the error, its usual cause traced first.
  [[noreturn]] void fail(Error error);
  void traceLines(const ModemLines& lines);
  void traceSent(std::string_view bytes);
  void traceAnswers();

  int port_;
  std::unique_ptr<SerialDevice> device_;
  Clock& clock_;
  std::function<void()> beforeWait_;
  std::string buffer_;  // bytes the device has not taken yet
  bool open_ = true;
  bool failed_ = false;                  // the device failed: nothing more is sent on close
  std::string name_;                     // "COM1", for the trace
  std::string lineSent_;                 // the trace's line being sent, up to its carriage return
  std::vector<std::string> linesSent_;   // for the trace to tell the modem's echo from its answers
  std::optional<ModemLines> linesSeen_;  // the trace's last sample of the modem lines
};

}  // namespace rs
