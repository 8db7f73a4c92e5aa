// The map of the ports: the order of its sources, the file format and the
// owner and mode rule. The order and the rule are checked over every
// combination of sources against a small model; the format by a table of
// every form a line takes.
#include "runtime/port_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace rs {
namespace {

// Neither uid is 0, so with root there are three distinct kinds of owner to tell apart: the user,
// root and a stranger.
constexpr uid_t ME = 1000;
constexpr uid_t OTHER = 1001;

// The defaults describe a file that passes the owner and mode rule for ME, so a test departs from
// an accepted file by the one argument it changes.
ConfigFile Readable(std::string text, uid_t owner = ME, mode_t mode = 0644) {
  ConfigFile file;
  file.state = ConfigFile::State::Read;
  file.owner = owner;
  file.mode = mode;
  file.text = std::move(text);
  return file;
}

// The baseline names no port: no variable, no user's file, and a system file with a default
// ConfigFile, which counts as missing. Each port then falls to its built-in device, and a test
// fills in just the sources it is about.
PortSources Sources() {
  PortSources sources;
  sources.user = ME;
  sources.builtIn = {"/dev/ttyTEST0", "/dev/ttyTEST1"};
  sources.systemFile = {"/etc/ringsmith/ports", "/etc/ringsmith/ports", {}};
  return sources;
}

// --- the format ------------------------------------------------------------

struct FormatCase {
  // The generator at the end of the suite makes this the test's name, so it must be unique and
  // hold letters, digits or underscores only.
  const char* name;
  std::string text;
  std::string com1;   // the device of COM1 (built in: /dev/ttyTEST0)
  std::string com2;   // and of COM2
  // Begins with the line number, as in "2: no device is named". When it is set, com1 and com2 are
  // not compared and stay empty.
  std::string error;  // or the line of what is wrong, after the path
  // Lets gtest print a failing case by its name instead of dumping the object's bytes.
  friend std::ostream& operator<<(std::ostream& o, const FormatCase& c) { return o << c.name; }
};

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, OfTheUsersFile) {
  const FormatCase& c = GetParam();
  PortSources sources = Sources();
  // The first path is the one errors begin with; the second, shortened one is what an origin
  // shows.
  sources.userFile =
      PortFileSource{"/home/ann/.config/ringsmith/ports", "~/.config/ringsmith/ports", Readable(c.text)};
  const PortMapAnswer answer = ChoosePorts(sources);
  if (!c.error.empty()) {
    EXPECT_EQ(answer.error, "/home/ann/.config/ringsmith/ports:" + c.error);
    return;
  }
  // ASSERT rather than EXPECT: after an unexpected refusal, comparing the devices would only add
  // misleading failures.
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.map.ports[0].device, c.com1);
  EXPECT_EQ(answer.map.ports[1].device, c.com2);
}

// One wrong line refuses the whole file, even after two good ones. Control characters are shown as
// codes, so a real backslash must be coded too: the four characters \x1b in a device come out as
// \x5cx1b and cannot be mistaken for an escape character.
INSTANTIATE_TEST_SUITE_P(
    Lines, Format,
    ::testing::Values(
        FormatCase{"Empty", "", "/dev/ttyTEST0", "/dev/ttyTEST1", ""},
        FormatCase{"Plain", "COM1 = /dev/ttyACM0\n", "/dev/ttyACM0", "/dev/ttyTEST1", ""},
        FormatCase{"NoBlanks", "COM2=/dev/ttyUSB0", "/dev/ttyTEST0", "/dev/ttyUSB0", ""},
        FormatCase{"AnyCase", "com1\t=\t/dev/a\ncOm2 = /dev/b\n", "/dev/a", "/dev/b", ""},
        FormatCase{"BlanksAroundTheLine", "  COM1 = /dev/a  \r\n", "/dev/a", "/dev/ttyTEST1", ""},
        FormatCase{"CommentsAndBlankLines", "# COM1 = /dev/x\n\n   # x\n \t\nCOM2 = /dev/b\n",
                   "/dev/ttyTEST0", "/dev/b", ""},
        FormatCase{"ByIdLink", "COM1 = /dev/serial/by-id/usb-Modem_1-if00\n",
                   "/dev/serial/by-id/usb-Modem_1-if00", "/dev/ttyTEST1", ""},
        FormatCase{"BlankInsideTheDevice", "COM1 = /dev/my modem\n", "/dev/my modem", "/dev/ttyTEST1", ""},
        FormatCase{"HashInsideTheDevice", "COM1 = /dev/a#1\n", "/dev/a#1", "/dev/ttyTEST1", ""},
        FormatCase{"NoEquals", "\nCOM1 /dev/ttyACM0\n", "", "",
                   "2: 'COM1 /dev/ttyACM0' has no '=' (write COM1 = /dev/ttyACM0)"},
        FormatCase{"NoPort", "COM3 = /dev/a\n", "", "", "1: COM3 is no port (COM1 or COM2)"},
        FormatCase{"PortWithBlank", "COM 1 = /dev/a\n", "", "", "1: COM 1 is no port (COM1 or COM2)"},
        FormatCase{"NoName", " = /dev/a\n", "", "", "1: no port is named before '=' (COM1 or COM2)"},
        FormatCase{"RelativeDevice", "COM1 = ttyACM0\n", "", "",
                   "1: the device 'ttyACM0' is no absolute path"},
        FormatCase{"NoDevice", "# x\nCOM1 =\n", "", "", "2: no device is named"},
        FormatCase{"NamedTwice", "COM1 = /dev/a\nCOM1 = /dev/b\n", "", "",
                   "2: COM1 is named again (first on line 1)"},
        FormatCase{"ControlCharactersShown", "COM\x1b[2J = /dev/a\n", "", "",
                   "1: COM\\x1b[2J is no port (COM1 or COM2)"},
        FormatCase{"ABackslashShownAsACode", "COM1 = a\\x1b\n", "", "",
                   "1: the device 'a\\x5cx1b' is no absolute path"},
        FormatCase{"BadLineAfterGoodOnes", "COM1 = /dev/a\nCOM2 = /dev/b\nx\n", "", "",
                   "3: 'x' has no '=' (write COM1 = /dev/ttyACM0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Format, OriginNamesTheShownFileAndTheLine) {
  PortSources sources = Sources();
  sources.userFile = PortFileSource{"/home/ann/.config/ringsmith/ports", "~/.config/ringsmith/ports",
                                    Readable("# mine\nCOM1 = /dev/ttyACM0\n")};
  sources.systemFile.file = Readable("\n\n\nCOM2 = /dev/ttyUSB0\n", 0);
  const PortMapAnswer answer = ChoosePorts(sources);
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.map.ports[0].origin, "~/.config/ringsmith/ports line 2");
  EXPECT_EQ(answer.map.ports[1].origin, "/etc/ringsmith/ports line 4");
}

// The steps share one PortSources and build on each other, so their order matters: the second
// changes only the error and relies on the state still being Unreadable.
TEST(Format, FilesThatCannotBeReadAreNamedWithTheReason) {
  PortSources sources = Sources();
  sources.systemFile.file.state = ConfigFile::State::Unreadable;
  sources.systemFile.file.error = EACCES;
  EXPECT_EQ(ChoosePorts(sources).error, "/etc/ringsmith/ports: cannot be read (Permission denied)");
  // Unreadable with no errno is how a file over the size limit is told.
  sources.systemFile.file.error = 0;
  EXPECT_EQ(ChoosePorts(sources).error, "/etc/ringsmith/ports: cannot be read (longer than 65536 bytes)");
  // Replacing the whole ConfigFile also sets the state back to Read, which leaves the regular flag
  // as the only reason to refuse.
  sources.systemFile.file = Readable("", 0);
  sources.systemFile.file.regular = false;
  EXPECT_EQ(ChoosePorts(sources).error, "/etc/ringsmith/ports: cannot be read (not a regular file)");
  sources.systemFile.file = Readable("", OTHER, 0644);
  EXPECT_EQ(ChoosePorts(sources).error,
            "/etc/ringsmith/ports: belongs to another user (uid 1001); it must be yours or root's");
  // Root as owner passes, so the refusal comes from the group's write bit alone (020 in 0620).
  sources.systemFile.file = Readable("", 0, 0620);
  EXPECT_EQ(
      ChoosePorts(sources).error,
      "/etc/ringsmith/ports: group or others may write it (mode 0620); chmod go-w /etc/ringsmith/ports");
}

// An empty or relative configuration directory counts as unset, and without a home there is then
// no path at all. Shortening to ~ needs a whole path component: /home/anne/x starts with the
// letters of /home/ann but is left alone, and a home of / shortens nothing.
TEST(Paths, OfTheUsersFileAndHowTheyAreShown) {
  EXPECT_EQ(UserPortsPath("/x/cfg", "/home/ann"), "/x/cfg/ringsmith/ports");
  EXPECT_EQ(UserPortsPath(std::nullopt, "/home/ann"), "/home/ann/.config/ringsmith/ports");
  EXPECT_EQ(UserPortsPath("", "/home/ann"), "/home/ann/.config/ringsmith/ports");
  EXPECT_EQ(UserPortsPath("cfg", "/home/ann"), "/home/ann/.config/ringsmith/ports") << "relative: ignored";
  EXPECT_EQ(UserPortsPath(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(UserPortsPath(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(ShownPath("/home/ann/.config/ringsmith/ports", "/home/ann"), "~/.config/ringsmith/ports");
  EXPECT_EQ(ShownPath("/home/anne/x", "/home/ann"), "/home/anne/x");
  EXPECT_EQ(ShownPath("/x/ports", "/"), "/x/ports");
  EXPECT_EQ(ShownPath("/x/ports", std::nullopt), "/x/ports");
}

// --- the order of the sources, and the owner and mode rule --------------------

// A source as the model sees it.
enum class Variable { Unset, Empty, Names, Bad };
// None means there is no user's file to look for, Missing that its path is known but nothing is
// there. For the system file the two are the same. A new value must also go into FILES, or the
// loops pass over it silently, and into the model's two helpers below.
enum class File {
  None,
  Missing,
  NamesCom1,
  NamesCom2,
  NamesBoth,
  Comments,
  BadLine,
  Unreadable,
  OthersOwn,
  RootOwns,
  GroupWrites,
  OthersWrite
};
constexpr Variable VARIABLES[] = {Variable::Unset, Variable::Empty, Variable::Names, Variable::Bad};
constexpr File FILES[] = {File::None,      File::Missing,  File::NamesCom1,   File::NamesCom2,
                          File::NamesBoth, File::Comments, File::BadLine,     File::Unreadable,
                          File::OthersOwn, File::RootOwns, File::GroupWrites, File::OthersWrite};

std::optional<std::string> VariableValue(Variable v, int port) {
  switch (v) {
    case Variable::Unset: return std::nullopt;
    case Variable::Empty: return "";
    case Variable::Names: return "/dev/env" + std::to_string(port);
    // Without a leading slash this is a relative path, which is what gets it refused.
    case Variable::Bad: return "env" + std::to_string(port);
  }
  return std::nullopt;
}

// The tag goes into the device names, so a result shows which source it came from: "user" gives
// /dev/user1 and /dev/user2, the names the model expects.
ConfigFile FileFound(File f, const std::string& tag) {
  const std::string both = "COM1 = /dev/" + tag + "1\nCOM2 = /dev/" + tag + "2\n";
  switch (f) {
    case File::None:
    case File::Missing: return {};
    case File::NamesCom1: return Readable("COM1 = /dev/" + tag + "1\n");
    case File::NamesCom2: return Readable("# c\nCOM2 = /dev/" + tag + "2\n");
    case File::NamesBoth: return Readable(both);
    case File::Comments: return Readable("# COM1 = /dev/no\n\n");
    // The good lines come first, so this also shows that nothing read before the bad line is used.
    case File::BadLine: return Readable(both + "COM3 = /dev/x\n");
    case File::Unreadable: {
      ConfigFile file;
      file.state = ConfigFile::State::Unreadable;
      file.error = EACCES;
      return file;
    }
    case File::OthersOwn: return Readable(both, OTHER);
    case File::RootOwns: return Readable(both, 0);
    case File::GroupWrites: return Readable(both, ME, 0664);
    case File::OthersWrite: return Readable(both, ME, 0602);
  }
  return {};
}

// The model: a refused source stops everything; otherwise each port takes
// the first source that names it.
struct Expected {
  // Indexed by port number less one; both stay empty when the sources are refused.
  std::array<std::string, 2> devices;
  bool refused = false;
};

bool FileRefused(File f) {
  return f == File::BadLine || f == File::Unreadable || f == File::OthersOwn || f == File::GroupWrites ||
         f == File::OthersWrite;
}
// Only meaningful for a file that FileRefused lets through; the model returns before asking about
// the others.
bool FileNames(File f, int port) {
  if (f == File::NamesBoth || f == File::RootOwns) return true;
  return (port == 1 && f == File::NamesCom1) || (port == 2 && f == File::NamesCom2);
}

// A privileged run ignores the variables and the user's file completely, so even a bad one there
// does not refuse.
Expected Model(bool privileged, const std::array<Variable, 2>& env, File user, File system) {
  Expected e;
  if (!privileged) {
    // A fault counts even where its source would not be needed: a bad COM2 variable refuses
    // although COM1 is well named, and a bad user's file refuses although both variables name
    // devices.
    for (Variable v : env) e.refused |= v == Variable::Bad;
    e.refused |= FileRefused(user);
  }
  e.refused |= FileRefused(system);
  if (e.refused) return e;
  // Each port is settled on its own. With only COM2's variable set, a user's file naming COM1 and
  // a system file naming both, the result is /dev/user1 and /dev/env2; privileged, it is
  // /dev/system1 and /dev/system2.
  for (int port = 1; port <= 2; ++port) {
    std::string& device = e.devices[port - 1];
    if (!privileged && env[port - 1] == Variable::Names)
      device = "/dev/env" + std::to_string(port);
    else if (!privileged && FileNames(user, port))
      device = "/dev/user" + std::to_string(port);
    else if (FileNames(system, port))
      device = "/dev/system" + std::to_string(port);
    else
      device = "/dev/ttyTEST" + std::to_string(port - 1);
  }
  return e;
}

// Runs 2 * 4 * 4 * 12 * 12 = 4608 combinations.
TEST(Order, OfEverySourceAndTheRuleOfOwnerAndModeFollowTheModel) {
  for (bool privileged : {false, true})
    for (Variable v1 : VARIABLES)
      for (Variable v2 : VARIABLES)
        for (File user : FILES)
          for (File system : FILES) {
            PortSources sources = Sources();
            sources.privileged = privileged;
            sources.environment = {VariableValue(v1, 1), VariableValue(v2, 2)};
            if (user != File::None)
              sources.userFile = PortFileSource{"/h/ports", "~/ports", FileFound(user, "user")};
            sources.systemFile.file = FileFound(system, "system");
            const Expected expected = Model(privileged, {v1, v2}, user, system);
            const PortMapAnswer answer = ChoosePorts(sources);
            // The numbers are positions in the enums, counted from 0: "env 3,0 user 2 system 1" is
            // a bad COM1 variable, COM2 unset, a user's file naming COM1 and a missing system
            // file.
            const std::string where = "privileged " + std::to_string(privileged) + " env " +
                                      std::to_string(static_cast<int>(v1)) + "," +
                                      std::to_string(static_cast<int>(v2)) + " user " +
                                      std::to_string(static_cast<int>(user)) + " system " +
                                      std::to_string(static_cast<int>(system));
            // Several sources may be at fault at once, and the model does not say which is
            // reported, so any message will do here; the wording is checked by the other tests.
            if (expected.refused) {
              EXPECT_NE(answer.error, "") << where;
              continue;
            }
            ASSERT_EQ(answer.error, "") << where;
            EXPECT_EQ(answer.map.ports[0].device, expected.devices[0]) << where;
            EXPECT_EQ(answer.map.ports[1].device, expected.devices[1]) << where;
            EXPECT_EQ(answer.map.privileged, privileged);
          }
}

// A variable has no lines, so both the origin and the error give just its name. The array's first
// element is COM1, the second COM2.
TEST(Order, NamesEachSourceAsTheOrigin) {
  PortSources sources = Sources();
  sources.environment = {"/dev/ttyACM0", std::nullopt};
  PortMapAnswer answer = ChoosePorts(sources);
  EXPECT_EQ(answer.map.ports[0].origin, "RINGSMITH_COM1");
  EXPECT_EQ(answer.map.ports[1].origin, "built in");
  sources.environment = {std::nullopt, "x"};
  EXPECT_EQ(ChoosePorts(sources).error, "RINGSMITH_COM2: the device 'x' is no absolute path");
}

}  // namespace
}  // namespace rs
