// Which device COM1 and COM2 stand for in this run: the first of these that
// names it, the environment (RINGSMITH_COM1, RINGSMITH_COM2), the user's
// file ($XDG_CONFIG_HOME/ringsmith/ports), the system's file (ports in the
// configuration folder) and the build's defaults.
//
// A file holds lines "COM1 = /dev/ttyACM0"; # begins a comment line. A
// file another user owns, or that group or others may write, is refused: it
// could aim the dial at a device the user did not choose.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config_file.h"

namespace rs {

// The device of one port and where it came from, in words for --version:
// "RINGSMITH_COM1", "~/.config/ringsmith/ports line 2", "built in".
struct PortChoice {
  std::string device;
  std::string origin;
};

struct PortMap {
  std::array<PortChoice, 2> ports;  // COM1, COM2
  bool privileged = false;          // the environment and the user's file were not looked at
};

// One file of the map: its name for errors, its name for --version (the home
// folder written ~), and what was found there.
struct PortFileSource {
  std::string path;
  std::string shown;
  ConfigFile file;
};

// Everything the map is chosen from, read beforehand.
struct PortSources {
  bool privileged = false;
  std::array<std::optional<std::string>, 2> environment;
  std::optional<PortFileSource> userFile;  // none without a home folder
  PortFileSource systemFile;
  uid_t user = 0;  // who the files must belong to, besides root
  std::array<std::string, 2> builtIn;
};

// The map, or (error not empty) the one line of what is wrong, without the
// program's name: "/home/ann/.config/ringsmith/ports:2: COM3 is no port
// (COM1 or COM2)".
struct PortMapAnswer {
  PortMap map;
  std::string error;
};

PortMapAnswer ChoosePorts(const PortSources& sources);

// The user's file: $XDG_CONFIG_HOME/ringsmith/ports where that is an
// absolute path, else $HOME/.config/ringsmith/ports; none without either.
std::optional<std::string> UserPortsPath(const std::optional<std::string>& xdgConfigHome,
                                         const std::optional<std::string>& home);

// Text from a file, the environment or the command line as it can be shown
// on a terminal: control characters would act on it, so they are written
// \xHH, and so is a backslash, so that no text can pass for another.
std::string ShownText(std::string_view text);

// path with the home folder written ~ where it lies inside it.
std::string ShownPath(std::string_view path, const std::optional<std::string>& home);

// Reads the sources the process may take orders from: a privileged copy
// reads neither the environment's two variables nor the user's file.
PortSources GatherPortSources(const std::string& configDirectory, const std::array<std::string, 2>& builtIn);

}  // namespace rs
