// ringsmith --trace FILE: a whole call against the virtual modem, which
// answers, is traced line by line; the terminal gets the same bytes and the
// modem the same lines with the trace as without it. Each query of the
// terminal and its answer (or that none came in time) is traced, and each
// step of the port's locks, taken, refused or taken over from a stale lock.
// A trace name that is a link or no regular file stops the program and is
// left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/dialer_steps.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

namespace fs = std::filesystem;

// The virtual modem on dir/com1, logging to dir/vmodem.log; ended when the
// test is done with it.
class VirtualModem {
 public:
  explicit VirtualModem(const ScratchDir& dir) : log_(dir / "vmodem.log") {
    const std::string link = (dir / "com1").string();
    const std::string log = log_.string();
    std::vector<std::string> args = {RINGSMITH_VMODEM, "--link", link, "--log", log};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const Deadline deadline(10000);
    while (!fs::is_symlink(link) && !deadline.passed()) ::usleep(10000);
    ready_ = fs::is_symlink(link);
  }
  ~VirtualModem() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualModem(const VirtualModem&) = delete;
  VirtualModem& operator=(const VirtualModem&) = delete;
  bool ready() const { return ready_; }
  // The lines the modem received, in order ("<- ATDT123").
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(log_).value_or(""));
    for (std::string line; std::getline(in, line);) {
      if (const auto at = line.find("<- "); at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Each event is found in the trace after the one before it.
void ExpectInOrder(const std::string& trace, const std::vector<std::string>& events) {
  std::size_t at = 0;
  for (const std::string& event : events) {
    const auto found = trace.find(event, at);
    EXPECT_NE(found, std::string::npos) << "no '" << event << "' after offset " << at << " in\n" << trace;
    if (found != std::string::npos) at = found + event.size();
  }
}

// The milliseconds a line of the trace gives after its text ("... after 12
// ms", "... within 200 ms"); -1 when no such line is there.
long MillisecondsIn(const std::string& trace, const std::string& text) {
  std::smatch match;
  if (!std::regex_search(trace, match, std::regex(" " + text + " ([0-9]+) ms"))) return -1;
  return std::stol(match[1]);
}

// A terminal with the keyboard protocol (its flags kept on a stack),
// xterm's metaSendsEscape and a steady block cursor: every query it is
// asked is answered.
QueryResponder AnswerEveryKind() {
  const QueryResponder stack = AnswerLikeKitty();
  const QueryResponder xterm = AnswerLikeXterm();
  return [stack, xterm](std::string_view sequence) -> std::string {
    if (sequence == "\x1bP$q q\x1b\\") return "\x1bP1$r2 q\x1b\\";
    return sequence == "\x1b[?1036$p" ? xterm(sequence) : stack(sequence);
  };
}

struct Call {
  std::string terminal;               // every byte the program wrote to its terminal
  std::vector<std::string> received;  // the lines the modem got
  ExitStatus status;
};

// A whole call: the summary accepted, a key once the dial line is out, the
// hang-up; with or without a trace into dir/trace.
Call WholeCall(bool traced) {
  ScratchDir dir;
  WriteOldSettings(dir, JOE_SETTINGS);
  VirtualModem modem(dir);
  EXPECT_TRUE(modem.ready());
  ProgramOptions o;
  o.responder = AnswerEveryKind();
  if (traced) o.args = {"--trace", (dir / "trace").string()};
  ProgramRun run(dir, o);
  EXPECT_TRUE(WaitForScreenText(run, 10, 7, QUESTION));
  run.sendKeys("y");
  EXPECT_TRUE(WaitForScreenText(run, 25, 1, DialingStatus("123")));
  EXPECT_TRUE(WaitForState(run, [&] { return WaitsForKeyboard(run.pid()); }));
  run.sendKeys("k");
  Call call{"", {}, run.waitForExit(10000).value_or(ExitStatus::Exited(-1))};
  call.terminal = run.output();
  // The modem logs what it got as it comes; the program has ended by now.
  const Deadline deadline(3000);
  while (modem.received().size() < 2 && !deadline.passed()) ::usleep(10000);
  call.received = modem.received();
  if (traced) {
    const std::string trace = dir.readFile("trace").value_or("");
    EXPECT_NE(trace, "");
    // Every line begins with the milliseconds since the start.
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
      EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+ [a-zA-Z0-9 ]+: .*"))) << line;
    // What was sent, each step of the locks, what the modem answered and
    // how the run ended, in order.
    ExpectInOrder(trace, {" start: ringsmith 1.0, arguments: --trace ",
                          " ports: COM1 is ./com1 (built in)\n",
                          " terminal: TERM=xterm-256color",
                          " file 1: transfer.set opened for input",
                          " COM1: opening ./com1\n",
                          " COM1: the private lock file ./LTMP.",
                          " made\n",
                          " COM1: the private lock file linked into place as ./LCK..",
                          " COM1: flock taken\n",
                          " COM1: the private lock file ./LTMP.",
                          " removed\n",
                          " COM1: no exclusive mode: a killed holder would leave it on this device",
                          " COM1: lock folder swept of ended copies' private lock files: 0 removed\n",
                          " COM1: opened, holding the lock file ./LCK..",
                          ", flock, no exclusive mode (it would outlive a killed holder here)\n",
                          " COM1: modem lines: none on this device",
                          " COM1: sending ATDT123\\r\n",
                          " COM1: sending +++ATH\\r\n",
                          " COM1: drained\n",
                          " COM1: the modem echoed ATDT123\n",
                          " COM1: the modem answered OK\n",
                          " COM1: the lock file ./LCK..",
                          " removed\n",
                          " COM1: flock released\n",
                          " COM1: device closed\n",
                          " COM1: DTR and RTS dropped, port released\n",
                          " file 1: saved, exchanged with the file read in one step\n",
                          " end: status 0\n"});
    // The terminal's queries and answers come in their own order: an answer
    // is read whenever the program next reads the terminal.
    ExpectInOrder(trace, {" terminal: set keypad transmit mode: \\x1b[?1h\\x1b=\n",
                          " terminal: query metaSendsEscape mode: \\x1b[?1036$p\n",
                          " terminal: query keyboard protocol flags: \\x1b[?u\n",
                          " terminal: query cursor style: \\x1bP$q q\\x1b\\x5c\n",
                          " terminal: query device attributes: \\x1b[c\n",
                          " terminal: answer to metaSendsEscape mode: 2, reset after ",
                          " terminal: answer to keyboard protocol flags: 0 after ",
                          " terminal: answer to cursor style: 2 after ",
                          " terminal: answer to device attributes after ",
                          " terminal: pushed keyboard protocol flags 29: \\x1b[>29u\n",
                          " terminal: query keyboard protocol flags after the push: \\x1b[?u\n",
                          " terminal: set metaSendsEscape: \\x1b[?1036h\n",
                          " terminal: answer to keyboard protocol flags after the push: 29 after ",
                          " terminal: popped the keyboard protocol flags: \\x1b[<u\n",
                          " terminal: query keyboard protocol flags after the pop: \\x1b[?u\n",
                          " terminal: answer to keyboard protocol flags after the pop: 0 after ",
                          " terminal: gave back the modes: \\x1b[?1;1036l\\x1b>\n"});
    EXPECT_GE(MillisecondsIn(trace, "terminal: answer to device attributes after"), 0);
  }
  return call;
}

TEST(Trace, OfAWholeCallShowsWhatWasSentAnsweredAndDecidedAndChangesNothingElse) {
  const Call plain = WholeCall(false);
  const Call traced = WholeCall(true);
  EXPECT_EQ(plain.status, ExitStatus::Exited(0));
  EXPECT_EQ(traced.status, ExitStatus::Exited(0));
  EXPECT_EQ(traced.terminal, plain.terminal) << "the trace changed what the terminal got";
  EXPECT_EQ(traced.received, plain.received);
  EXPECT_EQ(plain.received, (std::vector<std::string>{"<- ATDT123", "<- +++ATH"}));
}

TEST(Trace, IsMadeOwnerOnlyAndAppendedTo) {
  ScratchDir dir;
  ScratchDir streams;
  ProgramOptions o;
  o.args = {"--trace", (dir / "trace").string()};
  o.stderrFile = streams / "err";
  {
    ProgramRun run(dir, o);  // no transfer.set: error 53 at once
    ASSERT_TRUE(run.waitForText(24, 1, PROMPT));
    EXPECT_EQ(run.pressKeyUntilExit(" "), ExitStatus::Exited(53));
  }
  struct stat st = {};
  ASSERT_EQ(::stat((dir / "trace").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  const std::string first = dir.readFile("trace").value_or("");
  EXPECT_NE(first.find(" end: error 53 File not found at "), std::string::npos) << first;
  {
    ProgramRun run(dir, o);
    ASSERT_TRUE(run.waitForText(24, 1, PROMPT));
    EXPECT_EQ(run.pressKeyUntilExit(" "), ExitStatus::Exited(53));
  }
  const std::string both = dir.readFile("trace").value_or("");
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_GT(both.size(), first.size() + 100);
}

// A terminal whose answers come late, or never: the queries still open when
// the wait at the start ends are traced at that bound, a late answer with
// its round trip when it comes, and an answer the end waits for that never
// comes at the end's bound, after which the run goes on without it.
struct SlowTerminal {
  const char* name;
  std::string term;
  QueryResponder responder;
  int delayMs;  // how long each answer takes
  std::vector<std::string> events;
  friend std::ostream& operator<<(std::ostream& o, const SlowTerminal& c) { return o << c.name; }
};

// Asked before the device attributes, whose answer has come.
const std::string FLAGS_UNKNOWN =
    " terminal: no answer to keyboard protocol flags: the device attributes, asked after it, were answered\n";

class SlowTerminals : public ::testing::TestWithParam<SlowTerminal> {};

TEST_P(SlowTerminals, TraceEachQueryStillOpenAtItsBound) {
  const SlowTerminal& c = GetParam();
  ScratchDir dir;
  ProgramOptions o;
  o.args = {"--trace", (dir / "trace").string()};
  o.term = c.term;
  o.responder = c.responder;
  if (c.delayMs > 0) o.answerDelayMs = [delay = c.delayMs] { return delay; };
  ProgramRun run(dir, o);  // no transfer.set: error 53 at once
  ASSERT_TRUE(run.waitForText(24, 1, PROMPT, 10000));
  EXPECT_EQ(run.pressKeyUntilExit(" ", 15000), ExitStatus::Exited(53));
  const std::string trace = dir.readFile("trace").value_or("");
  ExpectInOrder(trace, c.events);
  // The wait at the start ends at its bound, not before.
  EXPECT_GE(MillisecondsIn(trace, "terminal: no answer to device attributes within"), 200) << trace;
  if (c.delayMs > 0) {
    EXPECT_GE(MillisecondsIn(trace, "terminal: answer to device attributes after"), c.delayMs) << trace;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SlowTerminals,
    ::testing::Values(SlowTerminal{"Late",
                                   "xterm",  // 8 colours: the palette is asked for
                                   AnswerLikeXterm({.palette = true, .keyboardFlags = std::nullopt}),
                                   400,
                                   {" terminal: query keyboard protocol flags: \\x1b[?u\n",
                                    " terminal: query palette entry 255: \\x1b]4;255;?\\x1b\\x5c\n",
                                    " terminal: query device attributes: \\x1b[c\n",
                                    " terminal: no answer to metaSendsEscape mode within ",
                                    " terminal: no answer to keyboard protocol flags within ",
                                    " terminal: no answer to palette entry 255 within ",
                                    " terminal: no answer to device attributes within ",
                                    " terminal: answer to metaSendsEscape mode: 2, reset after ",
                                    " terminal: answer to palette entry 255 after ",
                                    " terminal: answer to device attributes after ", FLAGS_UNKNOWN}},
                      SlowTerminal{"Never",
                                   "xterm-256color",
                                   [](std::string_view) { return std::string(); },
                                   0,
                                   {" terminal: query device attributes: \\x1b[c\n",
                                    " terminal: no answer to device attributes within ", " end: error 53 ",
                                    " terminal: no answer to device attributes within ",
                                    " ms: the run goes on without it\n", " end: status 53\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadTrace {
  const char* name;
  std::string problem;
  friend std::ostream& operator<<(std::ostream& o, const BadTrace& c) { return o << c.name; }
};

class BadTraces : public ::testing::TestWithParam<BadTrace> {};

TEST_P(BadTraces, StopTheProgramWithStatusTwoAndAreLeftAlone) {
  const BadTrace& c = GetParam();
  ScratchDir dir;
  ScratchDir streams;
  WriteOldSettings(dir, JOE_SETTINGS);
  dir.writeFile("target", "kept\n");
  const fs::path trace = dir / "trace";
  if (c.name == std::string("Link")) fs::create_symlink("target", trace);
  if (c.name == std::string("DanglingLink")) fs::create_symlink("nowhere", trace);
  if (c.name == std::string("Folder")) fs::create_directory(trace);
  if (c.name == std::string("Fifo")) {
    ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
  }
  ProgramOptions o;
  o.args = {"--trace", trace.string()};
  o.stderrFile = streams / "err";
  ProgramRun run(dir, o);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(2));
  EXPECT_EQ(streams.readFile("err"), "ringsmith: --trace " + trace.string() + ": " + c.problem + "\n");
  EXPECT_EQ(run.output(), "");
  EXPECT_EQ(dir.readFile("target"), "kept\n");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Names, BadTraces,
                         ::testing::Values(BadTrace{"Link", "is a symbolic link"},
                                           BadTrace{"DanglingLink", "is a symbolic link"},
                                           BadTrace{"Folder", "is not a regular file"},
                                           BadTrace{"Fifo", "is not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rs::e2e
