#include "state/run_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "console/scripted_keyboard.h"
#include "platform/fake_clock.h"
#include "runtime/fake_disk.h"
#include "runtime/fake_serial_device.h"
#include "runtime/files.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSerialDevice;

class CountingDisplay final : public Display {
 public:
  void present(const Frame&) override { ++presents; }
  void finish(const Frame&) override {}
  int presents = 0;
};

// A new runtime starts with nothing of another run's: no key queued, no
// port or file open, no step registered, the real disk and no display.
TEST(RunState, StartsEmpty) {
  testing::TestRunState run;
  const RunState& runtime = run.runtime;
  EXPECT_EQ(&CurrentRunState(), &runtime);
  EXPECT_FALSE(runtime.screen.touched());
  EXPECT_EQ(runtime.screen.frame().at(1, 1).ch, ' ');
  EXPECT_EQ(runtime.settings.userName, "");
  EXPECT_EQ(runtime.keys.keyboard, nullptr);
  EXPECT_TRUE(runtime.keys.events.empty());
  EXPECT_EQ(runtime.display, nullptr);
  EXPECT_EQ(runtime.files.disk, &runtime.disk);
  EXPECT_EQ(runtime.serial.com1, "");
  EXPECT_FALSE(runtime.serial.factory);
  EXPECT_TRUE(runtime.serial.beforeWait) << "a port's waits show the screen";
  EXPECT_EQ(&runtime.clock, &SystemClock());
  EXPECT_EQ(runtime.serial.lockDirectory, "") << "the entry point sets the build's";
  EXPECT_FALSE(runtime.streams.outputIsTerminal);
  EXPECT_FALSE(stmt::IsFileOpen(1));
  EXPECT_TRUE(runtime.termination.closeFiles.empty());
  EXPECT_TRUE(runtime.termination.finalSteps.empty());
  EXPECT_THROW(stmt::ReadKey(), RuntimeError) << "no keyboard reads as end of input";
}

// The end of a runtime closes what the run left open as any end of the
// program does: the port released, a file being written thrown away.
TEST(RunState, ItsEndClosesTheFiles) {
  FakeClock clock;
  FakeLine line(clock);
  ScriptedKeyboard keyboard;
  CountingDisplay display;
  testing::FakeDisk disk;
  {
    testing::TestRunState run(clock);
    RunState& runtime = CurrentRunState();
    runtime.serial.com1 = "/dev/fake-com1";
    runtime.serial.com2 = "";
    runtime.serial.factory = [&] { return std::make_unique<FakeSerialDevice>(line); };
    runtime.keys.keyboard = &keyboard;
    runtime.display = &display;
    runtime.files.disk = &disk;
    keyboard.typed({KeyEvent::character('a'), KeyEvent::character('b')});
    EXPECT_EQ(stmt::ReadKey(), "a");  // "b" stays queued
    stmt::PrintText("x", false);
    stmt::OpenFile("COM1:", FileMode::Output, 1);
    stmt::OpenFile("new.txt", FileMode::Output, 2);
  }
  EXPECT_TRUE(line.closed);
  EXPECT_FALSE(line.dtrRts) << "the port was not released";
  EXPECT_EQ(disk.discards, 1) << "a file being written is thrown away";
  EXPECT_FALSE(disk.has("new.txt"));
}

// The routines the flow calls freely act on the runtime made current, and
// the one before comes back when its scope ends.
TEST(CurrentRunStateScope, TheRoutinesActOnTheCurrentRuntime) {
  testing::TestRunState outerRun;
  RunState& outer = CurrentRunState();
  RunState run;
  CountingDisplay display;
  run.display = &display;
  {
    const CurrentRunStateScope current(run);
    EXPECT_EQ(&CurrentRunState(), &run);
    stmt::Locate(3, 4);
    stmt::PrintText("z", false);
    stmt::UpdateDisplay();
  }
  EXPECT_EQ(&CurrentRunState(), &outer);
  EXPECT_EQ(run.screen.frame().at(3, 4).ch, 'z');
  EXPECT_EQ(display.presents, 1);
  EXPECT_FALSE(outer.screen.touched());
}

}  // namespace
}  // namespace rs
