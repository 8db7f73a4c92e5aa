/*
 * Settles the device behind each of the two serial ports by asking sources in order of precedence
 * and letting the first that names a port win. GatherPortSources does the reading of environment
 * and files, and ChoosePorts then decides from that snapshot alone. Choices collect in a two-slot
 * array, index 0 for COM1 and 1 for COM2, where a later source fills only slots still empty. A
 * refused value or file ends the choice at once with a one-line error, even if an earlier source
 * had already named both ports.
 */
#include "runtime/port_map.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "terminal/shown_bytes.h"

namespace rs {
namespace {

// Indexed like PortIndex and the port arrays, so the order must stay COM1, COM2.
constexpr std::array<const char*, 2> VARIABLES = {"RINGSMITH_COM1", "RINGSMITH_COM2"};

// The carriage return counts as blank so that files with CR LF line ends read the same; the line
// feed is already gone when lines are split.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// 0 for COM1, 1 for COM2, -1 for anything else; in any case.
int PortIndex(std::string_view name) {
  if (name.size() != 4) return -1;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm') return -1;
  if (name[3] == '1') return 0;
  if (name[3] == '2') return 1;
  return -1;
}

// What is wrong with a device as named; empty when it will do.
std::string DeviceProblem(std::string_view device) {
  // Must come first, since front() on an empty view is undefined.
  if (device.empty()) return "no device is named";
  if (device.front() != '/') return "the device '" + ShownText(device) + "' is no absolute path";
  if (device.find('\0') != std::string_view::npos) return "the device holds a NUL byte";
  return {};
}

std::string Octal(mode_t mode) {
  // The mask leaves twelve bits, so at most four octal digits and the terminator are written:
  // 0100664 becomes "0664".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Takes what the file names into ports where they are still empty; the
// error line when the file is refused.
std::string TakeFile(const PortFileSource& source, uid_t user,
                     std::array<std::optional<PortChoice>, 2>& ports) {
  const ConfigFile& file = source.file;
  switch (file.state) {
    // A file that does not exist is no error; it just names nothing.
    case ConfigFile::State::Missing: return {};
    case ConfigFile::State::Unreadable:
      if (file.error == 0)
        return source.path + ": cannot be read (longer than " + std::to_string(CONFIG_FILE_LIMIT) + " bytes)";
      return source.path + ": cannot be read (" + std::strerror(file.error) + ")";
    case ConfigFile::State::Read: break;
  }
  if (!file.regular) return source.path + ": cannot be read (not a regular file)";
  // Root's files pass for every user, so the same test serves the system's file and the user's
  // own.
  if (file.owner != 0 && file.owner != user)
    return source.path + ": belongs to another user (uid " + std::to_string(file.owner) +
           "); it must be yours or root's";
  if ((file.mode & GROUP_OR_OTHERS_WRITE) != 0)
    return source.path + ": group or others may write it (mode " + Octal(file.mode) + "); chmod go-w " +
           source.path;

  // Kept apart from ports for two reasons: a repeated name is caught even where an earlier source
  // already chose that port, and a file refused half-way leaves ports untouched.
  std::array<std::optional<PortChoice>, 2> found;
  std::array<int, 2> foundOn = {0, 0};
  std::string_view rest = file.text;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = source.path + ":" + std::to_string(number) + ": ";
    // Only the first '=' splits the line, so a device path may itself contain one.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return where + "'" + ShownText(line) + "' has no '=' (write COM1 = /dev/ttyACM0)";
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view device = Trimmed(line.substr(equals + 1));
    if (name.empty()) return where + "no port is named before '=' (COM1 or COM2)";
    const int index = PortIndex(name);
    if (index < 0) return where + ShownText(name) + " is no port (COM1 or COM2)";
    if (found[index])
      return where + "COM" + std::to_string(index + 1) + " is named again (first on line " +
             std::to_string(foundOn[index]) + ")";
    if (const std::string problem = DeviceProblem(device); !problem.empty()) return where + problem;
    found[index] = PortChoice{std::string(device), source.shown + " line " + std::to_string(number)};
    foundOn[index] = number;
  }
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (!ports[i] && found[i]) ports[i] = std::move(found[i]);
  return {};
}

}  // namespace

PortMapAnswer ChoosePorts(const PortSources& sources) {
  PortMapAnswer answer;
  answer.map.privileged = sources.privileged;
  std::array<std::optional<PortChoice>, 2> ports;
  if (!sources.privileged) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::optional<std::string>& value = sources.environment[i];
      // An empty variable counts as unset, as a shell's VAR= leaves it.
      if (!value || value->empty()) continue;
      // Unlike a file's device, the value is not trimmed: a leading blank makes it fail as no
      // absolute path.
      if (const std::string problem = DeviceProblem(*value); !problem.empty()) {
        answer.error = std::string(VARIABLES[i]) + ": " + problem;
        return answer;
      }
      ports[i] = PortChoice{*value, VARIABLES[i]};
    }
    if (sources.userFile) {
      answer.error = TakeFile(*sources.userFile, sources.user, ports);
      if (!answer.error.empty()) return answer;
    }
  }
  // Checked even when both ports are already chosen, so a faulty system file is still reported.
  answer.error = TakeFile(sources.systemFile, sources.user, ports);
  if (!answer.error.empty()) return answer;
  for (std::size_t i = 0; i < ports.size(); ++i)
    answer.map.ports[i] = ports[i] ? std::move(*ports[i]) : PortChoice{sources.builtIn[i], "built in"};
  return answer;
}

std::optional<std::string> UserPortsPath(const std::optional<std::string>& xdgConfigHome,
                                         const std::optional<std::string>& home) {
  // A relative XDG_CONFIG_HOME is to be ignored, by the XDG rules.
  if (xdgConfigHome && !xdgConfigHome->empty() && xdgConfigHome->front() == '/')
    return *xdgConfigHome + "/ringsmith/ports";
  if (home && !home->empty() && home->front() == '/') return *home + "/.config/ringsmith/ports";
  return std::nullopt;
}

std::string ShownText(std::string_view text) { return ShowBytes(text, ShownBytes::Message); }

std::string ShownPath(std::string_view path, const std::optional<std::string>& home) {
  // The '/' required after the prefix keeps /home/ab from being shortened under a home of /home/a,
  // and the size test before it keeps that index in range. A home of "/" is never abbreviated.
  if (home && home->size() > 1 && path.size() > home->size() && path.substr(0, home->size()) == *home &&
      path[home->size()] == '/')
    return "~" + std::string(path.substr(home->size()));
  return std::string(path);
}

PortSources GatherPortSources(const std::string& configDirectory, const std::array<std::string, 2>& builtIn) {
  PortSources sources;
  sources.privileged = RunsPrivileged();
  sources.user = EffectiveUser();
  sources.builtIn = builtIn;
  const std::optional<std::string> home = EnvironmentValue("HOME");
  // When privileged, the environment slots and userFile stay empty; ChoosePorts tests the same
  // flag again before using them.
  if (!sources.privileged) {
    for (std::size_t i = 0; i < VARIABLES.size(); ++i)
      sources.environment[i] = EnvironmentValue(VARIABLES[i]);
    if (const auto path = UserPortsPath(EnvironmentValue("XDG_CONFIG_HOME"), home))
      sources.userFile = PortFileSource{*path, ShownPath(*path, home), ReadConfigFile(*path)};
  }
  const std::string system = configDirectory + "/ports";
  sources.systemFile = PortFileSource{system, system, ReadConfigFile(system)};
  return sources;
}

}  // namespace rs
