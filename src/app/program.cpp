#include "app/program.h"

#include <clocale>
#include <csignal>
#include <memory>
#include <string>

#include "app/run_dialer.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_display.h"
#include "platform/tty_modes.h"
#include "platform/wakeup.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/program_end.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

// Keeps what a crash or a stop must undo ready for the signal handlers.
void PrepareEmergencyRestore(const TerminalKeyboard& keyboard, int terminalFd,
                             std::string_view displayBytes) {
  PrepareTerminalRestore(SavedTerminalFd(), SavedTerminalModes(), RawTerminalModes());
  PrepareRestoreBytes(terminalFd, std::string(displayBytes) + keyboard.restoreBytes(),
                      keyboard.reenterBytes());
}

int Finish(int status) {
  AttachKeyboard(nullptr);
  AttachDisplay(nullptr);
  return status;
}

}  // namespace

int ProgramMain(const SerialDevicePaths& devices) {
  // The glyphs go out in the locale's character set, and typed text comes in
  // through it.
  std::setlocale(LC_CTYPE, "");
  InstallWakeup();
  InstallSignalHandlers();
  SetStandardStreams({StandardInputIsTerminal(), StandardOutputIsTerminal()});

  // The screen goes to the terminal even when standard output is redirected;
  // with no terminal at all the model is kept and nothing is drawn.
  const int terminalFd = OpenOutputTerminal();
  std::unique_ptr<TerminalDisplay> display =
      TerminalDisplay::create(terminalFd, DisplayOptions::fromEnvironment());
  TerminalKeyboard keyboard(0, display ? terminalFd : -1, LocaleTextEncoding());
  AttachDisplay(display.get());
  AttachKeyboard(&keyboard);

  SetSerialDevices(devices.com1, devices.com2);
  // Closing every file comes first at any end: it releases the modem. An
  // output file still being written is dropped, not committed half-written.
  RegisterTerminationStep(TerminationPhase::CloseFiles, [] { CloseAllAtEnd(); });
  RegisterTerminationStep(TerminationPhase::Final, [&keyboard] {
    FinishDisplay();
    keyboard.restore();
  });

  int endingSignal = 0;
  int status = 0;
  try {
    try {
      keyboard.start();
      if (display) {
        if (auto style = keyboard.cursorStyle()) display->setInitialCursorStyle(*style);
        display->setRestoreBytesListener([&keyboard, terminalFd](std::string_view bytes) {
          PrepareEmergencyRestore(keyboard, terminalFd, bytes);
        });
      } else {
        PrepareEmergencyRestore(keyboard, -1, "");
      }
      RunDialer();
      EndProgram();
    } catch (const NormalEnd&) {
      BeginShutdown();
      status = FinishNormally();
    } catch (const RuntimeError& error) {
      BeginShutdown();
      status = FinishAfterError(error);
    } catch (const BreakEnd&) {
      BeginShutdown();
      status = FinishAfterBreak();
    }
  } catch (const TerminationSignal& signal) {
    // Ended from outside (the terminal closed, kill): release the modem and
    // the terminal, then end by the same signal so the parent sees it.
    BeginShutdown();
    endingSignal = signal.number;
    RunTerminationSteps(TerminationPhase::CloseFiles);
    RunTerminationSteps(TerminationPhase::Final);
  }
  if (endingSignal != 0) {
    Finish(0);
    ReraiseSignal(endingSignal);
  }
  return Finish(status);
}

}  // namespace rs
