#include "runtime/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/signals.h"
#include "platform/trace.h"
#include "runtime/errors.h"

namespace rs {
namespace {

int Remaining(std::int64_t start, std::int64_t now, int limit) {
  return static_cast<int>(std::max<std::int64_t>(0, limit - (now - start)));
}

// The longest answer kept for the trace: a modem's few result codes.
constexpr std::size_t TRACE_INPUT_LIMIT = 4096;

std::string OpenErrorCause(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return "no such device here (ringsmith --list-ports shows this machine's)";
    case EACCES:
    case EPERM: return "you may not open it: not in its group, usually dialout (see ringsmith --list-ports)";
    case EBUSY:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:
      return "another program holds the port (ModemManager takes new modems for its own: see the README)";
    default: return {};
  }
}

}  // namespace

std::string ModemAnswerCause(std::string_view answer) {
  if (answer == "NO DIALTONE" || answer == "NO DIAL TONE")
    return "the modem hears no dial tone: no telephone line in its socket";
  if (answer == "BUSY") return "the number called is busy";
  if (answer == "NO CARRIER")
    return "the call ended or was never connected (for a voice call, usual at hang-up)";
  if (answer == "NO ANSWER") return "nobody answered";
  if (answer == "ERROR") return "the modem refused a command";
  return {};
}

std::string SerialErrorCause(Error error) {
  switch (error) {
    case Error::DeviceTimeout:
      return "the modem did not raise DSR (or CTS) in time: it is off, or its cable has no modem lines";
    case Error::DeviceIoError: return "the device failed, hung up or was unplugged";
    case Error::DeviceUnavailable: return "no such device here (ringsmith --list-ports shows this machine's)";
    case Error::PermissionDenied:
      return "the port is held by another program (ModemManager, say) or you may not open it";
    default: return {};
  }
}

std::string SerialDevicePath(const SerialSetup& setup, int port) {
  if (port == 1) return setup.com1;
  if (port == 2) return setup.com2;
  return {};
}

// The system's error sorted by the one errno table, as a port tells it:
//
//   condition                      error
//   NotFound, PathNotFound,
//   NotThatKind, DeviceUnavailable DeviceUnavailable (no such node, a link in a circle, a
//                                  directory, a node without its hardware or no terminal)
//   AccessDenied, InUse            PermissionDenied (not in the port's group; opened
//                                  exclusively, a live lock file, the flock of another)
//   TooManyFiles                   TooManyFiles
//   anything else                  DeviceIoError
Error SerialOpenError(int error) {
  switch (ClassifyErrno(error)) {
    case DiskCondition::NotFound:
    case DiskCondition::PathNotFound:
    case DiskCondition::NotThatKind:
    case DiskCondition::DeviceUnavailable: return Error::DeviceUnavailable;
    case DiskCondition::AccessDenied:
    case DiskCondition::InUse: return Error::PermissionDenied;
    case DiskCondition::TooManyFiles: return Error::TooManyFiles;
    case DiskCondition::Ok:
    case DiskCondition::ReadOnly:
    case DiskCondition::DiskFull:
    case DiskCondition::NameTooLong:
    case DiskCondition::OutOfMemory:
    case DiskCondition::IoError: break;
  }
  return Error::DeviceIoError;
}

SerialPort::SerialPort(int port, std::unique_ptr<SerialDevice> device, Clock& clock,
                       std::function<void()> beforeWait)
    : port_(port), device_(std::move(device)), clock_(clock), beforeWait_(std::move(beforeWait)) {
  buffer_.reserve(TRANSMIT_BUFFER_SIZE);
}

SerialPort::~SerialPort() {
  if (open_) release(false);
}

std::unique_ptr<SerialPort> SerialPort::Open(const SerialSetup& setup, int port, Clock& clock) {
  const std::string name = "COM" + std::to_string(port);
  std::unique_ptr<SerialDevice> device =
      setup.factory ? setup.factory() : std::make_unique<PosixSerialDevice>(setup.lockDirectory, clock, name);
  std::string path = SerialDevicePath(setup, port);
  if (path.empty()) RaiseError(Error::DeviceUnavailable);
  if (Tracing()) Trace(name + ": opening " + TraceBytes(path));
  if (int error = device->open(path); error != 0) {
    const std::string why = device->refusal();
    if (Tracing()) {
      Trace(name + ": open refused (" + std::strerror(error) + ")" + (why.empty() ? "" : ": " + why));
      if (const std::string cause = OpenErrorCause(error); !cause.empty()) Trace(name + ": " + cause);
    }
    if (why.empty()) RaiseError(SerialOpenError(error));
    RaiseErrorWithNote(SerialOpenError(error), name + ": " + why);
  }
  if (Tracing()) {
    const std::string locks = device->locksHeld();
    Trace(name + ": opened" + (locks.empty() ? std::string() : ", holding " + locks));
    // A lock folder that takes no lock file is the system's choice (root
    // alone may write /run/lock on some): told here, not after the screen.
    if (const std::string told = device->notice(); !told.empty()) Trace(name + ": " + told);
  }

  std::unique_ptr<SerialPort> serial(new SerialPort(port, std::move(device), clock, setup.beforeWait));
  serial->name_ = name;
  if (int error = serial->device_->configure(); error != 0) {
    if (Tracing()) Trace(name + ": line settings refused (" + std::strerror(error) + ")");
    serial->release(false);
    RaiseError(SerialOpenError(error));
  }
  if (Tracing())
    Trace(name + ": line set to 300 bit/s, 7 data bits, even parity, 1 stop bit (8N1 on a pseudo-terminal)");
  if (int error = serial->device_->setDtrRts(true); error != 0) {
    if (Tracing()) Trace(name + ": DTR and RTS could not be raised (" + std::strerror(error) + ")");
    serial->release(false);
    RaiseError(Error::DeviceIoError);
  }
  if (Tracing()) Trace(name + ": DTR and RTS raised; waiting for DSR");
  if (auto error = serial->waitForDsr()) {
    if (Tracing()) Trace(name + ": " + SerialErrorCause(*error));
    serial->release(false);
    RaiseError(*error);
  }
  return serial;
}

// Not once the program is being ended from outside: releasing the modem
// must not wait on a terminal that may be gone.
void SerialPort::prepareWait() {
  if (beforeWait_ && PendingTerminationSignal() == 0) beforeWait_();
}

std::optional<Error> SerialPort::waitForDsr() {
  // The person sees what the program is waiting for ("Dialing ..."),
  // however long the modem takes.
  prepareWait();
  const std::int64_t start = clock_.nowMs();
  for (;;) {
    ModemLines lines;
    if (device_->modemLines(lines) != 0) return Error::DeviceIoError;
    traceLines(lines);
    if (!lines.available || lines.dsr) return std::nullopt;
    int left = Remaining(start, clock_.nowMs(), DSR_OPEN_TIMEOUT_MS);
    if (left == 0) return Error::DeviceTimeout;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    dropInput();
  }
}

// Waits while CTS or DSR is off, at most LINE_TIMEOUT_MS from now; on is
// false after a time-out.
std::optional<Error> SerialPort::waitForLines(bool& on) {
  const std::int64_t start = clock_.nowMs();
  for (bool shown = false;; shown = true) {
    ModemLines lines;
    if (device_->modemLines(lines) != 0) {
      failed_ = true;
      return Error::DeviceIoError;
    }
    traceLines(lines);
    on = !lines.available || (lines.cts && lines.dsr);
    if (on) return std::nullopt;
    if (!shown) prepareWait();
    int left = Remaining(start, clock_.nowMs(), LINE_TIMEOUT_MS);
    if (left == 0) return std::nullopt;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    dropInput();
  }
}

// Hands the device as much of the buffer as it takes now.
std::optional<Error> SerialPort::pump(bool& progress) {
  progress = false;
  while (!buffer_.empty()) {
    std::size_t written = 0;
    if (device_->write(buffer_.data(), buffer_.size(), written) != 0) {
      failed_ = true;  // EIO or ENXIO: hung up or unplugged
      return Error::DeviceIoError;
    }
    if (written == 0) break;
    progress = true;
    buffer_.erase(0, written);
  }
  return std::nullopt;
}

// With the buffer full, waits in poll() until the device takes some of it.
std::optional<Error> SerialPort::waitForRoom() {
  prepareWait();
  const std::int64_t start = clock_.nowMs();
  while (buffer_.size() >= TRANSMIT_BUFFER_SIZE) {
    bool progress = false;
    if (auto error = pump(progress)) return error;
    if (progress) continue;
    int left = Remaining(start, clock_.nowMs(), STALL_TIMEOUT_MS);
    if (left == 0) return Error::DeviceTimeout;
    int error = 0;
    WaitResult result = device_->waitWritable(left, error);
    if (result == WaitResult::Failed) {
      failed_ = true;
      return Error::DeviceIoError;
    }
    if (result == WaitResult::Ready) {
      if (auto error = pump(progress)) return error;
      // Writable by poll() yet nothing taken: wait a tick rather than spin.
      if (!progress) clock_.sleepMs(CLOCK_TICK_MS);
    }
  }
  return std::nullopt;
}

void SerialPort::fail(Error error) {
  if (Tracing()) Trace(name_ + ": " + SerialErrorCause(error));
  RaiseError(error);
}

void SerialPort::write(std::string_view bytes) {
  traceSent(bytes);
  for (char byte : bytes) {
    bool on = false;
    if (auto error = waitForLines(on)) fail(*error);
    if (!on) fail(Error::DeviceTimeout);
    if (buffer_.size() >= TRANSMIT_BUFFER_SIZE) {
      if (auto error = waitForRoom()) fail(*error);
    }
    buffer_.push_back(byte);
    bool progress = false;
    if (auto error = pump(progress)) fail(*error);
  }
  dropInput();
}

std::optional<Error> SerialPort::drainOwnBuffer() {
  std::int64_t lastProgress = clock_.nowMs();
  while (!buffer_.empty()) {
    bool on = false;
    if (auto error = waitForLines(on)) return error;
    if (!on) return Error::DeviceTimeout;
    bool progress = false;
    if (auto error = pump(progress)) return error;
    if (buffer_.empty()) break;
    if (progress) lastProgress = clock_.nowMs();
    int left = Remaining(lastProgress, clock_.nowMs(), STALL_TIMEOUT_MS);
    if (left == 0) return Error::DeviceTimeout;
    int error = 0;
    WaitResult result = device_->waitWritable(std::min(CLOCK_TICK_MS, left), error);
    if (result == WaitResult::Failed) {
      failed_ = true;
      return Error::DeviceIoError;
    }
  }
  return std::nullopt;
}

// Waits until the driver has sent everything, looking once a tick.
std::optional<Error> SerialPort::drainDeviceQueue() {
  std::int64_t lastProgress = clock_.nowMs();
  std::size_t lastQueued = static_cast<std::size_t>(-1);
  std::int64_t offSince = -1;
  for (;;) {
    std::size_t queued = 0;
    if (device_->outputQueued(queued) != 0) {
      failed_ = true;
      return Error::DeviceIoError;
    }
    if (queued == 0) return std::nullopt;
    const std::int64_t now = clock_.nowMs();
    if (queued < lastQueued) {
      lastQueued = queued;
      lastProgress = now;
    }
    if (now - lastProgress >= STALL_TIMEOUT_MS) return Error::DeviceTimeout;
    ModemLines lines;
    if (device_->modemLines(lines) != 0) {
      failed_ = true;
      return Error::DeviceIoError;
    }
    if (!lines.available || (lines.cts && lines.dsr)) {
      offSince = -1;
    } else if (offSince < 0) {
      offSince = now;
    } else if (now - offSince >= LINE_TIMEOUT_MS) {
      return Error::DeviceTimeout;
    }
    clock_.sleepMs(CLOCK_TICK_MS);
    CheckTerminationSignal();
    dropInput();
  }
}

std::optional<Error> SerialPort::drain() {
  if (Tracing()) Trace(name_ + ": draining what is still to be sent");
  std::optional<Error> error = drainOwnBuffer();
  if (!error) error = drainDeviceQueue();
  if (error == Error::DeviceTimeout) {
    // The modem would not take the rest: it is thrown away.
    if (Tracing())
      Trace(name_ + ": the modem took no more; " + std::to_string(buffer_.size()) + " bytes thrown away");
    buffer_.clear();
    device_->discardOutput();
    return std::nullopt;
  }
  if (Tracing()) Trace(name_ + (error ? ": the drain failed" : ": drained"));
  return error;
}

// While a trace is written the port's input is kept until the port is
// released, for the trace to show what the modem answered; the port is
// never read before. Otherwise it is thrown away as it comes.
void SerialPort::dropInput() {
  if (!Tracing()) device_->discardInput();
}

void SerialPort::traceLines(const ModemLines& lines) {
  if (!Tracing()) return;
  if (linesSeen_ && linesSeen_->available == lines.available && linesSeen_->dsr == lines.dsr &&
      linesSeen_->cts == lines.cts)
    return;
  linesSeen_ = lines;
  if (!lines.available) {
    Trace(name_ + ": modem lines: none on this device (DSR and CTS count as on)");
  } else {
    Trace(name_ + ": modem lines: DSR " + (lines.dsr ? "on" : "off") + ", CTS " + (lines.cts ? "on" : "off"));
  }
}

// One event for each command line, once its carriage return is handed over.
void SerialPort::traceSent(std::string_view bytes) {
  if (!Tracing()) return;
  for (char byte : bytes) {
    lineSent_ += byte;
    if (byte == '\r') {
      Trace(name_ + ": sending " + TraceBytes(lineSent_));
      lineSent_.pop_back();
      linesSent_.push_back(std::move(lineSent_));
      lineSent_.clear();
    }
  }
}

void SerialPort::traceAnswers() {
  std::string input;
  const int error = device_->readInput(input, TRACE_INPUT_LIMIT);
  if (error != 0) Trace(name_ + ": the modem's answers could not be read (" + std::strerror(error) + ")");
  if (input.empty() && error == 0) Trace(name_ + ": the modem answered nothing");
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (std::find(linesSent_.begin(), linesSent_.end(), line) != linesSent_.end()) {
      Trace(name_ + ": the modem echoed " + TraceBytes(line));
      continue;
    }
    std::string event = name_ + ": the modem answered " + TraceBytes(line);
    if (const std::string cause = ModemAnswerCause(line); !cause.empty()) event += " (" + cause + ")";
    Trace(event);
  }
}

void SerialPort::release(bool pause) {
  if (!open_) return;
  open_ = false;
  buffer_.clear();
  if (pause) clock_.sleepMs(CLOSE_PAUSE_MS);
  if (Tracing()) traceAnswers();
  device_->discardInput();
  device_->setDtrRts(false);
  device_->close();
  if (Tracing()) Trace(name_ + ": DTR and RTS dropped, port released");
}

void SerialPort::close() {
  if (!open_) return;
  // Draining and the pause may take a while: the screen is shown first.
  prepareWait();
  std::optional<Error> error = failed_ ? std::nullopt : drain();
  release(!failed_ && !error);
  if (error) RaiseError(*error);
}

}  // namespace rs
