// The save at the moment its new file would be put in place, where another
// program or the file system has a say: a rename refused (as a sticky
// folder refuses a user's rename over another user's file, which a test
// run as root never meets) rewrites the file in place instead; a file that
// appears where the save is making a new one is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

ProgramOptions AtRename(const std::string& setting) {
  ProgramOptions o;
  o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_AT_RENAME,
                        "ASAN_OPTIONS=verify_asan_link_order=0", setting};
  return o;
}

class RenameRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(RenameRefused, TheFileIsRewrittenInPlace) {
  DialerSession session(SETTINGS, AtRename(std::string("RINGSMITH_RENAME_REFUSAL=") + GetParam()));
  const std::filesystem::path settings = session.dir() / "transfer.set";
  struct stat before = {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  ASSERT_NO_FATAL_FAILURE(session.callAsAnn());

  EXPECT_EQ(session.dir().readFile("transfer.set"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
  struct stat after = {};
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(Listing(session.dir().path()), (std::set<std::string>{"com1", "transfer.set"}));
}

INSTANTIATE_TEST_SUITE_P(Saves, RenameRefused, ::testing::Values("EPERM", "EACCES"),
                         [](const auto& info) { return std::string(info.param); });

// The settings file is taken away while the summary is shown, so the save
// makes a new one; just before it is put in place, a link to a file of the
// user's elsewhere appears at its name. The link and that file stay as they
// were, and the save says it could not write.
TEST(Saves, AFileThatAppearsWhereANewOneIsMadeIsNeverReplaced) {
  ScratchDir elsewhere;
  const std::filesystem::path precious = elsewhere / "precious";
  elsewhere.writeFile("precious", "the user's own file\n");
  DialerSession session(SETTINGS, AtRename("RINGSMITH_RENAME_MEANWHILE=" + precious.string()));
  const std::filesystem::path settings = session.dir() / "transfer.set";
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  ASSERT_EQ(::unlink(settings.c_str()), 0);
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_TRUE(WaitForReportAndPrompt(run, "Path/File access error")) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(75));
  session.expectTerminalRestored();

  EXPECT_TRUE(std::filesystem::is_symlink(settings)) << "the link that appeared was replaced";
  EXPECT_EQ(ReadWholeFile(precious), "the user's own file\n");
  EXPECT_EQ(Listing(session.dir().path()), (std::set<std::string>{"com1", "transfer.set"}));
}

}  // namespace
}  // namespace rs::e2e
