#include "runtime/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/signals.h"
#include "runtime/errors.h"

namespace rs {
namespace {

int Remaining(std::int64_t start, std::int64_t now, int limit) {
  return static_cast<int>(std::max<std::int64_t>(0, limit - (now - start)));
}

constexpr int DEVICE_IO_ERROR = 57;
constexpr int DEVICE_TIMEOUT = 24;

}  // namespace

std::string SerialDevicePath(const SerialSetup& setup, int port) {
  if (port == 1) return setup.com1;
  if (port == 2) return setup.com2;
  return {};
}

int SerialOpenErrorNumber(int error) {
  switch (error) {
    case ENOENT:  // no such node: the port is not on this machine
    case ENXIO:   // a node without its hardware
    case ENODEV:
    case ENOTDIR:
    case ELOOP:   // a link that leads round in a circle: no device at its end
    case ENOTTY:  // the node is no terminal device at all
    case EISDIR:  // nor is a directory
      return 68;
    case EACCES:  // not in the group that owns the port
    case EPERM:
    case EBUSY:  // opened exclusively, or a live lock file
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:  // flock held by another program
      return 70;
    case EMFILE:
    case ENFILE: return 67;
    default: return DEVICE_IO_ERROR;
  }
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
  if (path.empty()) RaiseError(68);
  if (int error = device->open(path); error != 0) {
    const std::string why = device->refusal();
    if (why.empty()) RaiseError(SerialOpenErrorNumber(error));
    RaiseErrorWithNote(SerialOpenErrorNumber(error), "COM" + std::to_string(port) + ": " + why);
  }
  if (const std::string told = device->notice(); !told.empty() && setup.notice)
    setup.notice("COM" + std::to_string(port) + ": " + told);

  std::unique_ptr<SerialPort> serial(new SerialPort(port, std::move(device), clock, setup.beforeWait));
  if (int error = serial->device_->configure(); error != 0) {
    serial->release(false);
    RaiseError(SerialOpenErrorNumber(error));
  }
  if (int error = serial->device_->setDtrRts(true); error != 0) {
    serial->release(false);
    RaiseError(DEVICE_IO_ERROR);
  }
  if (int number = serial->waitForDsr(); number != 0) {
    serial->release(false);
    RaiseError(number);
  }
  return serial;
}

// Not once the program is being ended from outside: releasing the modem
// must not wait on a terminal that may be gone.
void SerialPort::prepareWait() {
  if (beforeWait_ && PendingTerminationSignal() == 0) beforeWait_();
}

int SerialPort::waitForDsr() {
  // The person sees what the program is waiting for ("Dialing ..."),
  // however long the modem takes.
  prepareWait();
  const std::int64_t start = clock_.nowMs();
  for (;;) {
    ModemLines lines;
    if (device_->modemLines(lines) != 0) return DEVICE_IO_ERROR;
    if (!lines.available || lines.dsr) return 0;
    int left = Remaining(start, clock_.nowMs(), DSR_OPEN_TIMEOUT_MS);
    if (left == 0) return DEVICE_TIMEOUT;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    device_->discardInput();
  }
}

// Waits while CTS or DSR is off, at most LINE_TIMEOUT_MS from now; on is
// false after a time-out.
int SerialPort::waitForLines(bool& on) {
  const std::int64_t start = clock_.nowMs();
  for (bool shown = false;; shown = true) {
    ModemLines lines;
    if (device_->modemLines(lines) != 0) {
      failed_ = true;
      return DEVICE_IO_ERROR;
    }
    on = !lines.available || (lines.cts && lines.dsr);
    if (on) return 0;
    if (!shown) prepareWait();
    int left = Remaining(start, clock_.nowMs(), LINE_TIMEOUT_MS);
    if (left == 0) return 0;
    clock_.sleepMs(std::min(CLOCK_TICK_MS, left));
    CheckTerminationSignal();
    device_->discardInput();
  }
}

// Hands the device as much of the buffer as it takes now.
int SerialPort::pump(bool& progress) {
  progress = false;
  while (!buffer_.empty()) {
    std::size_t written = 0;
    if (device_->write(buffer_.data(), buffer_.size(), written) != 0) {
      failed_ = true;  // EIO or ENXIO: hung up or unplugged
      return DEVICE_IO_ERROR;
    }
    if (written == 0) break;
    progress = true;
    buffer_.erase(0, written);
  }
  return 0;
}

// With the buffer full, waits in poll() until the device takes some of it.
int SerialPort::waitForRoom() {
  prepareWait();
  const std::int64_t start = clock_.nowMs();
  while (buffer_.size() >= TRANSMIT_BUFFER_SIZE) {
    bool progress = false;
    if (int number = pump(progress); number != 0) return number;
    if (progress) continue;
    int left = Remaining(start, clock_.nowMs(), STALL_TIMEOUT_MS);
    if (left == 0) return DEVICE_TIMEOUT;
    int error = 0;
    WaitResult result = device_->waitWritable(left, error);
    if (result == WaitResult::Failed) {
      failed_ = true;
      return DEVICE_IO_ERROR;
    }
    if (result == WaitResult::Ready) {
      if (int number = pump(progress); number != 0) return number;
      // Writable by poll() yet nothing taken: wait a tick rather than spin.
      if (!progress) clock_.sleepMs(CLOCK_TICK_MS);
    }
  }
  return 0;
}

void SerialPort::write(std::string_view bytes) {
  for (char byte : bytes) {
    bool on = false;
    if (int number = waitForLines(on); number != 0) RaiseError(number);
    if (!on) RaiseError(DEVICE_TIMEOUT);
    if (buffer_.size() >= TRANSMIT_BUFFER_SIZE) {
      if (int number = waitForRoom(); number != 0) RaiseError(number);
    }
    buffer_.push_back(byte);
    bool progress = false;
    if (int number = pump(progress); number != 0) RaiseError(number);
  }
  device_->discardInput();
}

int SerialPort::drainOwnBuffer() {
  std::int64_t lastProgress = clock_.nowMs();
  while (!buffer_.empty()) {
    bool on = false;
    if (int number = waitForLines(on); number != 0) return number;
    if (!on) return DEVICE_TIMEOUT;
    bool progress = false;
    if (int number = pump(progress); number != 0) return number;
    if (buffer_.empty()) break;
    if (progress) lastProgress = clock_.nowMs();
    int left = Remaining(lastProgress, clock_.nowMs(), STALL_TIMEOUT_MS);
    if (left == 0) return DEVICE_TIMEOUT;
    int error = 0;
    WaitResult result = device_->waitWritable(std::min(CLOCK_TICK_MS, left), error);
    if (result == WaitResult::Failed) {
      failed_ = true;
      return DEVICE_IO_ERROR;
    }
  }
  return 0;
}

// Waits until the driver has sent everything, looking once a tick.
int SerialPort::drainDeviceQueue() {
  std::int64_t lastProgress = clock_.nowMs();
  std::size_t lastQueued = static_cast<std::size_t>(-1);
  std::int64_t offSince = -1;
  for (;;) {
    std::size_t queued = 0;
    if (device_->outputQueued(queued) != 0) {
      failed_ = true;
      return DEVICE_IO_ERROR;
    }
    if (queued == 0) return 0;
    const std::int64_t now = clock_.nowMs();
    if (queued < lastQueued) {
      lastQueued = queued;
      lastProgress = now;
    }
    if (now - lastProgress >= STALL_TIMEOUT_MS) return DEVICE_TIMEOUT;
    ModemLines lines;
    if (device_->modemLines(lines) != 0) {
      failed_ = true;
      return DEVICE_IO_ERROR;
    }
    if (!lines.available || (lines.cts && lines.dsr)) {
      offSince = -1;
    } else if (offSince < 0) {
      offSince = now;
    } else if (now - offSince >= LINE_TIMEOUT_MS) {
      return DEVICE_TIMEOUT;
    }
    clock_.sleepMs(CLOCK_TICK_MS);
    CheckTerminationSignal();
    device_->discardInput();
  }
}

int SerialPort::drain() {
  int number = drainOwnBuffer();
  if (number == 0) number = drainDeviceQueue();
  if (number == DEVICE_TIMEOUT) {
    // The modem would not take the rest: it is thrown away.
    buffer_.clear();
    device_->discardOutput();
    return 0;
  }
  return number;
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
  int number = failed_ ? 0 : drain();
  release(!failed_ && number == 0);
  if (number != 0) RaiseError(number);
}

}  // namespace rs
