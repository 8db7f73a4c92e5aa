// Arguments given to the program on its terminal: --help and --version are
// answered on standard output, anything else is one line on standard error
// and status 2. None of them draws anything, asks the terminal anything,
// changes its modes, reads or writes transfer.set or opens the modem.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr char SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;  // each is found in standard output; none: it is empty
  std::string err;               // standard error exactly
  friend std::ostream& operator<<(std::ostream& o, const ArgumentCase& c) { return o << c.name; }
};

std::string Unexpected(const std::string& shown) {
  return "ringsmith: unexpected argument '" + shown + "' (see ringsmith --help)\n";
}

const std::vector<std::string> HELP = {
    "Usage: ringsmith [--trace FILE]\n",
    "transfer.set",
    "  COM1  ./com1 (built in)\n",
    "  COM2  ./com2 (built in)\n",
    "./etc/ports",
    "Their UUCP lock files: ./LCK..<device>\n",
    "  2       an argument the program does not take, a map of the ports it\n",
    "  100     the terminal cannot show the screen",
    "  130     ",
    "128+n",
    "man ringsmith"};

class Arguments : public ::testing::TestWithParam<std::tuple<ArgumentCase, bool>> {};

TEST_P(Arguments, AreAnsweredWithoutTouchingTheTerminalTheSettingsOrThePort) {
  const auto& [c, withSettings] = GetParam();
  ScratchDir dir;
  ScratchDir streams;  // the output files live outside the program's directory
  if (withSettings) dir.writeFile("transfer.set", SETTINGS);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  if (withSettings) std::filesystem::last_write_time(dir / "transfer.set", old);
  ModemPty modem(dir.path(), "com1");

  ProgramOptions o;
  o.args = c.args;
  o.stdoutFile = streams / "out";
  o.stderrFile = streams / "err";
  ProgramRun run(dir, o);
  run.watch(modem);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(c.status));

  const std::string out = streams.readFile("out").value_or("?");
  if (c.out.empty()) {
    EXPECT_EQ(out, "");
  }
  for (const std::string& part : c.out)
    EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
  EXPECT_EQ(streams.readFile("err").value_or("?"), c.err);
  EXPECT_EQ(run.output(), "") << "the program wrote to its terminal";
  EXPECT_EQ(run.termiosChanges(), "");
  EXPECT_EQ(modem.received(), "");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  if (withSettings) {
    EXPECT_EQ(names, (std::vector<std::string>{"com1", "transfer.set"}));
    EXPECT_EQ(dir.readFile("transfer.set"), SETTINGS);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "transfer.set"), old);
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"com1"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Arguments,
    ::testing::Combine(
        ::testing::Values(
            ArgumentCase{"Help", {"--help"}, 0, HELP, ""},
            ArgumentCase{"Version",
                         {"--version"},
                         0,
                         {"ringsmith 1.0\nCOM1: ./com1 (built in)\nCOM2: ./com2 (built in)\n"},
                         ""},
            ArgumentCase{"Unknown", {"-h"}, 2, {}, Unexpected("-h")},
            ArgumentCase{"Dash", {"-"}, 2, {}, Unexpected("-")},
            ArgumentCase{"DoubleDash", {"--"}, 2, {}, Unexpected("--")},
            ArgumentCase{"Empty", {""}, 2, {}, Unexpected("")},
            ArgumentCase{"AfterHelp", {"--help", "x"}, 2, {}, Unexpected("x")},
            ArgumentCase{"TwoAnswers", {"--version", "--help"}, 2, {}, Unexpected("--help")},
            ArgumentCase{"BeforeHelp", {"x", "--help"}, 2, {}, Unexpected("x")},
            ArgumentCase{"AfterListPorts", {"--list-ports", "-v"}, 2, {}, Unexpected("-v")},
            ArgumentCase{"TraceWithoutFile", {"--trace"}, 2, {}, "ringsmith: --trace needs a file name\n"},
            ArgumentCase{"TraceToNothing", {"--trace="}, 2, {}, "ringsmith: --trace needs a file name\n"},
            ArgumentCase{"AfterTrace", {"--trace", "t", "--help"}, 2, {}, Unexpected("--help")},
            ArgumentCase{"ControlCharactersShownAsCodes", {"\x1b[2J\\"}, 2, {}, Unexpected("\\x1b[2J\\x5c")}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_WithSettings" : "_WithoutSettings");
    });

// --version's text is exactly the version, the two devices with where each
// came from, and the two folders.
TEST(Version, NamesTheDevicesTheirSourcesAndTheFolders) {
  ScratchDir dir;
  ScratchDir streams;
  ProgramOptions o;
  o.args = {"--version"};
  o.stdoutFile = streams / "out";
  ProgramRun run(dir, o);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(streams.readFile("out"),
            "ringsmith 1.0\nCOM1: ./com1 (built in)\nCOM2: ./com2 (built in)\nSystem folder: ./etc\nLock "
            "folder: .\n");
}

// A text that cannot be written is an error a script can see: one line on
// standard error, status 1, and still nothing else done.
TEST(Answers, ThatCannotBeWrittenEndWithAMessageAndStatusOne) {
  for (const char* option : {"--help", "--version"}) {
    ScratchDir dir;
    ScratchDir streams;
    ProgramOptions o;
    o.args = {option};
    o.stdoutFile = "/dev/full";
    o.stderrFile = streams / "err";
    ProgramRun run(dir, o);
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(1)) << option;
    EXPECT_EQ(streams.readFile("err"),
              "ringsmith: cannot write to standard output: No space left on device\n")
        << option;
    EXPECT_EQ(run.output(), "") << option;
    EXPECT_EQ(run.termiosChanges(), "") << option;
  }
}

}  // namespace
}  // namespace rs::e2e
