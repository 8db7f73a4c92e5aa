/*
 * Turns the argument list into one CommandLine value and builds the texts that answer the
 * informational options. ReadCommandLine picks the form from the first argument, and each refusal
 * ends in Wrong, which puts the program's name in front and a newline at the end. The usage and
 * version texts both take their port listing from PortLines. Nothing here writes or exits: the
 * caller gets a value or a string and acts on it.
 */
#include "app/arguments.h"

#include <cstring>

#include "app/program.h"
#include "runtime/port_map.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

// Each port's device and where that came from.
std::string PortLines(const PortMap& map, std::string_view before, std::string_view between) {
  std::string lines;
  for (std::size_t i = 0; i < map.ports.size(); ++i) {
    // Ports are numbered from 1 while the index starts at 0. With two spaces for both separators
    // the first line starts "  COM1  "; with "" and ": " it starts "COM1: ".
    lines += std::string(before) + "COM" + std::to_string(i + 1) + std::string(between) +
             map.ports[i].device + " (" + map.ports[i].origin + ")\n";
  }
  return lines;
}

// The trace name is left empty, so a name already read is dropped when a later argument is
// refused.
CommandLine Wrong(const std::string& line) { return {Command::Wrong, "", "ringsmith: " + line + "\n"}; }

// The first argument that makes the command line wrong is the one named.
CommandLine Unexpected(std::string_view argument) {
  return Wrong("unexpected argument '" + ShownText(argument) + "' (see ringsmith --help)");
}

}  // namespace

CommandLine ReadCommandLine(std::span<const char* const> arguments) {
  // No arguments means the defaults of CommandLine: Run without a trace. Returning here also keeps
  // arguments[0] from being read in an empty span.
  if (arguments.empty()) return {};
  const std::string_view first = arguments[0];
  // Wrong doubles as "none of the three matched" until the test below.
  Command alone = Command::Wrong;
  if (first == "--help") alone = Command::Help;
  if (first == "--version") alone = Command::Version;
  if (first == "--list-ports") alone = Command::ListPorts;
  if (alone != Command::Wrong) {
    if (arguments.size() == 1) return {alone, "", ""};
    // These options stand alone, so the second argument is the one at fault: "--help --version"
    // names "--version".
    return Unexpected(arguments[1]);
  }
  std::string trace;
  // Counts the arguments the trace option takes up, which makes it the index of the first one left
  // over.
  std::size_t used = 0;
  if (first == "--trace") {
    // The size is tested first because arguments[1] exists only then. An empty name is refused
    // since an empty traceFile stands for no trace. Any other word is taken as the name, even one
    // that looks like an option: "--trace --help" traces to a file called "--help".
    if (arguments.size() < 2 || arguments[1][0] == '\0') return Wrong("--trace needs a file name");
    trace = arguments[1];
    used = 2;
  } else if (first.starts_with("--trace=")) {
    // 8 is the length of "--trace=", so "--trace=a=b" gives the name "a=b".
    trace = first.substr(8);
    if (trace.empty()) return Wrong("--trace needs a file name");
    used = 1;
  } else {
    return Unexpected(first);
  }
  // For "--trace log extra", used is 2 and "extra" is named. A second --trace is refused the same
  // way.
  if (arguments.size() > used) return Unexpected(arguments[used]);
  return {Command::Run, trace, ""};
}

// The ports, the configuration folder and the lock folder are put in from the arguments, so the
// text shows the values of this run; the rest is fixed wording that has to be kept in step with
// ReadCommandLine and the exit statuses.
std::string UsageText(const PortMap& map, const ProgramBuild& build) {
  return "Usage: ringsmith [--trace FILE]\n"
         "       ringsmith --list-ports | --help | --version\n"
         "\n"
         "A text-mode telephone dialer. Started in a terminal of at least 80x24, it\n"
         "shows the settings stored in transfer.set in the current directory (user\n"
         "name, phone number, modem speed, serial port), lets you accept or change\n"
         "them, makes the Hayes modem on COM1 or COM2 dial the number as a voice\n"
         "call, hangs up at a key press once you have picked up the handset, and\n"
         "saves the settings. transfer.set must exist before the first run.\n"
         "\n"
         "Serial ports of this run:\n" +
         PortLines(map, "  ", "  ") +
         "Each is the first of these that names it: RINGSMITH_COM1 and RINGSMITH_COM2,\n"
         "$XDG_CONFIG_HOME/ringsmith/ports (~/.config/ringsmith/ports), " +
         build.configDirectory +
         "/ports,\n"
         "the build. A file holds lines such as: COM1 = /dev/ttyACM0\n"
         "Their UUCP lock files: " +
         build.serial.lockDirectory +
         "/LCK..<device>\n"
         "\n"
         "Options:\n"
         "  --trace FILE  append a line for each event of the run to FILE\n"
         "  --list-ports  list this machine's serial devices (opening none) and exit\n"
         "  --help        show this text and exit\n"
         "  --version     show the version, the serial ports and the folders and exit\n"
         "\n"
         "Exit status:\n"
         "  0       normal end: the call was made and the settings saved\n"
         "  1       --help, --version or --list-ports could not write its text\n"
         "  2       an argument the program does not take, a map of the ports it\n"
         "          cannot use, or a trace file it may not write\n"
         "  5-76    a run-time error ended the program: the error's number\n"
         "          (53 File not found, 68 Device unavailable, 70 Permission\n"
         "          denied, 75 Path/File access error, 24 Device timeout, ...)\n"
         "  100     the terminal cannot show the screen (TERM unset, dumb, or\n"
         "          without cursor addressing)\n"
         "  130     *Break*: Ctrl-C or Ctrl-Break in a text dialog, or while\n"
         "          a terminal too small shows only the notice of its size\n"
         "  128+n   ended by signal n (SIGHUP, SIGINT, SIGQUIT, SIGTERM)\n"
         "\n"
         "See man ringsmith.\n";
}

std::string VersionText(const PortMap& map, const ProgramBuild& build) {
  std::string text = "ringsmith " + build.version + "\n" + PortLines(map, "", ": ") +
                     "System folder: " + build.configDirectory +
                     "\nLock folder: " + build.serial.lockDirectory + "\n";
  if (map.privileged) text += "Privileged: RINGSMITH_COM1, RINGSMITH_COM2 and the user's file are not read\n";
  return text;
}

std::string WriteFailureLine(int error) {
  return "ringsmith: cannot write to standard output: " + std::string(std::strerror(error)) + "\n";
}

}  // namespace rs
