// Saving in a folder other users may write, as two users: while the program
// waits after the dial, the other user moves the user's settings file away
// and puts a file of their own in its place; the save refuses it (75) and
// leaves their file as it was. Two copies of the program of one user still
// save one after the other: the second finds the first one's file in place
// of the one it read, and saves over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/pause_gate.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;
constexpr char THEIRS[] = " 9600 \r\n999\r\nMallory\r\n 2 \r\n";

std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

bool NeedsRootAndNobody(std::string& why) {
  if (::geteuid() == 0) return false;
  why = "needs root, to act as two users";
  return true;
}

struct TakeoverCase {
  const char* name;
  bool programAsNobody;  // else as root, with nobody taking the file's place
  mode_t folderMode;     // one the other user may put a file in
};

class AnotherUsersFileInThePlaceOfYours : public ::testing::TestWithParam<TakeoverCase> {};

TEST_P(AnotherUsersFileInThePlaceOfYours, IsRefusedAndLeftAsItWas) {
  std::string why;
  if (NeedsRootAndNobody(why)) GTEST_SKIP() << why;
  const TakeoverCase c = GetParam();
  const uid_t user = c.programAsNobody ? NOBODY : 0;
  const uid_t other = c.programAsNobody ? 0 : NOBODY;
  ProgramOptions o;
  o.asNobody = c.programAsNobody;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    // The user's settings, for the user alone, in a folder of root's.
    ASSERT_EQ(::chown((dir / "transfer.set").c_str(), user, user), 0);
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachDialWait());

  // The other user's file, anyone may read it, made beside and moved into
  // the place of the user's, which is moved away.
  const std::filesystem::path settings = session.dir() / "transfer.set";
  const std::filesystem::path moved = session.dir() / "transfer.set.moved";
  const std::filesystem::path made = session.dir() / "theirs.set";
  const auto takeOver = [&] {
    session.dir().writeFile("theirs.set", THEIRS);
    return ::chmod(made.c_str(), 0666) == 0 && ::rename(settings.c_str(), moved.c_str()) == 0 &&
                   ::rename(made.c_str(), settings.c_str()) == 0
               ? 0
               : 1;
  };
  ASSERT_EQ(c.programAsNobody ? takeOver() : AsNobody(takeOver), 0);
  struct stat before = {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  ASSERT_EQ(before.st_uid, other);

  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_TRUE(WaitForReportAndPrompt(run, "Path/File access error")) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(75));
  session.expectTerminalRestored();

  EXPECT_EQ(session.dir().readFile("transfer.set"), THEIRS) << "the other user's file was written";
  struct stat after = {};
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the other user's file was replaced";
  EXPECT_EQ(after.st_uid, other);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(session.dir().readFile("transfer.set.moved"), SETTINGS);
  EXPECT_EQ(Listing(session.dir().path()),
            (std::set<std::string>{"com1", "transfer.set", "transfer.set.moved"}));
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, AnotherUsersFileInThePlaceOfYours,
                         ::testing::Values(
                             // Root's sticky folder: root may move anyone's file.
                             TakeoverCase{"NobodyRunsItRootTakesOverInAStickyFolder", true, 01777},
                             // A folder anyone may write, without the sticky bit.
                             TakeoverCase{"RootRunsItNobodyTakesOverInAPlainFolder", false, 0777}),
                         [](const auto& info) { return info.param.name; });

// Root saves the file of its owner in a sticky folder, where the owner may
// rename the entry: held at the very moment of the exchange that puts the
// new file in place, the owner swaps the file for a link or a pipe. What
// comes out of the exchange is not the file read, so it is put back as the
// owner left it, nothing is written through it, and the save ends with 75.
struct SwapCase {
  const char* name;
  bool link;  // else a FIFO
};

class AnEntrySwappedInAtTheExchange : public ::testing::TestWithParam<SwapCase> {};

TEST_P(AnEntrySwappedInAtTheExchange, IsPutBackAndTheSaveRefused) {
  std::string why;
  if (NeedsRootAndNobody(why)) GTEST_SKIP() << why;
  const SwapCase c = GetParam();
  ScratchDir logs;
  PauseGate gate(logs / "pause");
  ProgramOptions o;
  o.extraEnvironment = gate.environment(RINGSMITH_PAUSE_AT_EXCHANGE);
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    dir.writeFile("elsewhere.txt", "the owner's other file");
    for (const char* name : {"transfer.set", "elsewhere.txt"})
      ASSERT_EQ(::chown((dir / name).c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  });
  ProgramRun& run = session.run();
  run.watch(gate);
  ASSERT_TRUE(session.reachDialWait());
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return gate.paused(); })) << "the save made no exchange";

  const std::filesystem::path settings = session.dir() / "transfer.set";
  const std::filesystem::path moved = session.dir() / "transfer.set.moved";
  ASSERT_EQ(
      AsNobody([&] {
        if (::rename(settings.c_str(), moved.c_str()) != 0) return 1;
        return (c.link ? ::symlink("elsewhere.txt", settings.c_str()) : ::mkfifo(settings.c_str(), 0600)) == 0
                   ? 0
                   : 1;
      }),
      0);
  struct stat swapped = {};
  ASSERT_EQ(::lstat(settings.c_str(), &swapped), 0);
  gate.release();

  EXPECT_TRUE(WaitForReportAndPrompt(run, "Path/File access error")) << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k", END_MS), ExitStatus::Exited(75));
  session.expectTerminalRestored();
  struct stat after = {};
  ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, swapped.st_ino) << "the entry swapped in was replaced";
  EXPECT_EQ(after.st_mode, swapped.st_mode);
  EXPECT_EQ(session.dir().readFile("elsewhere.txt"), "the owner's other file");
  EXPECT_EQ(session.dir().readFile("transfer.set.moved"), SETTINGS);
  EXPECT_EQ(Listing(session.dir().path()),
            (std::set<std::string>{"com1", "elsewhere.txt", "transfer.set", "transfer.set.moved"}));
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, AnEntrySwappedInAtTheExchange,
                         ::testing::Values(SwapCase{"ALink", true}, SwapCase{"AFifo", false}),
                         [](const auto& info) { return info.param.name; });

// Two copies of the program of one user read the same file in a shared
// folder; the first saves (its file replaces the one both read), then the
// second, whose changed name is what the file holds at the end.
TEST(SharedFolder, TwoCopiesOfOneUserSaveOneAfterTheOther) {
  std::string why;
  if (NeedsRootAndNobody(why)) GTEST_SKIP() << why;
  ProgramOptions o;
  o.asNobody = true;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
    ASSERT_EQ(::chown((dir / "transfer.set").c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  });
  ProgramRun& first = session.run();
  ASSERT_TRUE(session.reachSummary());
  ProgramRun second(session.dir(), o);
  second.watch(session.modem());
  ASSERT_TRUE(second.waitForText(10, 7, QUESTION));
  second.sendKeys("nAnn\r\r\r\r");
  ASSERT_TRUE(second.waitUntil([](const VirtualTerminal& s) { return ScreenShows(s, "User alias:Ann"); }));
  ASSERT_TRUE(second.waitForText(10, 7, QUESTION));
  const std::filesystem::path settings = session.dir() / "transfer.set";
  struct stat read = {};
  ASSERT_EQ(::stat(settings.c_str(), &read), 0);

  // The first copy dials, hangs up and saves.
  first.sendKeys("y");
  ASSERT_TRUE(first.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(first.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(first.waitForExit(END_MS), ExitStatus::Exited(0)) << first.screen().dump();
  struct stat firstSaved = {};
  ASSERT_EQ(::stat(settings.c_str(), &firstSaved), 0);
  ASSERT_NE(firstSaved.st_ino, read.st_ino) << "the first save did not replace the file";
  EXPECT_EQ(session.dir().readFile("transfer.set"), SETTINGS);

  // The second finds that file in the place of the one it read: its own
  // user's, one name, the same mode. It saves over it.
  const std::size_t sent = session.modem().received().size();
  second.sendKeys("y");
  ASSERT_TRUE(second.waitForCondition([&] {
    return session.modem().received().find("ATDT123\r", sent) != std::string::npos;
  })) << session.modem().received();
  const std::size_t dialled = session.modem().received().size();
  EXPECT_TRUE(second.pressKeyUntil("k", [&] { return session.modem().received().size() > dialled; }));
  EXPECT_EQ(second.waitForExit(END_MS), ExitStatus::Exited(0)) << second.screen().dump();

  EXPECT_EQ(session.dir().readFile("transfer.set"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
  struct stat after = {};
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, NOBODY);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(Listing(session.dir().path()), (std::set<std::string>{"com1", "transfer.set"}));
}

}  // namespace
}  // namespace rs::e2e
