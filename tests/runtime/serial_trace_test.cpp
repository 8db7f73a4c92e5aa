// The port's part of the trace: what the modem answered, read once the
// hang-up line has gone out and never before, each answer with its usual
// cause, and the cause of a port that gives no DSR. The program's trace is
// one per process, so these run in a test program of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fake_clock.h"
#include "platform/trace.h"
#include "runtime/fake_serial_device.h"
#include "runtime/scratch_directory.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSerialDevice;

// Runs a SerialPort over a fake modem line and checks the text that the process-wide trace file
// gathers. Each test sets up line_, opens a port through setup_ and reads the file back with
// trace(). The port's device is built on line_, so a test can steer the modem and count its reads
// while the port owns the device.
class SerialTrace : public ::testing::Test {
 protected:
  // Runs once for each suite, so also for ModemAnswers; the static directory is made the first
  // time and outlasts both.
  static void SetUpTestSuite() {
    static testing::ScratchDirectory dir;
    path_ = dir.path() + "/trace";
    ASSERT_EQ(OpenTrace(path_), "");
  }
  void SetUp() override {
    setup_.com1 = "/dev/fake-com1";
    setup_.factory = [this] { return std::make_unique<FakeSerialDevice>(line_); };
    // Empties the file through a second descriptor, so that a test can't match text an earlier one
    // left.
    if (const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC); fd >= 0) ::close(fd);
  }
  std::string trace() const {
    std::string text;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    char buffer[4096];
    // Ends at end of file and on a failed read alike; a file that did not open thus gives an empty
    // text.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

  static inline std::string path_;
  FakeClock clock_;
  // Declared after clock_, which it is built from.
  FakeLine line_{clock_};
  SerialSetup setup_;
};

struct Answer {
  const char* name;
  std::string input;
  // The leading blank and closing line feed pin the message's end: a cause added to BUSY's line
  // would fail the match.
  std::string event;  // found in the trace
  friend std::ostream& operator<<(std::ostream& o, const Answer& c) { return o << c.name; }
};

class ModemAnswers : public SerialTrace, public ::testing::WithParamInterface<Answer> {};

TEST_P(ModemAnswers, AreReadAfterTheHangUpAndToldWithTheirCause) {
  auto port = SerialPort::Open(setup_, 1, clock_);
  port->write("ATDT123\r");
  // Set between dialling and hanging up, so the answer is already waiting when +++ATH is written.
  line_.input = GetParam().input;
  port->write("+++ATH\r");
  EXPECT_EQ(line_.inputReads, 0) << "the port is read only at its release";
  EXPECT_EQ(line_.inputDiscards, 0) << "the answers are kept while tracing";
  port->close();
  EXPECT_EQ(line_.inputReads, 1);
  const std::string text = trace();
  EXPECT_NE(text.find(GetParam().event), std::string::npos) << text;
  EXPECT_LT(text.find("COM1: sending +++ATH\\r"), text.find(GetParam().event));
  // Offsets in the text give the order: hang-up sent, answer told, lines dropped.
  EXPECT_LT(text.find(GetParam().event), text.find("COM1: DTR and RTS dropped"));
}

// Garbage's two bytes must appear as eight printable characters, and Nothing's empty input must
// still give a line.
INSTANTIATE_TEST_SUITE_P(
    Codes, ModemAnswers,
    ::testing::Values(Answer{"NoDialtone", "ATDT123\r\r\nNO DIALTONE\r\n",
                             " COM1: the modem answered NO DIALTONE (the modem hears no dial tone: no "
                             "telephone line in its socket)\n"},
                      Answer{"Busy", "\r\nBUSY\r\n",
                             " COM1: the modem answered BUSY (the number called is busy)\n"},
                      Answer{"Echo", "ATDT123\r", " COM1: the modem echoed ATDT123\n"},
                      Answer{"Nothing", "", " COM1: the modem answered nothing\n"},
                      Answer{"Garbage", "\x01\xff", " COM1: the modem answered \\x01\\xff\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTrace, ADsrThatNeverComesIsToldWithItsUsualCause) {
  // DSR stays off at every moment asked, while CTS is left on.
  line_.dsr = [](std::int64_t) { return false; };
  EXPECT_THROW(SerialPort::Open(setup_, 1, clock_), RuntimeError);
  const std::string text = trace();
  EXPECT_NE(text.find(" COM1: modem lines: DSR off, CTS on\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" COM1: the modem did not raise DSR (or CTS) in time: it is off, or its cable has no "
                      "modem lines\n"),
            std::string::npos)
      << text;
}

TEST_F(SerialTrace, APortHeldByAnotherProgramIsToldWithItsUsualCause) {
  line_.openError = EBUSY;
  EXPECT_THROW(SerialPort::Open(setup_, 1, clock_), RuntimeError);
  // The match stops inside the parenthesis, leaving the rest of the wording free.
  EXPECT_NE(trace().find(" COM1: another program holds the port (ModemManager"), std::string::npos)
      << trace();
}

}  // namespace
}  // namespace rs
