// A scripted serial device, on the clock that moves only when something
// waits, so the modem's time-outs run in no time at all.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/serial_device.h"

namespace rs::testing {

// What the test sets up and later inspects; it outlives the device, which
// the port owns.
struct FakeLine {
  explicit FakeLine(FakeClock& c) : clock(c) {}
  FakeClock& clock;

  int openError = 0;
  int configureError = 0;
  bool hasModemLines = true;
  // DSR and CTS as functions of the clock; on by default.
  std::function<bool(std::int64_t)> dsr = [](std::int64_t) { return true; };
  std::function<bool(std::int64_t)> cts = [](std::int64_t) { return true; };
  std::int64_t vanishAt = -1;   // from then on every call fails with EIO
  std::size_t capacity = 4096;  // the driver's queue
  double bytesPerMs = 0.03;     // 300 bit/s; 0: nothing ever leaves
  std::function<void(char)> onTaken;
  std::string input;  // what the modem sent back, there to be read

  // What happened.
  std::string path;
  std::string taken;  // every byte the driver accepted
  std::size_t queued = 0;
  std::int64_t lastDrain = 0;
  double drainCarry = 0;
  bool opened = false;
  bool configured = false;
  bool closed = false;
  bool dtrRts = false;
  std::vector<std::pair<std::int64_t, bool>> lineChanges;  // time, DTR and RTS on
  int outputDiscards = 0;
  int inputDiscards = 0;
  int inputReads = 0;
  std::int64_t queueEmptyAt = -1;

  bool vanished() const { return vanishAt >= 0 && clock.now >= vanishAt; }
  void advanceQueue() {
    const std::int64_t now = clock.now;
    if (queued > 0 && bytesPerMs > 0) {
      drainCarry += static_cast<double>(now - lastDrain) * bytesPerMs;
      auto gone = static_cast<std::size_t>(drainCarry);
      drainCarry -= static_cast<double>(gone);
      if (gone >= queued) {
        queueEmptyAt = now;
        queued = 0;
        drainCarry = 0;
      } else {
        queued -= gone;
      }
    }
    lastDrain = now;
  }
};

class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(FakeLine& line) : line_(line) {}

  int open(const std::string& path) override {
    line_.path = path;
    if (line_.openError != 0) return line_.openError;
    line_.opened = true;
    line_.lastDrain = line_.clock.now;
    return 0;
  }
  int configure() override {
    if (line_.configureError != 0) return line_.configureError;
    line_.configured = true;
    return 0;
  }
  int modemLines(ModemLines& lines) override {
    if (line_.vanished()) return EIO;
    if (!line_.hasModemLines) {
      lines = {false, true, true};
    } else {
      lines = {true, line_.dsr(line_.clock.now), line_.cts(line_.clock.now)};
    }
    return 0;
  }
  int setDtrRts(bool on) override {
    if (line_.vanished()) return EIO;
    line_.dtrRts = on;
    line_.lineChanges.emplace_back(line_.clock.now, on);
    return 0;
  }
  int write(const char* data, std::size_t size, std::size_t& written) override {
    written = 0;
    if (line_.vanished()) return EIO;
    line_.advanceQueue();
    written = std::min(size, line_.capacity - line_.queued);
    line_.queued += written;
    for (std::size_t i = 0; i < written; ++i) {
      line_.taken.push_back(data[i]);
      if (line_.onTaken) line_.onTaken(data[i]);
    }
    return 0;
  }
  WaitResult waitWritable(int timeoutMs, int& error) override {
    error = 0;
    if (line_.vanished()) {
      error = EIO;
      return WaitResult::Failed;
    }
    line_.advanceQueue();
    if (line_.queued < line_.capacity) return WaitResult::Ready;
    if (line_.bytesPerMs <= 0) {
      line_.clock.sleepMs(timeoutMs);
      return WaitResult::TimedOut;
    }
    auto needed = static_cast<int>(1.0 / line_.bytesPerMs) + 1;
    line_.clock.sleepMs(std::min(needed, timeoutMs));
    line_.advanceQueue();
    return line_.queued < line_.capacity ? WaitResult::Ready : WaitResult::TimedOut;
  }
  int outputQueued(std::size_t& bytes) override {
    if (line_.vanished()) return EIO;
    line_.advanceQueue();
    bytes = line_.queued;
    return 0;
  }
  void discardOutput() override {
    line_.queued = 0;
    ++line_.outputDiscards;
  }
  void discardInput() override {
    ++line_.inputDiscards;
    line_.input.clear();
  }
  int readInput(std::string& into, std::size_t limit) override {
    ++line_.inputReads;
    into += line_.input.substr(0, limit);
    line_.input.clear();
    return 0;
  }
  void close() override { line_.closed = true; }

 private:
  FakeLine& line_;
};

}  // namespace rs::testing
