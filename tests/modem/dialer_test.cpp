#include "modem/dialer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "console/key_queue.h"
#include "console/screen.h"
#include "console/scripted_keyboard.h"
#include "runtime/errors.h"
#include "runtime/fake_serial_device.h"
#include "runtime/files.h"
#include "runtime/serial_port.h"
#include "settings/settings.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSerialDevice;

class DialerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunState& runtime = CurrentRunState();
    runtime.settings = Settings{2400, "123", "Joe", 2};
    runtime.serial.com1 = "/dev/fake-com1";
    runtime.serial.com2 = "/dev/fake-com2";
    runtime.serial.factory = [this] { return std::make_unique<FakeSerialDevice>(line_); };
    // Which keyboard wait each byte left in: the hang-up must follow a key
    // pressed during the dial wait.
    line_.onTaken = [this](char c) {
      waitsAtByte_.push_back(keyboard_.waits);
      (void)c;
    };
    runtime.keys.keyboard = &keyboard_;
  }
  std::string Row25() const {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(CurrentRunState().screen.frame().at(25, c).ch);
    return text;
  }

  FakeClock clock_;
  FakeLine line_{clock_};
  ScriptedKeyboard keyboard_;
  std::vector<int> waitsAtByte_;
  testing::TestRunState run_{clock_};
};

TEST(PortName, IsComTheDigitsAndAColon) {
  EXPECT_EQ(PortName(1), "COM1:");
  EXPECT_EQ(PortName(2), "COM2:");
  EXPECT_EQ(PortName(0), "COM0:");
  EXPECT_EQ(PortName(10), "COM10:");
}

TEST(DialingStatus, HasItsBlanksAndIs69CharactersPlusTheNumber) {
  const std::string status = DialingStatus("123");
  EXPECT_EQ(status, "        Dialing 123...   Press any key when connected to talk.          ");
  EXPECT_EQ(status.size(), 69u + 3u);
  EXPECT_EQ(DialingStatus("").size(), 69u);
}

TEST_F(DialerTest, DialsOnTheStoredPortWaitsForANewKeyThenHangsUp) {
  keyboard_.typed(ScriptedKeyboard::Text("x")).later(ScriptedKeyboard::Text("k"));
  Dial("123");
  EXPECT_EQ(line_.path, "/dev/fake-com2");
  EXPECT_EQ(line_.taken, "ATDT123\r+++ATH\r");
  ASSERT_EQ(waitsAtByte_.size(), line_.taken.size());
  EXPECT_EQ(waitsAtByte_.front(), 0);                           // the dial line went out before any wait
  EXPECT_EQ(waitsAtByte_[std::string("ATDT123\r").size()], 1);  // the hang-up after the key
  EXPECT_TRUE(line_.closed);
  ASSERT_FALSE(line_.lineChanges.empty());
  EXPECT_FALSE(line_.lineChanges.back().second);  // DTR and RTS dropped
  EXPECT_EQ(keyboard_.givenBack, 1);              // before the wait
  // The key typed before and the key pressed during the wait both stay queued.
  EXPECT_EQ(stmt::PollKey(), "x");
  EXPECT_EQ(stmt::PollKey(), "k");
}

TEST_F(DialerTest, StatusLineIsBlackOnCyanOverTheBanner) {
  stmt::Locate(25, 1);
  stmt::SetColor(15, 7);
  stmt::PrintText(std::string(80, 'b'), false);
  keyboard_.later(ScriptedKeyboard::Text("k"));
  Dial("123");
  const std::string status = DialingStatus("123");
  EXPECT_EQ(Row25(), status + std::string(80 - status.size(), 'b'));
  EXPECT_EQ(CurrentRunState().screen.frame().at(25, 1).attr, 0x30);
  EXPECT_EQ(CurrentRunState().screen.frame().at(25, 72).attr, 0x30);
  EXPECT_EQ(CurrentRunState().screen.frame().at(25, 73).attr, 0x7F);
}

TEST_F(DialerTest, AnEmptyNumberSendsTheBareDialCommand) {
  keyboard_.later(ScriptedKeyboard::Text("k"));
  Dial("");
  EXPECT_EQ(line_.taken, "ATDT\r+++ATH\r");
}

TEST_F(DialerTest, APortOtherThanOneOrTwoIsABadFileName) {
  for (float port : {0.0f, 3.0f}) {
    CurrentRunState().settings.comPort = port;
    try {
      Dial("123");
      ADD_FAILURE() << "no error for port " << port;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 64) << "port " << port;
    }
    EXPECT_FALSE(line_.opened);
  }
}

// The dial line and the hang-up line fail alike when the modem holds CTS
// off; each reports its own statement's address, and the dial line the same
// one when the device fails there instead.
TEST_F(DialerTest, EachLineSentReportsItsOwnAddress) {
  struct Ended {
    int number = 0;
    ErrorAddress address;
  };
  auto dial = [this] {
    keyboard_.later(ScriptedKeyboard::Text("k"));
    Ended ended;
    try {
      Dial("123");
      ADD_FAILURE() << "the dial went through";
    } catch (const RuntimeError& e) {
      ended = {e.number(), e.address()};
    }
    CurrentRunState().files.abandonAll();
    return ended;
  };

  bool ctsOn = false;
  line_.cts = [&](std::int64_t) { return ctsOn; };
  const Ended dialLine = dial();
  EXPECT_EQ(dialLine.number, 24);
  EXPECT_EQ(line_.taken, "");

  // CTS drops once the dial line is out: the hang-up line times out.
  ctsOn = true;
  line_.onTaken = [&](char c) {
    if (c == '\r') ctsOn = false;
  };
  const Ended hangUpLine = dial();
  EXPECT_EQ(hangUpLine.number, 24);
  EXPECT_EQ(line_.taken, "ATDT123\r");
  EXPECT_NE(hangUpLine.address, dialLine.address);

  // The device gone at the dial line: another error, the same statement.
  line_.onTaken = nullptr;
  line_.taken.clear();
  // (The modem lines are first asked for the dial line's first byte.)
  line_.cts = [this](std::int64_t now) {
    line_.vanishAt = now;
    return true;
  };
  const Ended vanished = dial();
  EXPECT_EQ(vanished.number, 57);
  EXPECT_EQ(line_.taken, "");
  EXPECT_EQ(vanished.address, dialLine.address);
}

}  // namespace
}  // namespace rs
