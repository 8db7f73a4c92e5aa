// A save reaches the disk before it counts: the temporary file is synced
// before it is renamed over the old one and the folder after, and a file
// rewritten in place is synced after its last write. What the program does
// to files is recorded by a preload, in the order it happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

// One line of the preload's record: "sync /tmp/.../transfer.set".
struct Call {
  std::string what, path, to;
};

std::vector<Call> ReadCalls(const std::filesystem::path& log) {
  std::vector<Call> calls;
  std::istringstream lines(ReadWholeFile(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    Call call;
    std::istringstream words(line);
    words >> call.what >> call.path >> call.to;
    calls.push_back(call);
  }
  return calls;
}

std::string Listing(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& c : calls) text += c.what + " " + c.path + " " + c.to + "\n";
  return text;
}

// The index of the last call of `what` on `path` before `before`, if any.
std::optional<std::size_t> LastBefore(const std::vector<Call>& calls, std::size_t before,
                                      const std::string& what, const std::string& path) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < before && i < calls.size(); ++i) {
    if (calls[i].what == what && calls[i].path == path) found = i;
  }
  return found;
}

enum class Way { Replaced, MadeAnew, InPlace };

struct SaveCase {
  const char* name;
  Way way;
  bool secondName;        // the file has another hard link, which must show the new contents
  bool readOnlyFolder;    // as an ordinary user, in a folder that takes no new entry
  bool removedMeanwhile;  // transfer.set is removed while the summary is shown
};

class SavedDurably : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavedDurably, EveryWriteIsSyncedBeforeItCounts) {
  const SaveCase c = GetParam();
  ScratchDir logs;
  ::chmod(logs.path().c_str(), 0777);  // nobody's program writes its record there
  const std::filesystem::path record = logs / "calls";
  ProgramOptions o;
  o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_RECORD_CREATIONS,
                        "ASAN_OPTIONS=verify_asan_link_order=0", "RINGSMITH_CREATIONS=" + record.string()};
  o.asNobody = c.readOnlyFolder;
  DialerSession session(SETTINGS, o, [&](const ScratchDir& dir, UnpluggableModem&) {
    if (c.secondName) {
      ASSERT_EQ(::link((dir / "transfer.set").c_str(), (dir / "second").c_str()), 0);
    }
    if (c.readOnlyFolder) {
      std::filesystem::permissions(dir / "com1", std::filesystem::perms(0666));
      ASSERT_EQ(::chmod((dir / "transfer.set").c_str(), 0666), 0);
      ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
  });
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  if (c.removedMeanwhile) {
    ASSERT_TRUE(std::filesystem::remove(session.dir() / "transfer.set"));
  }
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(0));
  ::chmod(session.dir().path().c_str(), 0700);
  EXPECT_EQ(session.dir().readFile("transfer.set"), SETTINGS);

  const std::string folder = std::filesystem::canonical(session.dir().path()).string();
  const std::string settings = folder + "/transfer.set";
  const std::vector<Call> calls = ReadCalls(record);
  SCOPED_TRACE("the calls on files:\n" + Listing(calls));
  std::vector<std::size_t> renames;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].what == "rename") renames.push_back(i);
  }

  if (c.way == Way::InPlace) {
    EXPECT_TRUE(renames.empty()) << "rewritten in place, nothing renamed";
    const auto lastWrite = LastBefore(calls, calls.size(), "write", settings);
    ASSERT_TRUE(lastWrite.has_value()) << "transfer.set was not written";
    const auto lastCut = LastBefore(calls, calls.size(), "truncate", settings);
    const std::size_t lastChange = std::max(*lastWrite, lastCut.value_or(0));
    const auto sync = LastBefore(calls, calls.size(), "sync", settings);
    EXPECT_TRUE(sync && *sync > lastChange) << "no sync of transfer.set after its last write";
    return;
  }

  ASSERT_EQ(renames.size(), 1u) << "one rename puts the new file in place";
  const Call& rename = calls[renames[0]];
  const std::string temp = rename.path;
  const std::string tempPrefix = folder + "/.transfer.set." + std::to_string(run.pid()) + ".";
  EXPECT_EQ(temp.rfind(tempPrefix, 0), 0u) << "renamed from " << temp;
  EXPECT_EQ(rename.to, settings);
  // The temporary file: written, then synced, then renamed.
  const auto lastWrite = LastBefore(calls, renames[0], "write", temp);
  ASSERT_TRUE(lastWrite.has_value()) << "the temporary file was not written before its rename";
  const auto sync = LastBefore(calls, renames[0], "sync", temp);
  EXPECT_TRUE(sync && *sync > *lastWrite)
      << "the temporary file was not synced between its last write and the rename";
  EXPECT_FALSE(LastBefore(calls, calls.size(), "write", settings).has_value()) << "the old file was written";
  // The folder, after the rename: the new name is on the disk too.
  bool folderSynced = false;
  for (std::size_t i = renames[0] + 1; i < calls.size(); ++i) {
    folderSynced = folderSynced || (calls[i].what == "sync" && calls[i].path == folder);
  }
  EXPECT_TRUE(folderSynced) << "the folder was not synced after the rename";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SavedDurably,
    ::testing::Values(SaveCase{"AnOwnFileIsReplaced", Way::Replaced, false, false, false},
                      SaveCase{"ARemovedFileIsMadeAnew", Way::MadeAnew, false, false, true},
                      SaveCase{"AFileWithASecondNameIsRewrittenInPlace", Way::InPlace, true, false, false},
                      SaveCase{"AFileInAReadOnlyFolderIsRewrittenInPlace", Way::InPlace, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs::e2e
