#include "app/program.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/run_dialer.h"
#include "console/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_display.h"
#include "platform/tty_modes.h"
#include "platform/wakeup.h"
#include "run/program_end.h"
#include "run/runtime.h"
#include "run/statements.h"
#include "runtime/errors.h"
#include "runtime/files.h"

namespace rs {
namespace {

// Keeps what a crash or a stop must undo ready for the signal handlers; the
// display hands over its own part itself.
void PrepareEmergencyRestore(const TerminalKeyboard& keyboard, int terminalFd) {
  PrepareTerminalRestore(SavedTerminalFd(), SavedTerminalModes(), RawTerminalModes());
  PrepareKeyboardRestore(terminalFd, keyboard.restoreBytes(), keyboard.reenterBytes());
}

}  // namespace

int ProgramMain(const SerialDevicePaths& devices, std::string_view version,
                std::span<const char* const> arguments) {
  // Before anything is opened: the wake-up pipe or the terminal must never
  // become standard input or output by taking a closed descriptor's number.
  OpenClosedStandardDescriptors();
  // Arguments are answered before anything else: no terminal, locale,
  // settings file or port is touched for them.
  if (const ArgumentAnswer answer = AnswerArguments(arguments, devices, version); !answer.run) {
    // A text that did not arrive (a full disk, a closed pipe) must not look
    // like success to a script.
    if (const int error = WriteStandardOutput(answer.out); error != 0) {
      WriteStandardError(WriteFailureLine(error));
      return WRITE_ERROR_STATUS;
    }
    WriteStandardError(answer.err);
    return answer.status;
  }

  // The glyphs go out in the locale's character set, and typed text comes in
  // through it.
  std::setlocale(LC_CTYPE, "");
  InstallWakeup();
  InstallSignalHandlers();
  // The run's state; it outlives the display and the keyboard made below.
  Runtime runtime;
  const CurrentRuntimeScope current(runtime);
  runtime.streams = {StandardInputIsTerminal(), StandardOutputIsTerminal()};

  // The screen goes to the terminal even when standard output is redirected;
  // with no terminal at all the model is kept and nothing is drawn.
  const int terminalFd = OpenOutputTerminal();
  DisplayOptions options;
  KeyboardModes keyboardModes;
  std::vector<KeyString> keyStrings;
  if (terminalFd >= 0) {
    // A terminal that cannot show the screen is told nothing at all, not
    // even a query: the user hears why on standard error.
    const TerminalDecision decision = DecideTerminal(ReadTerminalFacts(terminalFd));
    if (!decision.options) {
      WriteStandardError(decision.problem + "\n");
      return UNUSABLE_TERMINAL_EXIT_STATUS;
    }
    options = *decision.options;
    keyboardModes = decision.keyboard;
    keyStrings = decision.keys;
  }
  std::unique_ptr<TerminalDisplay> display = TerminalDisplay::create(terminalFd, options, RuntimeClock());
  TerminalKeyboard keyboard(0, display ? terminalFd : -1, LocaleTextEncoding(), RuntimeClock());
  keyboard.setModes(keyboardModes);
  keyboard.setKeyStrings(keyStrings);
  runtime.display = display.get();
  runtime.keys.keyboard = &keyboard;
  runtime.serial.com1 = devices.com1;
  runtime.serial.com2 = devices.com2;

  // Closing every file comes first at any end: it releases the modem. An
  // output file still being written is dropped, not committed half-written.
  runtime.termination.closeFiles.emplace_back([] { AbandonAllFiles(); });
  runtime.termination.finalSteps.emplace_back([&keyboard] {
    FinishDisplay();
    keyboard.restore();
    // The terminal is the shell's again: a stop from now on must not take
    // raw mode back when the program is continued.
    PrepareTerminalRestore(-1, nullptr, nullptr);
    PrepareKeyboardRestore(-1, "", "");
  });

  int status = 0;
  try {
    try {
      const int handlerFd = display ? terminalFd : -1;
      // Kept by the keyboard for answers that set a mode later (at the
      // closing prompt, say): nothing of this block by reference.
      keyboard.start([&keyboard, handlerFd] { PrepareEmergencyRestore(keyboard, handlerFd); });
      if (display) {
        if (auto style = keyboard.cursorStyle()) display->setInitialCursorStyle(*style);
        // The terminal has the 256-colour palette its type does not name
        // (stock xterm's TERM=xterm): nothing has been drawn yet.
        if (keyboard.answers().paletteAnswered) display->setColourMode(ColourMode::Indexed256);
      }
      PrepareEmergencyRestore(keyboard, handlerFd);
      RunDialer();
      EndProgram();
    } catch (const NormalEnd&) {
      BeginShutdown();
      status = FinishNormally();
    } catch (const RuntimeError& error) {
      // A signal to end that came before the error was noticed caused it:
      // a terminal that is closed reads as ended just before its SIGHUP
      // arrives. The program then ends by the signal, with no report.
      CheckTerminationSignal();
      BeginShutdown();
      status = FinishAfterError(error);
    } catch (const BreakEnd&) {
      CheckTerminationSignal();
      BeginShutdown();
      status = FinishAfterBreak();
    }
  } catch (const TerminationSignal&) {
    // Ended from outside (the terminal closed, kill): release the modem and
    // the terminal.
    BeginShutdown();
    RunTerminationSteps(TerminationPhase::CloseFiles);
    RunTerminationSteps(TerminationPhase::Final);
  }
  // Then end by the same signal so the parent sees it; also when it came
  // while the program was ending anyway (during the save, say).
  if (const int signal = PendingTerminationSignal(); signal != 0) ReraiseSignal(signal);
  return status;
}

}  // namespace rs
