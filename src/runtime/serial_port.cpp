#include "runtime/serial_port.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/signals.h"
#include "runtime/errors.h"

namespace rs {
namespace {

int Remaining(std::int64_t start, std::int64_t now, int limit) {
  return static_cast<int>(std::max<std::int64_t>(0, limit - (now - start)));
}

}  // namespace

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
  std::unique_ptr<SerialDevice> device =
      setup.factory ? setup.factory() : std::make_unique<PosixSerialDevice>(setup.lockDirectory, clock);
  std::string path = SerialDevicePath(setup, port);
  if (path.empty()) RaiseError(Error::DeviceUnavailable);
  if (int error = device->open(path); error != 0) {
    const std::string why = device->refusal();
    if (why.empty()) RaiseError(SerialOpenError(error));
    RaiseErrorWithNote(SerialOpenError(error), "COM" + std::to_string(port) + ": " + why);
  }
  if (const std::string told = device->notice(); !told.empty() && setup.notice)
    setup.notice("COM" + std::to_string(port) + ": " + told);

  std::unique_ptr<SerialPort> serial(new SerialPort(port, std::move(device), clock, setup.beforeWait));
  if (int error = serial->device_->configure(); error != 0) {
    serial->release(false);
    RaiseError(SerialOpenError(error));
  }
  if (int error = serial->device_->setDtrRts(true); error != 0) {
    serial->release(false);
    RaiseError(Error::DeviceIoError);
  }
  if (auto error = serial->waitForDsr()) {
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
    if (!lines.available || lines.dsr) return std::nullopt;
    int left = Remaining(start, clock_.nowMs(), DSR_OPEN_TIMEOUT_MS);
    if (left == 0) return Error::DeviceTimeout;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    device_->discardInput();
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
    on = !lines.available || (lines.cts && lines.dsr);
    if (on) return std::nullopt;
    if (!shown) prepareWait();
    int left = Remaining(start, clock_.nowMs(), LINE_TIMEOUT_MS);
    if (left == 0) return std::nullopt;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    device_->discardInput();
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

void SerialPort::write(std::string_view bytes) {
  for (char byte : bytes) {
    bool on = false;
    if (auto error = waitForLines(on)) RaiseError(*error);
    if (!on) RaiseError(Error::DeviceTimeout);
    if (buffer_.size() >= TRANSMIT_BUFFER_SIZE) {
      if (auto error = waitForRoom()) RaiseError(*error);
    }
    buffer_.push_back(byte);
    bool progress = false;
    if (auto error = pump(progress)) RaiseError(*error);
  }
  device_->discardInput();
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
    device_->discardInput();
  }
}

std::optional<Error> SerialPort::drain() {
  std::optional<Error> error = drainOwnBuffer();
  if (!error) error = drainDeviceQueue();
  if (error == Error::DeviceTimeout) {
    // The modem would not take the rest: it is thrown away.
    buffer_.clear();
    device_->discardOutput();
    return std::nullopt;
  }
  return error;
}

void SerialPort::release(bool pause) {
  if (!open_) return;
  open_ = false;
  buffer_.clear();
  if (pause) clock_.sleepMs(CLOSE_PAUSE_MS);
  device_->discardInput();
  device_->setDtrRts(false);
  device_->close();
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
