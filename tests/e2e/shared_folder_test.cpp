// Saving in a folder other users share, as two users: the program runs as
// one of root and nobody, the other one changes the folder behind its back.
// A link swapped in while the summary is shown makes the save refuse (75)
// and write nothing anywhere; another user's file that the sticky folder
// will not let the save replace, but that the user may write, is rewritten
// in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// Who runs the program, and who swaps the link in. Either way the link
// leads to a file of the program's user, outside the shared folder.
struct SwapCase {
  const char* name;
  bool programAsNobody;  // else as root, with nobody swapping
};

class LinkSwappedAtTheSummary : public ::testing::TestWithParam<SwapCase> {};

TEST_P(LinkSwappedAtTheSummary, TheSaveIsRefusedAndTheOtherFileKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  const SwapCase c = GetParam();
  // The user's own file elsewhere, which the swapped link points at.
  ScratchDir elsewhere;
  const std::filesystem::path precious = elsewhere / "precious";
  elsewhere.writeFile("precious", "the user's own file\n");
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
  if (c.programAsNobody) {
    ASSERT_EQ(::chown(precious.c_str(), NOBODY, NOGROUP), 0);
  }

  ProgramOptions o;
  if (c.programAsNobody) o.asNobody = true;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    // A shared folder (sticky, anyone may write), a settings file of the
    // other user's that the program's user may read and write.
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0666), 0);
    if (!c.programAsNobody) {
      ASSERT_EQ(::chown((dir / "transfer.set").c_str(), NOBODY, NOGROUP), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());

  const std::filesystem::path settings = session.dir() / "transfer.set";
  const auto swap = [&] {
    return ::unlink(settings.c_str()) == 0 && ::symlink(precious.c_str(), settings.c_str()) == 0 ? 0 : 1;
  };
  ASSERT_EQ(c.programAsNobody ? swap() : AsNobody(swap), 0);

  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_TRUE(WaitForReportAndPrompt(run, "Path/File access error")) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(75));
  session.expectTerminalRestored();

  EXPECT_EQ(ReadWholeFile(precious), "the user's own file\n");
  EXPECT_TRUE(std::filesystem::is_symlink(settings)) << "the link was replaced";
  EXPECT_EQ(Listing(session.dir().path()), (std::set<std::string>{"com1", "transfer.set"}));
  EXPECT_EQ(Listing(elsewhere.path()), std::set<std::string>{"precious"});
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, LinkSwappedAtTheSummary,
                         ::testing::Values(SwapCase{"RootRunsItNobodySwaps", false},
                                           // The folder's owner's link is one the kernel's rule
                                           // follows: refused as a change since the start.
                                           SwapCase{"NobodyRunsItTheFoldersOwnerSwaps", true}),
                         [](const auto& info) { return info.param.name; });

// In a sticky folder the rename over another user's file is refused; the
// file is group-writable for the user, so it is rewritten in place: the new
// values there, the inode, owner, group and mode as they were.
TEST(StickyFolder, AnotherUsersGroupWritableFileIsSavedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  struct stat before = {};
  ProgramOptions o;
  o.asNobody = true;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    const std::filesystem::path settings = dir / "transfer.set";
    ASSERT_EQ(::chown(settings.c_str(), 0, NOGROUP), 0);
    ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  });
  ASSERT_NO_FATAL_FAILURE(session.callAsAnn());

  EXPECT_EQ(session.dir().readFile("transfer.set"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
  struct stat after = {};
  ASSERT_EQ(::stat((session.dir() / "transfer.set").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, NOGROUP);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(Listing(session.dir().path()), (std::set<std::string>{"com1", "transfer.set"}));
}

}  // namespace
}  // namespace rs::e2e
