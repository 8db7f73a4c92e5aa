// Everything one run of the program keeps, in one place: the clock, the
// screen, the settings, the key queue, the display, the serial set-up, the
// open files, the standard streams and the termination steps.
//
// The entry point makes one Runtime and makes it current for the run; the
// routines the program flow calls freely (PrintText, ReadKey, OpenFile, ...)
// reach it through CurrentRuntime(). Tests start and end each case with
// ResetRuntime().
//
// One piece of state lives elsewhere on purpose: what the signal handlers
// read (platform/signals.cpp), which must stay plain globals: a handler
// cannot safely reach an object that the program may be changing.
#pragma once

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "runtime/errors.h"
#include "runtime/file_table.h"
#include "runtime/program_end.h"
#include "runtime/serial_port.h"
#include "runtime/termination.h"
#include "settings/settings.h"

namespace rs {

// The serial set-up of a run: no port yet, and the terminal brought up to
// date before each wait of an open one.
inline SerialSetup ShowingSerialSetup() {
  SerialSetup setup;
  setup.beforeWait = [] { UpdateDisplay(); };
  return setup;
}

struct Runtime {
  // What every wait of the run goes by: the keys', the serial port's, the
  // closing prompt's pause. nullptr: the system clock.
  Clock* clock = nullptr;
  Screen screen;
  Settings settings;
  KeyQueue keys;
  Display* display = nullptr;  // none when there is no terminal
  SerialSetup serial = ShowingSerialSetup();
  // After the clock and the serial set-up, so it goes first: an open port
  // holds the clock and was made by the set-up's factory.
  FileTable files;
  StandardStreams streams;
  TerminationSteps termination;
};

// The runtime of the run in progress; with none made current (a unit test),
// one kept for the process.
Runtime& CurrentRuntime();

// The current runtime's clock.
Clock& RuntimeClock();

// Makes a runtime the current one for the scope's lifetime.
class CurrentRuntimeScope {
 public:
  explicit CurrentRuntimeScope(Runtime& runtime);
  ~CurrentRuntimeScope();
  CurrentRuntimeScope(const CurrentRuntimeScope&) = delete;
  CurrentRuntimeScope& operator=(const CurrentRuntimeScope&) = delete;

 private:
  Runtime* previous_;
};

// Closes every file and puts the current runtime back as at start: the
// system clock, blank screen model, empty settings, no keyboard, display,
// ports or steps, the real disk.
void ResetRuntime();

}  // namespace rs
