// Everything one run of the program keeps, in one place: the clock, the
// screen, the settings, the key queue, the display, the serial set-up, the
// real disk, the open files, the standard streams and the termination steps.
//
// The entry point makes one RunState and makes it current for the run; the
// statements the program flow calls freely (PrintText, ReadKey, OpenFile,
// ...) reach it through CurrentRunState() in state/statements.cpp, and hand the
// routines beneath the parts they work on. A test makes one of its own.
//
// One piece of state lives elsewhere on purpose: what the signal handlers
// read (platform/signals.cpp), which must stay plain globals: a handler
// cannot safely reach an object that the program may be changing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "runtime/file_table.h"
#include "runtime/serial_port.h"
#include "runtime/termination.h"
#include "settings/settings.h"

namespace rs {

// How the process's standard streams are connected; the closing prompt is
// shown only when neither is redirected.
struct StandardStreams {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
};

struct RunState {
  // The key reads and a port of the run bring its terminal up to date
  // before each wait.
  explicit RunState(Clock& runClock = SystemClock()) : clock(runClock), disk(runClock) {
    serial.beforeWait = [this] { UpdateDisplay(display, screen); };
    keys.clock = &clock;
    keys.beforeWait = serial.beforeWait;
    // Keys typed at the terminal act only on a screen it shows; keys from a
    // file or a pipe were not typed at anything the user was looking at.
    keys.screenHidden = [this] {
      return display != nullptr && streams.inputIsTerminal && !display->showsScreen();
    };
    keys.bell = [this] { screen.bell(); };
    keys.noticeKeys = [this](NoticeKeys said) {
      if (display != nullptr) display->setNoticeKeys(said);
    };
    files.disk = &disk;
    files.serial = &serial;
    files.clock = &clock;
  }
  // Every file still open is closed as at any end of the program: the port
  // released, a file being written thrown away.
  ~RunState() { files.abandonAll(); }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // What every wait of the run goes by: the keys', the serial port's, the
  // disk's, the closing prompt's pause.
  Clock& clock;
  Screen screen;
  Settings settings;
  KeyQueue keys;
  Display* display = nullptr;  // none when there is no terminal
  SerialSetup serial;
  // The real disk, where files go unless a test stands another in.
  PosixDisk disk;
  // After the clock, the serial set-up and the disk, so it goes first: an
  // open port holds the clock and was made by the set-up's factory.
  FileTable files;
  StandardStreams streams;
  TerminationSteps termination;
  // Lines for standard error once the terminal is the shell's again,
  // whichever way the program ends (a port used without its lock file).
  std::vector<std::string> endNotes;
};

// The runtime of the run in progress. There is always one: the entry point
// makes it before anything else, a test before its first statement.
RunState& CurrentRunState();

// The current runtime's clock.
Clock& RuntimeClock();

// Makes a runtime the current one for the scope's lifetime.
class CurrentRunStateScope {
 public:
  explicit CurrentRunStateScope(RunState& runtime);
  ~CurrentRunStateScope();
  CurrentRunStateScope(const CurrentRunStateScope&) = delete;
  CurrentRunStateScope& operator=(const CurrentRunStateScope&) = delete;

 private:
  RunState* previous_;
};

}  // namespace rs
