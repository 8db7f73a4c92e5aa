#include "app/program.h"

#include <string>

#include "app/arguments.h"
#include "app/port_list.h"
#include "app/run_dialer.h"
#include "console/key_queue.h"
#include "platform/keyboard.h"
#include "platform/locale_charset.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_display.h"
#include "platform/terminal_session.h"
#include "platform/trace.h"
#include "platform/wakeup.h"
#include "runtime/errors.h"
#include "runtime/port_map.h"
#include "runtime/serial_port.h"
#include "state/program_end.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "terminal/character_set.h"
#include "terminal/terminal_decision.h"

namespace rs {
namespace {

void TraceStart(const ProgramBuild& build, std::span<const char* const> arguments) {
  std::string line = "start: ringsmith " + build.version + ", arguments:";
  for (const char* argument : arguments) line += " " + TraceBytes(argument);
  Trace(line);
}

void TracePorts(const PortMap& map, const ProgramBuild& build) {
  if (map.privileged) Trace("ports: privileged: RINGSMITH_COM1, RINGSMITH_COM2 and the user's file not read");
  for (std::size_t i = 0; i < map.ports.size(); ++i) {
    Trace("ports: COM" + std::to_string(i + 1) + " is " + TraceBytes(map.ports[i].device) + " (" +
          TraceBytes(map.ports[i].origin) + ")");
  }
  Trace("ports: system folder " + TraceBytes(build.configDirectory) + ", lock folder " +
        TraceBytes(build.serial.lockDirectory));
}

void TraceError(const RuntimeError& error) {
  const ErrorAddress address = error.address();
  std::string line =
      "end: error " + std::to_string(error.number()) + " " + error.what() + " at " + FormatAddress(address);
  if (!error.note().empty()) line += ": " + TraceBytes(error.note());
  Trace(line);
}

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
      if (Tracing()) TraceError(error);
      // A signal to end that came before the error was noticed caused it:
      // a terminal that is closed reads as ended just before its SIGHUP
      // arrives. The program then ends by the signal, with no report.
      CheckTerminationSignal();
      BeginShutdown();
      status = stmt::FinishAfterError(error);
    } catch (const BreakEnd&) {
      if (Tracing()) Trace("end: *Break*");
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

int ProgramMain(const ProgramBuild& build, std::span<const char* const> arguments) {
  // Before anything is opened: the wake-up pipe or the terminal must never
  // become standard input or output by taking a closed descriptor's number.
  OpenClosedStandardDescriptors();
  // Arguments and the map of the ports are answered before anything else:
  // no terminal, locale, settings file or port is touched for them.
  const CommandLine command = ReadCommandLine(arguments);
  if (command.command == Command::Wrong) {
    WriteStandardError(command.err);
    return USAGE_ERROR_STATUS;
  }
  if (!command.traceFile.empty()) {
    if (const std::string problem = OpenTrace(command.traceFile); !problem.empty()) {
      WriteStandardError("ringsmith: --trace " + command.traceFile + ": " + problem + "\n");
      return USAGE_ERROR_STATUS;
    }
    TraceStart(build, arguments);
  }
  const PortMapAnswer ports =
      ChoosePorts(GatherPortSources(build.configDirectory, {build.serial.com1, build.serial.com2}));
  if (!ports.error.empty()) {
    if (Tracing()) Trace("end: status 2: " + ports.error);
    WriteStandardError("ringsmith: " + ports.error + "\n");
    return USAGE_ERROR_STATUS;
  }
  if (Tracing()) TracePorts(ports.map, build);
  if (command.command != Command::Run) {
    std::string text;
    if (command.command == Command::Help) text = UsageText(ports.map, build);
    if (command.command == Command::Version) text = VersionText(ports.map, build);
    if (command.command == Command::ListPorts) text = ListPortsText(ports.map, build);
    // A text that did not arrive (a full disk, a closed pipe) must not look
    // like success to a script.
    if (const int error = WriteStandardOutput(text); error != 0) {
      WriteStandardError(WriteFailureLine(error));
      return WRITE_ERROR_STATUS;
    }
    return 0;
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
  runtime.serial.com1 = ports.map.ports[0].device;
  runtime.serial.com2 = ports.map.ports[1].device;
  runtime.serial.lockDirectory = build.serial.lockDirectory;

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
  if (const int signal = PendingTerminationSignal(); signal != 0) {
    if (Tracing()) Trace("end: signal " + std::to_string(signal));
    ReraiseSignal(signal);
  }
  if (Tracing()) Trace("end: status " + std::to_string(status));
  return status;
}

}  // namespace rs
