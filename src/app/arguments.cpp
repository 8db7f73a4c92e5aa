#include "app/arguments.h"

#include <cstring>

#include "app/program.h"

namespace rs {
namespace {

std::string UsageText(const SerialDevicePaths& devices) {
  return "Usage: ringsmith [--help | --version]\n"
         "\n"
         "A text-mode telephone dialer. Started with no arguments in a terminal of\n"
         "at least 80x24, it shows the settings stored in transfer.set in the current\n"
         "directory (user name, phone number, modem speed, serial port), lets you\n"
         "accept or change them, makes the Hayes modem on COM1 or COM2 dial the\n"
         "number as a voice call, hangs up at a key press once you have picked up\n"
         "the handset, and saves the settings. transfer.set must exist before the\n"
         "first run.\n"
         "\n"
         "Serial ports of this build:\n"
         "  COM1  " +
         devices.com1 +
         "\n"
         "  COM2  " +
         devices.com2 +
         "\n"
         "Their UUCP lock files: " +
         devices.lockDirectory +
         "/LCK..<device>\n"
         "\n"
         "Options:\n"
         "  --help     show this text and exit\n"
         "  --version  show the version, the serial ports and the lock folder and exit\n"
         "\n"
         "Exit status:\n"
         "  0       normal end: the call was made and the settings saved\n"
         "  1       --help or --version could not write its text\n"
         "  2       an argument the program does not take\n"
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

std::string VersionText(const SerialDevicePaths& devices, std::string_view version) {
  return "ringsmith " + std::string(version) + "\nCOM1: " + devices.com1 + "\nCOM2: " + devices.com2 +
         "\nLock folder: " + devices.lockDirectory + "\n";
}

// The argument as it can be shown on a terminal: control characters would
// act on it, so they are written as \xHH.
std::string Shown(std::string_view argument) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string shown;
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      shown += "\\x";
      shown += HEX[byte >> 4];
      shown += HEX[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

ArgumentAnswer AnswerArguments(std::span<const char* const> arguments, const SerialDevicePaths& devices,
                               std::string_view version) {
  if (arguments.empty()) return {};
  const std::string_view first = arguments[0];
  const bool known = first == "--help" || first == "--version";
  if (known && arguments.size() == 1) {
    return {false, 0, first == "--help" ? UsageText(devices) : VersionText(devices, version), ""};
  }
  // The first argument that makes the command line wrong is the one named.
  const std::string_view wrong = known ? std::string_view(arguments[1]) : first;
  return {false, USAGE_ERROR_STATUS, "",
          "ringsmith: unexpected argument '" + Shown(wrong) + "' (it takes none; see ringsmith --help)\n"};
}

std::string WriteFailureLine(int error) {
  return "ringsmith: cannot write to standard output: " + std::string(std::strerror(error)) + "\n";
}

}  // namespace rs
