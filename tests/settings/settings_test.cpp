#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_editor.h"
#include "runtime/errors.h"
#include "runtime/fake_disk.h"
#include "runtime/files.h"
#include "runtime/numbers.h"
#include "runtime/scratch_directory.h"
#include "state/run_state.h"
#include "state/statements.h"
#include "state/test_run_state.h"

namespace rs {
namespace {

using testing::ErrorOf;
using testing::ReadBytes;
using testing::WriteBytes;

class SettingsTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory dir_;
  testing::TestRunState run_;
};

const std::string JOE_FILE = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";

TEST_F(SettingsTest, SavesTheFourLinesExactly) {
  CurrentRunState().settings = {2400, "123", "Joe", 1};
  stmt::SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), JOE_FILE);
  EXPECT_EQ(JOE_FILE.size(), 23u);
  EXPECT_FALSE(stmt::IsFileOpen(1));

  CurrentRunState().settings = {};
  stmt::SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), " 0 \r\n\r\n\r\n 0 \r\n");
}

TEST_F(SettingsTest, LoadsTheFourFields) {
  WriteBytes("transfer.set", JOE_FILE);
  stmt::LoadSettings();
  const Settings& s = CurrentRunState().settings;
  EXPECT_EQ(s.baudRate, 2400);
  EXPECT_EQ(s.phoneNumber, "123");
  EXPECT_EQ(s.userName, "Joe");
  EXPECT_EQ(s.comPort, 1);
  EXPECT_FALSE(stmt::IsFileOpen(1));
}

TEST_F(SettingsTest, NoFileIsFileNotFoundAndNoFileIsMade) {
  EXPECT_EQ(ErrorOf([] { stmt::LoadSettings(); }), 53);
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(SettingsTest, FewerThanFourFieldsIsInputPastEnd) {
  WriteBytes("transfer.set", " 2400 \r\n123\r\nJoe\r\n");
  EXPECT_EQ(ErrorOf([] { stmt::LoadSettings(); }), 62);
  EXPECT_TRUE(stmt::IsFileOpen(1)) << "left for the error report's closing of all files";
}

TEST_F(SettingsTest, AnOldUpperCaseFileIsReadAndReplaced) {
  WriteBytes("TRANSFER.SET", JOE_FILE);
  stmt::LoadSettings();
  CurrentRunState().settings.userName = "Ann";
  stmt::SaveSettings();
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"TRANSFER.SET"});
  EXPECT_EQ(ReadBytes("TRANSFER.SET"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
}

TEST_F(SettingsTest, TextsThatWouldReadBackChangedAreQuoted) {
  EXPECT_EQ(StoredText("Joe"), "Joe");
  EXPECT_EQ(StoredText(""), "");
  EXPECT_EQ(StoredText("a\"b"), "a\"b") << "an inner quote alone reads back as it is";
  EXPECT_EQ(StoredText("Tab\tinside"), "Tab\tinside");
  for (const char* text : {"Smith, Joe", " Joe", "Joe ", "\tJoe", "a\rb", "a\nb", "Jo\032e", "\x1A"}) {
    EXPECT_EQ(StoredText(text), "\"" + std::string(text) + "\"") << text;
  }
  // Quoted, each quote of the text is doubled.
  EXPECT_EQ(StoredText("\"Joe"), "\"\"\"Joe\"");
  EXPECT_EQ(StoredText("a\"b\x1A"), "\"a\"\"b\x1A\"");
  EXPECT_EQ(StoredText("\""), "\"\"\"\"");
  EXPECT_EQ(StoredText("\"\", "), "\"\"\"\"\", \"");
}

TEST_F(SettingsTest, WhateverIsSavedLoadsBackUnchanged) {
  const Settings cases[] = {
      {2400, "123", "Smith, Joe", 2},
      {9600, "  555-1234", "Joe  ", 1},
      {300, "", "Bossy \"Boots\"", 0},
      {1200, "9,,5551234", "\tTabbed", 2},
      {0, "1\r\n2", "", 1},
      {2400, "123\x1A", "\x1AJoe", 1},    // Ctrl-Z, typed as a character
      {2400, "\"1, 2\"", "a\"b\x1A", 1},  // quotes in texts that need quoting
      {2400, "\"", " \"\" ", 1},
  };
  for (const Settings& saved : cases) {
    SCOPED_TRACE(saved.userName);
    CurrentRunState().settings = saved;
    stmt::SaveSettings();
    CurrentRunState().settings = {};
    stmt::LoadSettings();
    const Settings& loaded = CurrentRunState().settings;
    EXPECT_EQ(loaded.baudRate, saved.baudRate);
    EXPECT_EQ(loaded.phoneNumber, saved.phoneNumber);
    EXPECT_EQ(loaded.userName, saved.userName);
    EXPECT_EQ(loaded.comPort, saved.comPort);
  }
  CurrentRunState().settings = {2400, "123", "Smith, Joe", 1};
  stmt::SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), " 2400 \r\n123\r\n\"Smith, Joe\"\r\n 1 \r\n");
}

// A text with its control and non-ASCII bytes shown as \xNN.
std::string Shown(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      shown += code;
    }
  }
  return shown;
}

// Every text the line editor lets a person type comes back the same from
// the next start: random lines of the characters it takes (up to its 255),
// weighted towards those the file rules treat apart, saved and loaded, both
// as typed and as the editor makes a value of a typed line. On a disk in
// memory, so that thousands of saves take no time; the cases above go to
// the real disk.
TEST(SettingsRoundTrip, EveryTextTheEditorCanGiveReadsBackUnchanged) {
  std::vector<char> alphabet;
  for (int c = 0; c < 256; ++c) {
    if (IsTypedCharacter(static_cast<std::uint8_t>(c))) alphabet.push_back(static_cast<char>(c));
  }
  ASSERT_GT(alphabet.size(), 200u);
  const std::string special = "\",  \x1A";  // a quote, a comma, blanks, a Ctrl-Z
  constexpr unsigned SEED = 16;
  std::mt19937 random(SEED);
  const auto text = [&] {
    // Mostly short lines, now and then a long one.
    const std::size_t length = random() % 4 == 0 ? random() % (MAX_LINE_LENGTH + 1) : random() % 12;
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
      line += random() % 3 == 0 ? special[random() % special.size()] : alphabet[random() % alphabet.size()];
    }
    return line;
  };

  testing::FakeDisk disk;
  testing::TestRunState run;
  CurrentRunState().files.disk = &disk;
  int failures = 0;
  for (int round = 0; round < 4000 && failures < 5; ++round) {
    std::string line = text();
    if (round % 3 == 1) line.insert(0, 1, '"');
    std::string name = line;
    if (round % 2 == 1) {
      // As the editor gives a typed line: its item, where that is the whole line.
      const TextItem item = ParseTextItem(line);
      if (IsWholeLine(line, item)) name = item.value;
    }
    const Settings saved{2400, text(), name, 2};
    CurrentRunState().settings = saved;
    stmt::SaveSettings();
    CurrentRunState().settings = {};
    const int error = ErrorOf([] { stmt::LoadSettings(); });
    stmt::AbandonAllFiles();
    const Settings& loaded = CurrentRunState().settings;
    if (error != 0 || loaded.userName != saved.userName || loaded.phoneNumber != saved.phoneNumber ||
        loaded.baudRate != saved.baudRate || loaded.comPort != saved.comPort) {
      ++failures;
      ADD_FAILURE() << "seed " << SEED << ", round " << round << ": name \"" << Shown(saved.userName)
                    << "\" and number \"" << Shown(saved.phoneNumber) << "\" were stored as \""
                    << Shown(disk.contents(SETTINGS_FILE)) << "\" and read back as \""
                    << Shown(loaded.userName) << "\" and \"" << Shown(loaded.phoneNumber) << "\", error "
                    << error;
    }
  }
}

TEST_F(SettingsTest, AFileWithLineFeedsAloneIsNotReadCorrectly) {
  WriteBytes("transfer.set", " 2400 \n123\nJoe\n 1 \n");
  EXPECT_EQ(ErrorOf([] { stmt::LoadSettings(); }), 62);
}

// ---- where an error is reported ------------------------------------------

struct Raised {
  int number = 0;
  std::string address;
};

Raised RaisedBy(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const RuntimeError& error) {
    return {error.number(), FormatAddress(error.address())};
  }
  return {};
}

// Each statement of the load and the save reports its own address, whatever
// routine beneath it raised the error; the same one each time it fails.
class SettingsAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { CurrentRunState().files.disk = &disk_; }
  void TearDown() override { CurrentRunState().files.abandonAll(); }
  testing::FakeDisk disk_;
  testing::TestRunState run_;
};

struct FailingStatement {
  const char* name;
  std::function<void(testing::FakeDisk&)> prepare;
  std::function<void()> run;
  int number;
};

const std::vector<FailingStatement> FAILING_STATEMENTS = {
    {"the load's open", [](testing::FakeDisk&) {}, [] { stmt::LoadSettings(); }, 53},
    {"the speed field", [](testing::FakeDisk& d) { d.put("transfer.set", ""); }, [] { stmt::LoadSettings(); },
     62},
    {"the number field", [](testing::FakeDisk& d) { d.put("transfer.set", " 2400 \r\n"); },
     [] { stmt::LoadSettings(); }, 62},
    {"the name field", [](testing::FakeDisk& d) { d.put("transfer.set", " 2400 \r\n123\r\n"); },
     [] { stmt::LoadSettings(); }, 62},
    {"the port field", [](testing::FakeDisk& d) { d.put("transfer.set", " 2400 \r\n123\r\nJoe\r\n"); },
     [] { stmt::LoadSettings(); }, 62},
    {"the save's open",
     [](testing::FakeDisk& d) {
       d.put("transfer.set", JOE_FILE);
       d.file("transfer.set").writable = false;
     },
     [] { stmt::SaveSettings(); }, 75},
    {"the save's close", [](testing::FakeDisk& d) { d.room = 0; }, [] { stmt::SaveSettings(); }, 61},
};

TEST_F(SettingsAddressTest, EachStatementThatFailsReportsItsOwnAddress) {
  std::set<std::string> addresses;
  for (const FailingStatement& c : FAILING_STATEMENTS) {
    SCOPED_TRACE(c.name);
    testing::FakeDisk disk;
    CurrentRunState().files.disk = &disk;
    c.prepare(disk);
    const Raised first = RaisedBy(c.run);
    EXPECT_EQ(first.number, c.number);
    CurrentRunState().files.abandonAll();
    // Again, from a fresh start: the same statement, the same address.
    const Raised again = RaisedBy(c.run);
    EXPECT_EQ(again.number, c.number);
    EXPECT_EQ(again.address, first.address);
    CurrentRunState().files.abandonAll();
    EXPECT_TRUE(addresses.insert(first.address).second) << first.address << " is another statement's too";
  }
}

TEST_F(SettingsAddressTest, OneStatementReportsOneAddressWhicheverRoutineRaised) {
  // The load's open: no file (the disk's answer), a file another program
  // holds (the disk's sharing refusal), a directory in its place.
  const std::string noFile = RaisedBy([] { stmt::LoadSettings(); }).address;
  disk_.openFault = DiskCondition::InUse;
  const Raised held = RaisedBy([] { stmt::LoadSettings(); });
  EXPECT_EQ(held.number, 70);
  EXPECT_EQ(held.address, noFile);
  disk_.openFault = DiskCondition::Ok;
  disk_.makeDirectory("transfer.set");
  const Raised directory = RaisedBy([] { stmt::LoadSettings(); });
  EXPECT_EQ(directory.number, 75);
  EXPECT_EQ(directory.address, noFile);

  // The second field: the file ends there, or the disk fails reading it.
  testing::FakeDisk short_;
  CurrentRunState().files.disk = &short_;
  short_.put("transfer.set", " 2400 \r\n");
  const Raised ended = RaisedBy([] { stmt::LoadSettings(); });
  CurrentRunState().files.abandonAll();
  testing::FakeDisk failing;
  CurrentRunState().files.disk = &failing;
  failing.put("transfer.set", std::string(" 2400 \r\n") + std::string(600, 'x') + "\r\n");
  failing.readChunk = 8;  // the first field comes whole, the second takes another read
  failing.readFault = DiskCondition::IoError;
  failing.readFaultAfter = 8;
  const Raised failed = RaisedBy([] { stmt::LoadSettings(); });
  EXPECT_EQ(ended.number, 62);
  EXPECT_EQ(failed.number, 57);
  EXPECT_EQ(failed.address, ended.address);
  EXPECT_NE(failed.address, noFile);
}

}  // namespace
}  // namespace rs
