// The port as a real serial device, not a pseudo-terminal: a preload shows
// the program's pseudo-terminal to it as a USB serial adapter and writes
// down what it does to the port's exclusive mode and modem lines. There
// exclusive mode is set from the open to the release, and every end drops
// DTR and RTS and ends exclusive mode itself: HUPCL, which drops DTR on a
// pseudo-terminal's last close, may be off on a real line.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

struct StandIn {
  ScratchDir logs;
  std::filesystem::path calls = logs / "calls";

  ProgramOptions options() const {
    ProgramOptions o;
    o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_SERIAL_STANDIN_PRELOAD,
                          "ASAN_OPTIONS=verify_asan_link_order=0", "RINGSMITH_SERIAL_STANDIN=./com1",
                          "RINGSMITH_PORT_CALLS=" + calls.string()};
    return o;
  }
  std::string recorded() const { return ReadWholeFile(calls).value_or(""); }
};

TEST(RealSerialDevice, IsExclusiveFromTheOpenToTheReleaseAndItsLinesDropped) {
  StandIn port;
  DialerSession session(SETTINGS, port.options());
  ASSERT_TRUE(session.reachDialWait());
  EXPECT_EQ(port.recorded(), "exclusive on\nraise DTR RTS\n");
  ASSERT_TRUE(session.run().pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(session.run().waitForExit(END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(session.modem().received(), "ATDT123\r+++ATH\r");
  EXPECT_EQ(port.recorded(), "exclusive on\nraise DTR RTS\ndrop DTR RTS\nexclusive off\n");
}

// A crash, and a signal to end, in the middle of the call.
class SignalOnARealPort : public ::testing::TestWithParam<int> {};

TEST_P(SignalOnARealPort, DropsTheLinesAndEndsExclusiveMode) {
  StandIn port;
  DialerSession session(SETTINGS, port.options());
  ASSERT_TRUE(session.reachDialWait());
  ASSERT_EQ(::kill(session.run().pid(), GetParam()), 0);
  EXPECT_EQ(session.run().waitForExit(END_MS), ExitStatus::KilledBy(GetParam()));
  EXPECT_EQ(port.recorded(), "exclusive on\nraise DTR RTS\ndrop DTR RTS\nexclusive off\n");
  EXPECT_EQ(PortHolders(session.dir() / "com1", session.run().pid()), "");
}

INSTANTIATE_TEST_SUITE_P(RealSerialDevice, SignalOnARealPort, ::testing::Values(SIGSEGV, SIGABRT, SIGTERM),
                         [](const auto& info) { return "SIG" + std::string(::sigabbrev_np(info.param)); });

}  // namespace
}  // namespace rs::e2e
