// The static program (RINGSMITH_STATIC: libtinfo, the C++ and the C library
// linked in) needs no shared library, and still finds the terminal's
// terminfo entry wherever libtinfo looks at run time: the system's
// database, $TERMINFO, $TERMINFO_DIRS and ~/.terminfo. Each run is compared
// byte for byte with the shared program's in the same place.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

// What follows serves the tests of the static program, which a build
// without it (a sanitizer build) leaves out: hence maybe_unused.
constexpr int FILE_NOT_FOUND = 53;
constexpr char PROMPT[] = "Hit any key to return to system";
// A type no system knows: only an entry the test puts in place gives it
// xterm's capabilities.
[[maybe_unused]] constexpr char MADE_UP[] = "rs-made-up-term";

[[maybe_unused]] std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The compiled xterm-256color entry of this machine, where libtinfo finds it.
[[maybe_unused]] std::optional<std::filesystem::path> XtermEntry() {
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::filesystem::path entry = std::filesystem::path(dir) / "x" / "xterm-256color";
    if (std::filesystem::exists(entry)) return entry;
  }
  return std::nullopt;
}

// An erase of characters or of the line's end, or a repeat (CSI n X, K, b).
[[maybe_unused]] bool SendsEraseOrRepeat(std::string_view out) {
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (end < out.size() && (out[end] == 'X' || out[end] == 'K' || out[end] == 'b')) return true;
  }
  return false;
}

// Everything the program sends on the way without transfer.set: its queries,
// the title, the report and the closing prompt, and what it gives back at
// the end (all chosen from the terminfo entry it found).
[[maybe_unused]] std::string RunToTheEnd(const std::string& program, const ProgramOptions& base,
                                         const ScratchDir& dir) {
  ProgramOptions o = base;
  o.program = program;
  ProgramRun run(dir, o);
  EXPECT_TRUE(run.waitForText(24, 1, PROMPT)) << program << "\n" << run.screen().dump();
  EXPECT_EQ(run.pressKeyUntilExit("k"), ExitStatus::Exited(FILE_NOT_FOUND)) << program;
  return run.output();
}

// Where the entry is put, and what the environment says.
struct Lookup {
  const char* name;
  const char* folder;       // under the scratch folder ("" for none)
  const char* environment;  // NAME= to which the folder's path is added, or ""
  bool found;               // whether the made-up type gets the entry
};

class StaticProgram : public ::testing::TestWithParam<Lookup> {};

TEST_P(StaticProgram, FindsTheTerminfoEntryWhereTheSharedOneDoes) {
#ifndef RINGSMITH_STATIC_TESTBIN
  GTEST_SKIP() << "no static program in this build: it needs libtinfo.a, and a sanitizer build cannot "
                  "link one";
#else
  const auto entry = XtermEntry();
  ASSERT_TRUE(entry) << "no compiled xterm-256color entry in this machine's terminfo database";
  const Lookup& lookup = GetParam();
  ScratchDir dir;  // also the runs' HOME
  ProgramOptions o;
  o.term = MADE_UP;
  if (*lookup.folder) {
    const std::filesystem::path folder = dir.path() / lookup.folder;
    std::filesystem::create_directories(folder / "r");
    std::filesystem::copy_file(*entry, folder / "r" / MADE_UP);
    if (*lookup.environment) o.extraEnvironment.push_back(lookup.environment + folder.string());
  }
  const std::string shared = RunToTheEnd(RINGSMITH_TESTBIN, o, dir);
  const std::string statically = RunToTheEnd(RINGSMITH_STATIC_TESTBIN, o, dir);
  EXPECT_EQ(statically, shared);
  // The entry was read, or not, as the lookup says: with it the program
  // erases and repeats as xterm does; without it, it takes the common subset
  // of terminals, which has neither.
  EXPECT_EQ(SendsEraseOrRepeat(statically), lookup.found);
#endif
}

INSTANTIATE_TEST_SUITE_P(Lookups, StaticProgram,
                         ::testing::Values(Lookup{"TerminfoVariable", "entries", "TERMINFO=", true},
                                           Lookup{"TerminfoDirsVariable", "entries", "TERMINFO_DIRS=", true},
                                           Lookup{"HomeTerminfo", ".terminfo", "", true},
                                           Lookup{"NowhereItLooks", "elsewhere", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef RINGSMITH_STATIC_TESTBIN
// The system's own entry for a type it knows, as the shared program reads it.
TEST(StaticProgram, ReadsTheSystemsEntryAsTheSharedOneDoes) {
  ScratchDir dir;
  ProgramOptions o;
  o.term = "xterm-256color";
  EXPECT_EQ(RunToTheEnd(RINGSMITH_STATIC_TESTBIN, o, dir), RunToTheEnd(RINGSMITH_TESTBIN, o, dir));
}

// No loader, no shared library: what an initramfs without /lib can run. The
// program headers hold no interpreter and no dynamic section.
TEST(StaticProgram, NeedsNoSharedLibrary) {
  const std::string program = ReadWhole(RINGSMITH_STATIC_TESTBIN);
  ElfW(Ehdr) header{};
  ASSERT_GE(program.size(), sizeof header);
  std::memcpy(&header, program.data(), sizeof header);
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_GE(program.size(), header.e_phoff + std::size_t{header.e_phnum} * sizeof(ElfW(Phdr)));
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, program.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    EXPECT_NE(segment.p_type, PT_INTERP) << "it names a dynamic loader";
    EXPECT_NE(segment.p_type, PT_DYNAMIC) << "it has a dynamic section (shared libraries)";
  }
}
#endif

}  // namespace
}  // namespace rs::e2e
