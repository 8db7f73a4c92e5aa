#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/files.h"
#include "runtime/runtime.h"
#include "runtime/scratch_directory.h"

namespace rs {
namespace {

using testing::ErrorOf;
using testing::ReadBytes;
using testing::WriteBytes;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntime(); }
  void TearDown() override { ResetRuntime(); }
  testing::ScratchDirectory dir_;
};

const std::string JOE_FILE = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";

TEST_F(SettingsTest, SavesTheFourLinesExactly) {
  CurrentRuntime().settings = {2400, "123", "Joe", 1};
  SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), JOE_FILE);
  EXPECT_EQ(JOE_FILE.size(), 23u);
  EXPECT_FALSE(IsFileOpen(1));

  CurrentRuntime().settings = {};
  SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), " 0 \r\n\r\n\r\n 0 \r\n");
}

TEST_F(SettingsTest, LoadsTheFourFields) {
  WriteBytes("transfer.set", JOE_FILE);
  LoadSettings();
  const Settings& s = CurrentRuntime().settings;
  EXPECT_EQ(s.baudRate, 2400);
  EXPECT_EQ(s.phoneNumber, "123");
  EXPECT_EQ(s.userName, "Joe");
  EXPECT_EQ(s.comPort, 1);
  EXPECT_FALSE(IsFileOpen(1));
}

TEST_F(SettingsTest, NoFileIsFileNotFoundAndNoFileIsMade) {
  EXPECT_EQ(ErrorOf(LoadSettings), 53);
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(SettingsTest, FewerThanFourFieldsIsInputPastEnd) {
  WriteBytes("transfer.set", " 2400 \r\n123\r\nJoe\r\n");
  EXPECT_EQ(ErrorOf(LoadSettings), 62);
  EXPECT_TRUE(IsFileOpen(1)) << "left for the error report's closing of all files";
}

TEST_F(SettingsTest, AnOldUpperCaseFileIsReadAndReplaced) {
  WriteBytes("TRANSFER.SET", JOE_FILE);
  LoadSettings();
  CurrentRuntime().settings.userName = "Ann";
  SaveSettings();
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"TRANSFER.SET"});
  EXPECT_EQ(ReadBytes("TRANSFER.SET"), " 2400 \r\n123\r\nAnn\r\n 1 \r\n");
}

TEST_F(SettingsTest, TextsThatWouldReadBackChangedAreQuoted) {
  EXPECT_EQ(StoredText("Joe"), "Joe");
  EXPECT_EQ(StoredText(""), "");
  EXPECT_EQ(StoredText("a\"b"), "a\"b") << "an inner quote alone reads back as it is";
  EXPECT_EQ(StoredText("Tab\tinside"), "Tab\tinside");
  for (const char* text :
       {"Smith, Joe", " Joe", "Joe ", "\tJoe", "a\rb", "a\nb", "Jo\032e", "\x1A"}) {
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
      {2400, "123\x1A", "\x1AJoe", 1},  // Ctrl-Z, typed as a character
      {2400, "\"1, 2\"", "a\"b\x1A", 1},   // quotes in texts that need quoting
      {2400, "\"", " \"\" ", 1},
  };
  for (const Settings& saved : cases) {
    SCOPED_TRACE(saved.userName);
    CurrentRuntime().settings = saved;
    SaveSettings();
    CurrentRuntime().settings = {};
    LoadSettings();
    const Settings& loaded = CurrentRuntime().settings;
    EXPECT_EQ(loaded.baudRate, saved.baudRate);
    EXPECT_EQ(loaded.phoneNumber, saved.phoneNumber);
    EXPECT_EQ(loaded.userName, saved.userName);
    EXPECT_EQ(loaded.comPort, saved.comPort);
  }
  CurrentRuntime().settings = {2400, "123", "Smith, Joe", 1};
  SaveSettings();
  EXPECT_EQ(ReadBytes("transfer.set"), " 2400 \r\n123\r\n\"Smith, Joe\"\r\n 1 \r\n");
}

TEST_F(SettingsTest, AFileWithLineFeedsAloneIsNotReadCorrectly) {
  WriteBytes("transfer.set", " 2400 \n123\nJoe\n 1 \n");
  EXPECT_EQ(ErrorOf(LoadSettings), 62);
}

}  // namespace
}  // namespace rs
