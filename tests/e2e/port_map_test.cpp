// The map of the ports end to end: a dial goes to the device the first
// source names and to no other, and a map the program cannot use stops it
// before anything is drawn, with status 2 and one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/dialer_steps.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "support/other_user.h"
#include "support/sanitized.h"

namespace rs::e2e {
namespace {

void WriteMapFile(const ScratchDir& dir, const std::string& name, const std::string& text,
                  mode_t mode = 0644) {
  std::filesystem::create_directories((dir / name).parent_path());
  dir.writeFile(name, text);
  ::chmod((dir / name).c_str(), mode);
}

constexpr char USER_FILE[] = ".config/ringsmith/ports";
constexpr char SYSTEM_FILE[] = "etc/ports";  // the test program's system folder is ./etc

struct Source {
  const char* name;
  bool environment, userFile, systemFile;
  const char* dialed;  // the link whose modem gets the call
  friend std::ostream& operator<<(std::ostream& o, const Source& c) { return o << c.name; }
};

class MappedDial : public ::testing::TestWithParam<Source> {};

TEST_P(MappedDial, GoesToTheFirstSourcesDeviceAndNowhereElse) {
  const Source& c = GetParam();
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  std::vector<std::unique_ptr<ModemPty>> modems;
  for (const char* link : {"com1", "by-env", "by-user", "by-system"})
    modems.push_back(std::make_unique<ModemPty>(dir.path(), link));
  const std::string at = dir.path().string() + "/";
  ProgramOptions o;
  if (c.environment) o.extraEnvironment.push_back("RINGSMITH_COM1=" + at + "by-env");
  if (c.userFile) WriteMapFile(dir, USER_FILE, "# my modem\ncom1=" + at + "by-user\n");
  if (c.systemFile) WriteMapFile(dir, SYSTEM_FILE, "COM1 = " + at + "by-system\n");
  ProgramRun run(dir, o);
  for (auto& modem : modems) run.watch(*modem);

  ASSERT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("y");
  ModemPty* dialed = nullptr;
  const std::vector<std::string> links = {"com1", "by-env", "by-user", "by-system"};
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i] == c.dialed) dialed = modems[i].get();
  ASSERT_NE(dialed, nullptr);
  ASSERT_TRUE(HangUpWithAKey(run, *dialed, "ATDT123\r"));
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  for (std::size_t i = 0; i < links.size(); ++i) {
    modems[i]->settle(100);
    EXPECT_EQ(modems[i]->received(), links[i] == c.dialed ? "ATDT123\r+++ATH\r" : "") << links[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MappedDial,
                         ::testing::Values(Source{"BuiltIn", false, false, false, "com1"},
                                           Source{"SystemFile", false, false, true, "by-system"},
                                           Source{"UserFile", false, true, true, "by-user"},
                                           Source{"Environment", true, true, true, "by-env"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadMap {
  const char* name;
  std::vector<std::string> environment;
  const char* file;  // USER_FILE or SYSTEM_FILE, or none
  std::string text;
  mode_t mode;       // with no text: the name is a folder
  std::string line;  // standard error, with <dir> for the test's directory
  friend std::ostream& operator<<(std::ostream& o, const BadMap& c) { return o << c.name; }
};

class BadMaps : public ::testing::TestWithParam<BadMap> {};

TEST_P(BadMaps, StopBeforeAnythingIsDrawnWithStatusTwoAndOneLine) {
  const BadMap& c = GetParam();
  ScratchDir dir;
  ScratchDir streams;
  WriteOldSettings(dir, JOE_SETTINGS);
  ModemPty modem(dir.path(), "com1");
  if (c.file != nullptr && c.mode == 0) std::filesystem::create_directories(dir / c.file);
  if (c.file != nullptr && c.mode != 0) WriteMapFile(dir, c.file, c.text, c.mode);
  ProgramOptions o;
  o.extraEnvironment = c.environment;
  o.stderrFile = streams / "err";
  ProgramRun run(dir, o);
  run.watch(modem);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(2));
  std::string line = c.line;
  for (auto at = line.find("<dir>"); at != std::string::npos; at = line.find("<dir>"))
    line.replace(at, 5, dir.path().string());
  EXPECT_EQ(streams.readFile("err"), "ringsmith: " + line + "\n");
  EXPECT_EQ(run.output(), "") << "the program wrote to its terminal";
  EXPECT_EQ(run.termiosChanges(), "");
  EXPECT_EQ(modem.received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BadMaps,
    ::testing::Values(
        BadMap{"NoPort",
               {},
               USER_FILE,
               "\nCOM3 = /dev/ttyACM0\n",
               0644,
               "<dir>/.config/ringsmith/ports:2: COM3 is no port (COM1 or COM2)"},
        BadMap{"GroupMayWrite",
               {},
               USER_FILE,
               "COM1 = /dev/ttyACM0\n",
               0664,
               "<dir>/.config/ringsmith/ports: group or others may write it (mode 0664); chmod go-w "
               "<dir>/.config/ringsmith/ports"},
        BadMap{"SystemFileRelativeDevice",
               {},
               SYSTEM_FILE,
               "COM2 = ttyUSB0\n",
               0644,
               "./etc/ports:1: the device 'ttyUSB0' is no absolute path"},
        BadMap{"AFolder",
               {},
               USER_FILE,
               "",
               0,
               "<dir>/.config/ringsmith/ports: cannot be read (not a regular file)"},
        BadMap{"Environment",
               {"RINGSMITH_COM2=ttyTEST1"},
               nullptr,
               "",
               0,
               "RINGSMITH_COM2: the device 'ttyTEST1' is no absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

// A set-user-ID or set-group-ID copy takes no orders from the one who runs
// it: the environment and the user's file are not read, so a bad one does
// not even stop it, and --version says so. Made by root, as only root can
// give a copy another owner.
TEST(PrivilegedCopy, ReadsNeitherTheEnvironmentNorTheUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a copy owned by another user";
  // A set-user-ID process may not be traced, and the sanitizers' leak
  // checker, which traces the program at its exit, then fails it.
  if (rs::testing::SANITIZED)
    GTEST_SKIP() << "the sanitizers' leak checker cannot look into a privileged copy";
  for (const mode_t bit : {S_ISUID, S_ISGID}) {
    ScratchDir dir;
    ScratchDir streams;
    struct statvfs fs = {};
    if (::statvfs(dir.path().c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0)
      GTEST_SKIP() << dir.path() << " is mounted nosuid";
    // Whoever the copy runs as must reach its directory and the system folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::filesystem::path copy = dir / "ringsmith";
    std::filesystem::copy_file(RINGSMITH_TESTBIN, copy);
    ASSERT_EQ(::chown(copy.c_str(), rs::testing::NOBODY, rs::testing::NOGROUP), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0755 | bit), 0);
    WriteMapFile(dir, USER_FILE, "COM3 = /dev/ttyACM0\n");
    ProgramOptions o;
    o.program = copy.string();
    o.args = {"--version"};
    o.extraEnvironment = {"RINGSMITH_COM1=ttyACM0"};
    o.stdoutFile = streams / "out";
    o.stderrFile = streams / "err";
    ProgramRun run(dir, o);
    EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0)) << streams.readFile("err").value_or("");
    EXPECT_EQ(
        streams.readFile("out"),
        "ringsmith 1.0\nCOM1: ./com1 (built in)\nCOM2: ./com2 (built in)\nSystem folder: ./etc\n"
        "Lock folder: .\nPrivileged: RINGSMITH_COM1, RINGSMITH_COM2 and the user's file are not read\n");
  }
}

}  // namespace
}  // namespace rs::e2e
