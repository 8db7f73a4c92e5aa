#include "runtime/serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "platform/fake_clock.h"
#include "runtime/fake_serial_device.h"
#include "runtime/files.h"
#include "runtime/scratch_directory.h"  // ErrorOf
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"
#include "terminal/display.h"

namespace rs {
namespace {

using testing::ErrorOf;
using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSerialDevice;
using testing::Seconds;

// The port's times in literal milliseconds, not read from the program's
// constants (a test that read them would pass whatever they were): the
// clock tick the lines are looked at by, the pause that lets the last
// character leave, the bound on a device that takes nothing; and the size
// of the transmit buffer.
constexpr int TICK_MS = 55;
constexpr int LAST_BYTE_PAUSE_MS = 50;
constexpr int STALL_MS = 10000;
constexpr std::size_t BUFFER_BYTES = 512;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentRunState().serial.com1 = "/dev/fake-com1";
    CurrentRunState().serial.com2 = "/dev/fake-com2";
    CurrentRunState().serial.factory = [this] {
      // Each open gets the next line; the last one is used again.
      FakeLine& line = lines_.size() > 1 && next_ < lines_.size() ? lines_[next_++] : lines_.back();
      return std::make_unique<FakeSerialDevice>(line);
    };
    start_ = clock_.now;
  }
  std::int64_t elapsed() const { return clock_.now - start_; }
  bool lastLinesDropped() { return !line().lineChanges.empty() && !line().lineChanges.back().second; }
  FakeLine& line() { return lines_.front(); }

  FakeClock clock_;
  std::deque<FakeLine> lines_{FakeLine(clock_)};
  std::size_t next_ = 0;
  std::int64_t start_ = 0;
  testing::TestRunState run_{clock_};
};

TEST_F(SerialPortTest, SendsTheBytesUnchangedAndEndsLinesWithCrAlone) {
  stmt::OpenFile("COM2:", FileMode::Output, 1);
  EXPECT_EQ(line().path, "/dev/fake-com2");
  EXPECT_TRUE(line().configured);
  EXPECT_TRUE(line().dtrRts);
  stmt::WriteText(1, "ATDT123");
  stmt::EndLine(1);
  stmt::WriteText(1, "+++ATH");
  stmt::EndLine(1);
  stmt::CloseFile(1);
  EXPECT_EQ(line().taken, "ATDT123\r+++ATH\r");
  EXPECT_TRUE(line().closed);
  EXPECT_TRUE(lastLinesDropped());
  EXPECT_FALSE(stmt::IsFileOpen(1));
}

TEST_F(SerialPortTest, OpenWaitsForDsrInTicks) {
  line().dsr = [this](std::int64_t t) { return t >= start_ + 3000; };
  stmt::OpenFile("com1:", FileMode::Output, 1);
  EXPECT_GE(elapsed(), 3000);
  EXPECT_LT(elapsed(), 3000 + TICK_MS);
  ASSERT_FALSE(line().lineChanges.empty());
  EXPECT_EQ(line().lineChanges.front(), std::make_pair(start_, true))
      << "DTR and RTS are raised before the wait";
  for (int sleep : clock_.sleeps) {
    EXPECT_GT(sleep, 0);
    EXPECT_LE(sleep, TICK_MS);
  }
}

TEST_F(SerialPortTest, NoDsrWithinTenSecondsReleasesThePort) {
  line().dsr = [](std::int64_t) { return false; };
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 24);
  EXPECT_EQ(elapsed(), Seconds(10));
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_TRUE(line().closed);
  EXPECT_TRUE(lastLinesDropped());

  line().dsr = [](std::int64_t) { return true; };
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 0) << "the port was given back";
}

TEST_F(SerialPortTest, ADeviceWithoutModemLinesCountsThemAsOn) {
  line().hasModemLines = false;
  line().dsr = line().cts = [](std::int64_t) { return false; };
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, "ATDT");
  stmt::EndLine(1);
  stmt::CloseFile(1);
  EXPECT_EQ(line().taken, "ATDT\r");
}

TEST_F(SerialPortTest, OpenErrors) {
  // The one errno table, as a port tells its conditions.
  const std::pair<int, int> cases[] = {
      {ENOENT, 68}, {ENOTDIR, 68}, {ELOOP, 68}, {ENXIO, 68},  {ENODEV, 68}, {EISDIR, 68},
      {ENOTTY, 68}, {EACCES, 70},  {EPERM, 70}, {EBUSY, 70},  {EAGAIN, 70}, {EWOULDBLOCK, 70},
      {EMFILE, 67}, {ENFILE, 67},  {EIO, 57},   {EINVAL, 57}, {EROFS, 57},  {ENOSPC, 57}};
  for (auto [error, number] : cases) {
    line().openError = error;
    EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), number) << "errno " << error;
    EXPECT_FALSE(stmt::IsFileOpen(1));
  }
  line().openError = 0;
  for (auto [error, number] : {std::pair{ENOTTY, 68}, std::pair{EIO, 57}}) {
    line().configureError = error;
    line().closed = false;
    EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), number) << "errno " << error;
    EXPECT_TRUE(line().closed);
  }
}

TEST_F(SerialPortTest, PortNames) {
  lines_.emplace_back(clock_);
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("com1:", FileMode::Output, 2); }), 55);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM2:", FileMode::Output, 2); }), 0);
  stmt::CloseAllFiles();
  // A port number other than 1 or 2 is a disk name with a colon.
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM3:", FileMode::Output, 1); }), 64);
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM0:", FileMode::Output, 1); }), 64);
  CurrentRunState().serial.com1 = "";
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 68);
}

TEST_F(SerialPortTest, EachByteWaitsForCtsUpToOneSecond) {
  // The modem drops CTS for a while after every byte it takes.
  std::int64_t offUntil = 0;
  int offFor = 900;
  line().cts = [&](std::int64_t t) { return t >= offUntil; };
  line().onTaken = [&](char) { offUntil = clock_.now + offFor; };
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, "ATDT");  // 2.7 s in all, under a second for each byte
  EXPECT_GE(elapsed(), 3 * 900);
  EXPECT_EQ(line().taken, "ATDT");

  offFor = 1100;
  clock_.now = offUntil;  // CTS back on
  stmt::WriteText(1, "1");
  const std::int64_t stalled = clock_.now;
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "23"); }), 24);
  EXPECT_EQ(clock_.now - stalled, Seconds(1));
  EXPECT_EQ(line().taken, "ATDT1");
  EXPECT_TRUE(stmt::IsFileOpen(1)) << "the port stays open after a time-out";
}

TEST_F(SerialPortTest, DsrDroppingWhileSendingTimesOut) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  const std::int64_t dropAt = clock_.now;
  line().dsr = [&](std::int64_t t) { return t < dropAt; };
  EXPECT_EQ(ErrorOf([] { stmt::EndLine(1); }), 24);
  EXPECT_EQ(clock_.now - dropAt, Seconds(1));
  // Closing still ends: the drain is bounded by the same time-outs.
  EXPECT_EQ(ErrorOf([] { stmt::CloseAllFiles(); }), 0);
  EXPECT_TRUE(line().closed);
  EXPECT_TRUE(lastLinesDropped());
}

TEST_F(SerialPortTest, AVanishedDeviceFailsAtOnceAndStillCloses) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  line().vanishAt = clock_.now;
  const std::int64_t before = clock_.now;
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "ATDT"); }), 57);
  EXPECT_EQ(clock_.now, before);
  EXPECT_EQ(ErrorOf([] { stmt::CloseFile(1); }), 0);
  EXPECT_TRUE(line().closed);
  EXPECT_FALSE(stmt::IsFileOpen(1));

  line().vanishAt = -1;
  line().closed = false;
  line().dsr = [](std::int64_t) { return false; };
  line().vanishAt = clock_.now + 500;  // unplugged during the wait for DSR
  EXPECT_EQ(ErrorOf([] { stmt::OpenFile("COM1:", FileMode::Output, 1); }), 57);
  EXPECT_LT(clock_.now - before, 500 + TICK_MS);
  EXPECT_TRUE(line().closed);
}

TEST_F(SerialPortTest, CloseSendsEverythingThenPausesAndDropsTheLines) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, "ATDT5551234");
  stmt::EndLine(1);
  EXPECT_EQ(elapsed(), 0) << "a write does not wait for the bytes to leave";
  stmt::CloseFile(1);
  EXPECT_EQ(line().queued, 0u);
  EXPECT_EQ(line().outputDiscards, 0);
  EXPECT_GE(line().queueEmptyAt, start_ + 12 * 33);
  ASSERT_TRUE(lastLinesDropped());
  EXPECT_GE(line().lineChanges.back().first, line().queueEmptyAt + LAST_BYTE_PAUSE_MS);
  EXPECT_TRUE(line().closed);
}

TEST_F(SerialPortTest, CloseNeverHangs) {
  line().bytesPerMs = 0;  // nothing ever leaves
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, "ATDT");
  // With CTS gone the rest is discarded after the per-character time-out.
  line().cts = [](std::int64_t) { return false; };
  std::int64_t before = clock_.now;
  stmt::CloseFile(1);
  EXPECT_LT(clock_.now - before, Seconds(1) + 2 * TICK_MS);
  EXPECT_EQ(line().outputDiscards, 1);
  EXPECT_TRUE(line().closed);
  EXPECT_TRUE(lastLinesDropped());

  // With the lines on but a device that takes nothing, the stall bound ends it.
  line().cts = [](std::int64_t) { return true; };
  line().capacity = 0;
  line().queued = 0;
  line().closed = false;
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, std::string(BUFFER_BYTES, 'x'));  // fills our own buffer, does not wait
  before = clock_.now;
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "y"); }), 24);
  EXPECT_EQ(clock_.now - before, STALL_MS);
  before = clock_.now;
  stmt::AbandonAllFiles();
  EXPECT_LE(clock_.now - before, STALL_MS + 2 * TICK_MS);
  EXPECT_TRUE(line().closed);
  EXPECT_EQ(line().taken, "ATDT");
}

TEST_F(SerialPortTest, AFullBufferWaitsForTheDeviceToTakeMore) {
  line().capacity = 100;
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  const std::string text(700, 'a');
  stmt::WriteText(1, text.substr(0, 100 + BUFFER_BYTES));
  EXPECT_EQ(elapsed(), 0) << "device queue and our buffer hold it";
  stmt::WriteText(1, text.substr(100 + BUFFER_BYTES));
  EXPECT_GT(elapsed(), 0);
  stmt::CloseFile(1);
  EXPECT_EQ(line().taken, text);
}

// The screen as the terminal was last asked to show it.
class RecordingDisplay final : public Display {
 public:
  void present(const Frame& frame) override {
    last = frame;
    ++presents;
  }
  // Left empty so that last and presents reflect present() alone.
  void finish(const Frame&) override {}
  // Rows and columns count from 1, as in Locate.
  std::string row(int r) const {
    std::string text;
    for (int c = 1; c <= Frame::COLS; ++c) text.push_back(static_cast<char>(last.at(r, c).ch));
    return text;
  }
  Frame last;
  int presents = 0;
};

// Every wait of the port shows the screen first, as a wait for a key does:
// the person sees "Dialing ..." while the modem is slow to answer, and the
// status line during a wait that ends in "Device timeout".
class SerialWaitShowsTheScreen : public SerialPortTest {
 protected:
  void SetUp() override {
    SerialPortTest::SetUp();
    stmt::SetTextMode();
    CurrentRunState().display = &display;
  }
  void show(std::string_view text) {
    stmt::Locate(25, 1);
    stmt::PrintText(text, false);
  }
  bool shown(std::string_view text) const { return display.row(25).starts_with(text); }
  RecordingDisplay display;
};

TEST_F(SerialWaitShowsTheScreen, BeforeTheWaitForDsrAtOpen) {
  bool shownAtFirstLook = false;
  int looks = 0;
  line().dsr = [&](std::int64_t now) {
    if (looks++ == 0) shownAtFirstLook = shown("Dialing");
    return now - start_ >= 2000;
  };
  show("Dialing");
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  EXPECT_TRUE(shownAtFirstLook);
  EXPECT_GT(looks, 1) << "DSR was to be waited for";
}

TEST_F(SerialWaitShowsTheScreen, BeforeEachWaitForCtsWhileALineIsSent) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  show("Sending");
  // CTS drops for a while before each byte after the first. Once a look
  // has found it off, the wait begins: every later look must find the
  // screen shown.
  std::int64_t offUntil = -1;
  bool waiting = false;
  int waits = 0, looksInWaits = 0, looksSeenShown = 0;
  line().cts = [&](std::int64_t now) {
    if (now >= offUntil) {
      waiting = false;
      return true;
    }
    if (waiting) {
      ++looksInWaits;
      if (shown("Sending")) ++looksSeenShown;
    } else {
      ++waits;
      waiting = true;
    }
    return false;
  };
  line().onTaken = [&](char) { offUntil = clock_.now + 200; };
  stmt::WriteText(1, "AT");
  EXPECT_EQ(waits, 1);
  EXPECT_GT(looksInWaits, 0);
  EXPECT_EQ(looksSeenShown, looksInWaits);

  // A wait that ends in a time-out shows what was on the screen before it.
  show("Timeout");
  line().cts = [](std::int64_t) { return false; };
  const int before = display.presents;
  EXPECT_EQ(ErrorOf([] { stmt::WriteText(1, "X"); }), 24);
  EXPECT_GT(display.presents, before);
  EXPECT_TRUE(shown("Timeout"));
}

TEST_F(SerialWaitShowsTheScreen, BeforeTheDrainAndPauseAtClose) {
  stmt::OpenFile("COM1:", FileMode::Output, 1);
  stmt::WriteText(1, "ATH");
  show("Hanging up");
  bool shownWhileDraining = false;
  line().dsr = [&](std::int64_t) {
    shownWhileDraining = shown("Hanging up");
    return true;
  };
  stmt::CloseFile(1);
  EXPECT_TRUE(shownWhileDraining);
  EXPECT_TRUE(shown("Hanging up"));
}

}  // namespace
}  // namespace rs
