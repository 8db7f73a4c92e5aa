#include "app/program.h"

#include <string>

#include "app/arguments.h"
#include "app/run_dialer.h"
#include "console/key_queue.h"
#include "platform/keyboard.h"
#include "platform/locale_charset.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_display.h"
#include "platform/terminal_session.h"
#include "platform/wakeup.h"
#include "runtime/errors.h"
#include "runtime/serial_port.h"
#include "runtime/termination.h"
#include "state/program_end.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "terminal/character_set.h"
#include "terminal/terminal_decision.h"

namespace rs {
namespace {

// Starts the terminal and runs the dialer to whichever end comes: the
// closing prompt, an error, Break, or a signal from outside. The status to
// exit with.
int RunToTheEnd(TerminalSession& terminal) {
  int status = 0;
  try {
    try {
      terminal.start();
      // The run is the outermost statement: an error no statement inside it
      // took for its own still names where the program was.
      RunStatement(Statement::here(), [] { RunDialer(); });
      EndProgram();
    } catch (const NormalEnd&) {
      BeginShutdown();
      status = stmt::FinishNormally();
    } catch (const RuntimeError& error) {
      // A signal to end that came before the error was noticed caused it:
      // a terminal that is closed reads as ended just before its SIGHUP
      // arrives. The program then ends by the signal, with no report.
      CheckTerminationSignal();
      BeginShutdown();
      status = stmt::FinishAfterError(error);
    } catch (const BreakEnd&) {
      CheckTerminationSignal();
      BeginShutdown();
      status = stmt::FinishAfterBreak();
    }
  } catch (const TerminationSignal&) {
    // Ended from outside (the terminal closed, kill): release the modem and
    // the terminal.
    BeginShutdown();
    stmt::RunTerminationSteps(TerminationPhase::CloseFiles);
    stmt::RunTerminationSteps(TerminationPhase::Final);
    WriteEndNotes(CurrentRunState());
  }
  return status;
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
  const CharacterSet charset = UseEnvironmentLocale();
  InstallWakeup();
  InstallSignalHandlers();
  // The run's state; it outlives the terminal session made below.
  RunState runtime;
  const CurrentRunStateScope current(runtime);
  runtime.streams = {StandardInputIsTerminal(), StandardOutputIsTerminal()};

  // The screen goes to the terminal even when standard output is redirected;
  // with no terminal at all the model is kept and nothing is drawn.
  TerminalSession terminal(charset, RuntimeClock());
  if (!terminal.problem().empty()) {
    WriteStandardError(terminal.problem() + "\n");
    return UNUSABLE_TERMINAL_EXIT_STATUS;
  }
  runtime.display = terminal.display();
  runtime.keys.keyboard = &terminal.keyboard();
  runtime.serial.com1 = devices.com1;
  runtime.serial.com2 = devices.com2;
  runtime.serial.lockDirectory = devices.lockDirectory;

  // Closing every file comes first at any end: it releases the modem. An
  // output file still being written is dropped, not committed half-written.
  runtime.termination.closeFiles.emplace_back([] { stmt::AbandonAllFiles(); });
  runtime.termination.finalSteps.emplace_back([&terminal] {
    stmt::FinishDisplay();
    terminal.end();
  });

  const int status = RunToTheEnd(terminal);
  // Then end by the same signal so the parent sees it; also when it came
  // while the program was ending anyway (during the save, say).
  if (const int signal = PendingTerminationSignal(); signal != 0) ReraiseSignal(signal);
  return status;
}

}  // namespace rs
