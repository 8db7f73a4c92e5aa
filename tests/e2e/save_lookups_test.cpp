// One whole load and save goes down the name once and back once: the
// working folder is never asked for (a file is known by the directory its
// name leads to, not by a full path), transfer.set is looked up by
// name at most three times (found and opened when read, opened again to
// be written) and opened by name at most twice. Every look is a step where
// the name can change under the program. A preload writes down each ask
// and each look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "e2e/support/fault_checks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

constexpr int END_MS = 3000;

TEST(SaveLookups, ALoadAndASaveLookAtTheNameOnceEachWay) {
  ScratchDir logs;
  ::chmod(logs.path().c_str(), 0777);
  const std::filesystem::path record = logs / "lookups";
  ProgramOptions o;
  o.extraEnvironment = {std::string("LD_PRELOAD=") + RINGSMITH_RECORD_LOOKUPS,
                        "ASAN_OPTIONS=verify_asan_link_order=0", "RINGSMITH_LOOKUPS=" + record.string()};
  DialerSession session(SETTINGS, o);
  ProgramRun& run = session.run();
  ASSERT_TRUE(session.reachSummary());
  run.sendKeys("y");
  ASSERT_TRUE(run.waitForCondition([&] { return session.modem().received() == "ATDT123\r"; }));
  EXPECT_TRUE(run.pressKeyUntil("k", [&] { return session.modem().received().size() > 8; }));
  EXPECT_EQ(run.waitForExit(END_MS), ExitStatus::Exited(0));
  EXPECT_EQ(session.dir().readFile("transfer.set"), SETTINGS);

  const std::string log = ReadWholeFile(record).value_or("");
  int asks = 0, lookups = 0, opens = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, name;
    words >> what >> name;
    const bool settings = std::filesystem::path(name).filename() == "transfer.set";
    // The port's name in this build is relative (./com1): its resolution is
    // the dial's, not the load's or the save's.
    asks += what == "cwd" && name != "./com1";
    lookups += what == "lookup" && settings;
    opens += what == "open" && settings;
  }
  SCOPED_TRACE("the asks and looks:\n" + log);
  EXPECT_EQ(asks, 0) << "the working folder asked for";
  EXPECT_LE(lookups, 3) << "transfer.set looked up by name again";
  EXPECT_LE(opens, 2) << "transfer.set opened by name again";
}

}  // namespace
}  // namespace rs::e2e
