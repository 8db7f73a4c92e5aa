/*
 * Starts the program on a pseudo-terminal in a session of its own and plays the terminal for it.
 * Output read from the master is kept raw, drawn on a virtual screen and scanned for queries,
 * whose answers go back as if typed. Nothing runs in the background: reading, scheduled keys,
 * watched devices and the noticing of the program's end happen while a test is inside one of the
 * waits, which lead to waitForCondition(). When the program ends, reap() records its status and
 * collects the remaining output. The file also holds ready-made query responders and a readable
 * comparison of terminal modes.
 */
#include "e2e/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "support/other_user.h"
#include "support/repeat_reader.h"

namespace rs::e2e {
namespace {

constexpr int SETTLE_MS = 2000;

// A terminal as a shell leaves it: cooked input with echo and signals,
// output processing on.
void SetCookedModes(int fd, int rows, int cols) {
  termios t{};
  ::tcgetattr(fd, &t);
  // ICRNL turns the \r of a typed Enter into a newline, which is what completes a line under
  // ICANON.
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  // Clears the character size and parity bits before setting eight bits; the other control bits
  // stay as the pty had them.
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VERASE] = 0x7f;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B38400);
  ::cfsetospeed(&t, B38400);
  ::tcsetattr(fd, TCSANOW, &t);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(fd, TIOCSWINSZ, &size);
}

// The home and the configuration folder are the test's own directory, so no
// run reads a real home's map of the ports; extraEnvironment may name others.
std::vector<std::string> Environment(const ProgramOptions& o, const ScratchDir& dir) {
  // Built from nothing, so no variable of the test process reaches the program unless it is added
  // here.
  std::vector<std::string> env = {"LANG=" + o.lang, "PATH=/usr/local/bin:/usr/bin:/bin"};
  const auto given = [&o](std::string_view name) {
    return std::any_of(o.extraEnvironment.begin(), o.extraEnvironment.end(), [name](const std::string& v) {
      // The name must be followed directly by '=': "HOME=/x" counts as HOME, "HOMEPAGE=x" does
      // not. The size test comes first so that the index is within the string.
      return v.size() > name.size() && v.compare(0, name.size(), name) == 0 && v[name.size()] == '=';
    });
  };
  if (!given("HOME")) env.push_back("HOME=" + dir.path().string());
  if (!given("XDG_CONFIG_HOME")) env.push_back("XDG_CONFIG_HOME=" + (dir.path() / ".config").string());
  if (!o.termUnset) env.push_back("TERM=" + o.term);
  if (o.lcAll) env.push_back("LC_ALL=" + *o.lcAll);
  if (o.colorterm) env.push_back("COLORTERM=" + *o.colorterm);
  env.insert(env.end(), o.extraEnvironment.begin(), o.extraEnvironment.end());
  return env;
}

// The pointers lead into the strings given, which must stay alive and unchanged until execve has
// used them. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A missing parameter means 0, so both spellings ask the same.
bool IsDeviceAttributesQuery(std::string_view s) { return s == "\x1b[c" || s == "\x1b[0c"; }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signalled)
    return out << "killed by signal " << status.value << " (" << ::strsignal(status.value) << ")";
  return out << "exit status " << status.value;
}

std::string AnswerDeviceAttributes(std::string_view sequence) {
  return IsDeviceAttributesQuery(sequence) ? "\x1b[?62;22c" : "";
}

QueryResponder AnswerKeyboardProtocol(int flags) {
  return [flags](std::string_view sequence) -> std::string {
    // With flags 5 the answer is "\x1b[?5u".
    if (sequence == "\x1b[?u") return "\x1b[?" + std::to_string(flags) + "u";
    return AnswerDeviceAttributes(sequence);
  };
}

QueryResponder AnswerLikeXterm(XtermAnswers answers) {
  return [answers](std::string_view sequence) -> std::string {
    // In a mode report the 2 says that the mode is known and reset.
    if (sequence == "\x1b[?1036$p") return "\x1b[?1036;2$y";
    // Without the palette option this query falls through to the last line and gets no answer.
    if (answers.palette && sequence == "\x1b]4;255;?\x1b\\") return "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\";
    if (answers.keyboardFlags && sequence == "\x1b[?u")
      return "\x1b[?" + std::to_string(*answers.keyboardFlags) + "u";
    return AnswerDeviceAttributes(sequence);
  };
}

QueryResponder AnswerLikeKitty() { return AnswerLikeKitty(std::make_shared<std::vector<int>>()); }

// The stack is shared with the caller, who can look at the flags in force during the run. Pushing
// "\x1b[>5u" stores 5, a query is then answered with "\x1b[?5u", and after a pop the answer is 0
// again.
QueryResponder AnswerLikeKitty(const std::shared_ptr<std::vector<int>>& stack) {
  return [stack](std::string_view sequence) -> std::string {
    if (sequence == "\x1b[?u") return "\x1b[?" + std::to_string(stack->empty() ? 0 : stack->back()) + "u";
    if (sequence == "\x1b[<u") {
      if (!stack->empty()) stack->pop_back();
      return "";
    }
    if (sequence.size() > 4 && sequence.substr(0, 3) == "\x1b[>" && sequence.back() == 'u') {
      // atoi stops at the first character that is no digit, so the closing u does no harm.
      stack->push_back(std::atoi(std::string(sequence.substr(3)).c_str()));
      return "";
    }
    // A 0 in the report says that the mode is not recognized, unlike the xterm answer.
    if (sequence == "\x1b[?1036$p") return "\x1b[?1036;0$y";
    return AnswerDeviceAttributes(sequence);
  };
}

QueryResponder KeypadModes::responder() {
  // The lambda takes copies of the pointers, not of this, and writes the modes through them.
  auto cursor = cursor_;
  auto keypad = keypad_;
  const QueryResponder xterm = AnswerLikeXterm();
  return [cursor, keypad, xterm](std::string_view sequence) -> std::string {
    if (sequence == "\x1b=") *keypad = true;
    if (sequence == "\x1b>") *keypad = false;
    const char last = sequence.empty() ? '\0' : sequence.back();
    if (sequence.substr(0, 3) == "\x1b[?" && (last == 'h' || last == 'l')) {
      // Every parameter of a DECSET or DECRST counts.
      std::string_view params = sequence.substr(3, sequence.size() - 4);
      // For "\x1b[?1;25h" the parameters are "1;25": the first pass sees "1" and sets the cursor
      // mode, the second sees "25" and changes nothing.
      while (!params.empty()) {
        // With no further ';' find gives npos, which min turns into the rest of the text; the min
        // two lines below then removes exactly that rest.
        const std::size_t end = std::min(params.find(';'), params.size());
        if (params.substr(0, end) == "1") *cursor = last == 'h';
        params.remove_prefix(std::min(end + 1, params.size()));
      }
    }
    return xterm(sequence);
  };
}

ProgramRun::ProgramRun(const ScratchDir& dir, ProgramOptions options)
    : options_(std::move(options)), pty_(OpenPtyPair()), screen_(options_.rows, options_.cols) {
  // Done before before_ is read, so that termiosChanges() compares with the modes the program
  // found at its start.
  SetCookedModes(pty_.slave.get(), options_.rows, options_.cols);
  ::tcgetattr(pty_.slave.get(), &before_);
  if (options_.consoleErase) screen_.eraseAs(test::EraseKeeps::PenWithoutBold);
  // Goes to the virtual screen alone; it is not part of output_ and the program never sees it.
  screen_.feed(options_.screenBefore);
  if (!options_.typedBeforeStart.empty()) {
    sendKeys(options_.typedBeforeStart);
    // The pty hands bytes on asynchronously; in line mode only complete
    // lines count as waiting.
    const auto lastEnter = options_.typedBeforeStart.rfind('\r');
    // For "abc\rde" the last Enter is at index 3, so 4 bytes are awaited; "de" is not yet a
    // complete line.
    const int lines = lastEnter == std::string::npos ? 0 : static_cast<int>(lastEnter + 1);
    const Deadline deadline(SETTLE_MS);
    int waiting = 0;
    while (::ioctl(pty_.slave.get(), FIONREAD, &waiting) == 0 && waiting < lines && !deadline.passed()) {
      // A poll on no descriptor serves as a sleep of 10 ms.
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, 10);
    }
    if (waiting < lines) ADD_FAILURE() << "the keys typed before the start did not arrive";
  }

  // Nobody may be unable to reach the build tree: it runs a staged copy of
  // the program and of what is preloaded into it.
  const bool dropToNobody = options_.asNobody && ::geteuid() == 0;
  if (dropToNobody) {
    options_.program = rs::testing::StagedForEveryone(options_.program);
    for (std::string& variable : options_.extraEnvironment) {
      // rfind from position 0 tests for a prefix, and 11 is the length of "LD_PRELOAD=".
      if (variable.rfind("LD_PRELOAD=", 0) == 0)
        variable = "LD_PRELOAD=" + rs::testing::StagedForEveryone(variable.substr(11));
    }
  }

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argvStrings = {options_.program};
  argvStrings.insert(argvStrings.end(), options_.args.begin(), options_.args.end());
  std::vector<std::string> envStrings = Environment(options_, dir);
  std::vector<char*> argv = Pointers(argvStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const std::string directory = dir.path().string();
  const std::string slavePath = pty_.slavePath;

  UniqueFd outFile;
  if (options_.stdoutFile) {
    // Opened in the parent, so the file is created with the test's own rights even when the
    // program runs as nobody. The dup2 in the child gives a copy without the close-on-exec flag.
    outFile.reset(::open(options_.stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!outFile)
      ADD_FAILURE() << "cannot create " << options_.stdoutFile->string() << ": " << std::strerror(errno);
  }
  UniqueFd errFile;
  if (options_.stderrFile) {
    errFile.reset(::open(options_.stderrFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!errFile)
      ADD_FAILURE() << "cannot create " << options_.stderrFile->string() << ": " << std::strerror(errno);
  }
  UniqueFd stdinRead;
  if (options_.stdinFromPipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    stdinRead.reset(fds[0]);
    // Kept until closeStdin(). The child's copy closes at exec, so the program sees end of input
    // once this one is gone.
    stdinPipe_.reset(fds[1]);
  }
  int errorPipe[2];
  // Tells whether the exec worked: on success the write end closes by itself and the parent reads
  // 0 bytes, on failure the child writes its errno first.
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  UniqueFd execErrorRead(errorPipe[0]);
  UniqueFd execErrorWrite(errorPipe[1]);

  pid_ = ::fork();
  if (pid_ == 0) {
    // A session of its own, with the pty as its controlling terminal, as a
    // terminal emulator starts a shell.
    ::setsid();
    // setsid must come before this, because only a session leader without a terminal can take one
    // as its controlling terminal.
    const int tty = ::open(slavePath.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) {
      const int e = errno;
      (void)!::write(execErrorWrite.get(), &e, sizeof e);
      ::_exit(127);
    }
    ::dup2(stdinRead ? stdinRead.get() : tty, 0);
    ::dup2(outFile ? outFile.get() : tty, 1);
    ::dup2(errFile ? errFile.get() : tty, 2);
    // If the test process ran with a standard descriptor closed, tty may itself be 0, 1 or 2 and
    // must stay open.
    if (tty > 2) ::close(tty);
    // A signal mask and ignored signals survive exec, so the test process's own would otherwise
    // carry over into the program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(s, SIG_DFL);
    // Whatever else the test process holds open must not leak into the
    // program (a modem's master, say).
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The descriptors are just marked to close at exec, so the error pipe and any that beforeExec
    // uses still work here. beforeExec comes before the change to nobody and so keeps the test's
    // rights. With a JobShell hook the exec takes place in the grandchild.
    if (::chdir(directory.c_str()) == 0 && (!options_.beforeExec || options_.beforeExec()) &&
        (!dropToNobody || rs::testing::BecomeNobody()))
      ::execve(argv[0], argv.data(), envp.data());
    // Whichever step failed, its errno goes to the parent; getting here at all means that no
    // program was started.
    const int e = errno;
    (void)!::write(execErrorWrite.get(), &e, sizeof e);
    ::_exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    exit_ = ExitStatus::Exited(127);
    return;
  }
  // The parent's own write end has to close first, or the read below would never see end of file.
  execErrorWrite.reset();
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(execErrorRead.get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    ADD_FAILURE() << "cannot start " << options_.program << ": " << std::strerror(childErrno);
    int status;
    ::waitpid(pid_, &status, 0);
    // The child has been waited for, and a later waitForExit() reports 127 instead of waiting.
    exit_ = ExitStatus::Exited(127);
    return;
  }
  // The descriptor becomes readable when the process ends, which lets one poll watch for the exit
  // together with the terminal and the devices.
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
}

ProgramRun::~ProgramRun() {
  // A test may end early with the program still running; it is killed and waited for, so no
  // process or zombie outlives the run.
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  // Every run's REPs must read alike on every terminal that has REP.
  if (!screen_.repeatError().empty()) ADD_FAILURE() << "the program sent " << screen_.repeatError();
  // The screen is printed only when the current test has already failed, including by the check
  // just above.
  if (::testing::Test::HasFailure()) {
    std::cerr << "[ e2e ] " << options_.program << " left this screen (" << output_.size()
              << " bytes of output):\n"
              << screen_.dump();
  }
}

void ProgramRun::sendKeys(std::string_view bytes) {
  if (!WriteAll(pty_.master.get(), bytes)) ADD_FAILURE() << "cannot type at the terminal";
}

void ProgramRun::sendKeysAfter(int delayMs, std::string_view bytes) {
  scheduled_.push_back(ScheduledKeys{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                                     std::string(bytes)});
}

void ProgramRun::sendDueKeys() {
  const auto now = std::chrono::steady_clock::now();
  // Due entries go out in the order they were added, not sorted by time. erase gives the next
  // element, so the iterator advances in the other branch alone.
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (it->at <= now) {
      sendKeys(it->bytes);
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
}

int ProgramRun::msToNextKeys() const {
  int next = -1;
  const auto now = std::chrono::steady_clock::now();
  for (const ScheduledKeys& k : scheduled_) {
    // Rounded up, so 0.4 ms left gives 1 and not 0, which would make the caller's poll spin. Keys
    // already due give 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(k.at - now).count();
    const int left = static_cast<int>(std::max<long long>(0, ms));
    if (next < 0 || left < next) next = left;
  }
  // Stays -1 when nothing is scheduled, which callers must tell apart from 0, due now.
  return next;
}

void ProgramRun::flushScheduledKeys() {
  while (!scheduled_.empty()) {
    // Waits for the clock alone: the terminal is not read here, so output gathers until the next
    // wait.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, msToNextKeys());
    sendDueKeys();
  }
}

std::size_t ProgramRun::unreadInput() const {
  int waiting = 0;
  // Asked of the slave, where the program reads. A failed query also gives 0.
  if (::ioctl(pty_.slave.get(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<std::size_t>(waiting);
}

void ProgramRun::writeStdin(std::string_view bytes) {
  if (!stdinPipe_ || !WriteAll(stdinPipe_.get(), bytes)) ADD_FAILURE() << "cannot write standard input";
}

void ProgramRun::closeStdin() { stdinPipe_.reset(); }

// Fault tests (see the header).
void ProgramRun::closeTerminal() {
  // Keeps the last output, which is lost to the test once the master closes. The slave stays open
  // here, so the modes can still be queried.
  readTerminal();
  pty_.master.reset();
}

void ProgramRun::resize(int rows, int cols, std::string_view reflowed) {
  readTerminal();  // what came before was drawn at the old size
  screen_.resize(rows, cols);
  // ESC 7 saves the cursor and ESC 8 restores it around the reflowed text. The literals are split
  // because "\x1b7" would be read as one hex escape that takes in the 7.
  if (!reflowed.empty())
    screen_.feed(
        "\x1b"
        "7" +
        std::string(reflowed) +
        "\x1b"
        "8");
  // Setting the size signals SIGWINCH to the foreground group, so the virtual screen is resized
  // first and the program's redraw lands on the new one.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (!pty_.master || ::ioctl(pty_.master.get(), TIOCSWINSZ, &size) != 0)
    ADD_FAILURE() << "cannot resize the terminal: " << std::strerror(errno);
}

void ProgramRun::readTerminal() {
  std::string fresh;
  ReadWaiting(pty_.master.get(), fresh);
  if (fresh.empty()) return;
  output_ += fresh;
  screen_.feed(fresh);
  answerQueries(fresh);
}

// scan_ and sequence_ are members, so a sequence cut by a read goes on in the next: "\x1b["
// followed later by "c" is still one query. Plain text between sequences is skipped.
void ProgramRun::answerQueries(std::string_view bytes) {
  std::string replies;
  auto complete = [&] {
    // The responder gets each completed sequence, not just queries; KeypadModes depends on that to
    // follow mode changes.
    if (options_.responder) replies += options_.responder(sequence_);
    sequence_.clear();
    scan_ = Scan::Ground;
  };
  auto escapeFinal = [&](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    sequence_ += ch;
    if (b == '[') {
      scan_ = Scan::Csi;
    } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
      // OSC, DCS, APC, PM and SOS carry free text up to a terminator, so a letter inside does not
      // end them.
      scan_ = Scan::String;
    } else if (b < 0x20 || b > 0x2f) {
      // In "\x1b(B" the '(' is an intermediate (0x28) and is just collected; the B completes the
      // sequence.
      complete();  // ESC, any intermediates, a final byte
    }
  };
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (scan_) {
      case Scan::Ground:
        if (b == 0x1b) {
          sequence_.assign(1, ch);
          scan_ = Scan::Escape;
        }
        break;
      case Scan::Escape:
        if (b == 0x1b) {
          sequence_.assign(1, ch);
        } else {
          escapeFinal(ch);
        }
        break;
      case Scan::Csi:
        if (b == 0x1b) {
          sequence_.assign(1, ch);
          scan_ = Scan::Escape;
        } else if (b == 0x18 || b == 0x1a) {  // CAN, SUB: the sequence is abandoned
          sequence_.clear();
          scan_ = Scan::Ground;
        } else {
          sequence_ += ch;
          // In "\x1b[?25h" the ?, 2 and 5 lie below 0x40 and are collected; h is 0x68 and ends it.
          if (b >= 0x40 && b <= 0x7e) complete();
        }
        break;
      case Scan::String:
        if (b == 0x1b) {
          // The ESC is not stored yet, since the next byte decides whether it ends the string or
          // starts a new sequence.
          scan_ = Scan::StringEscape;
        } else {
          sequence_ += ch;
          if (b == 0x07) complete();
        }
        break;
      case Scan::StringEscape:
        if (b == '\\') {
          sequence_ += "\x1b\\";
          complete();
        } else {
          // Not a string terminator: the string is abandoned for a new sequence.
          sequence_.assign(1, '\x1b');
          scan_ = Scan::Escape;
          // The byte after the ESC is handled at once as part of the new sequence, so a '[' leads
          // straight to Csi. A second ESC just leaves the scan waiting.
          if (b != 0x1b) escapeFinal(ch);
        }
        break;
    }
  }
  if (replies.empty()) return;
  if (options_.answerDelayMs) {
    // A link keeps the order of what it carries.
    const auto at = std::max(lastAnswerAt_, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(options_.answerDelayMs()));
    lastAnswerAt_ = at;
    scheduled_.push_back(ScheduledKeys{at, replies});
    return;
  }
  if (!WriteAll(pty_.master.get(), replies)) ADD_FAILURE() << "cannot answer the program";
}

void ProgramRun::reap() {
  int status = 0;
  pid_t r;
  do {
    // Called once the pidfd has reported the end, so this returns without a real wait.
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    exit_ = ExitStatus::Exited(127);
  } else if (WIFSIGNALED(status)) {
    exit_ = ExitStatus::KilledBy(WTERMSIG(status));
  } else {
    exit_ = ExitStatus::Exited(WEXITSTATUS(status));
  }
  pidfd_.reset();
  std::string rest;
  // Output written just before the exit may still be on its way through the pty. It is drawn and
  // kept but not scanned for queries, as no program is left to answer.
  if (pty_.master && !ReadAllWritten(pty_, rest, SETTLE_MS))
    ADD_FAILURE() << "the terminal's output did not settle";
  output_ += rest;
  screen_.feed(rest);
  for (Watched* w : watched_) {
    if (!w->settle(SETTLE_MS)) ADD_FAILURE() << "the output of a watched device did not settle";
  }
}

// The loop behind the waits: it tests the condition, sleeps until something is readable or due,
// handles that, and tests again. After the exit the condition gets one last test with all output
// read.
bool ProgramRun::waitForCondition(const std::function<bool()>& condition, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (!running()) return false;  // nothing can change any more
    // The places are fixed: terminal 0, pidfd 1, watched devices from 2 on, which the i + 2 below
    // relies on.
    std::vector<pollfd> fds = {{pty_.master.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    for (Watched* w : watched_) fds.push_back({w->readableFd(), POLLIN, 0});
    const int keysDue = msToNextKeys();
    // With keys due in 30 ms and 500 ms left the poll lasts 30. Its timeout then sends the keys,
    // and the loop goes on because the deadline has not passed.
    const int wait = keysDue >= 0 ? std::min(keysDue, deadline.remainingMs()) : deadline.remainingMs();
    const int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return false;
    }
    sendDueKeys();
    if (r == 0) {
      if (deadline.passed()) return condition();
      continue;
    }
    if (fds[0].revents != 0) readTerminal();
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      if (fds[i + 2].revents != 0) watched_[i]->onReadable();
    }
    // Comes last, after the terminal and devices have been read, so that the remaining output is
    // added in its order.
    if (fds[1].revents != 0) reap();
  }
}

bool ProgramRun::waitUntil(const std::function<bool(const VirtualTerminal&)>& condition, int timeoutMs) {
  // The program wraps each large update in synchronized-output marks; until
  // the update's end has come, the screen read back may be half old, half
  // new. Small updates come in one write, without marks.
  auto updateComplete = [this] {
    // Just the last begin mark matters: with no end mark after it, the update is still under way
    // and the screen is not shown to the condition.
    const auto begin = output_.rfind("\x1b[?2026h");
    return begin == std::string::npos || output_.find("\x1b[?2026l", begin) != std::string::npos;
  };
  return waitForCondition([&] { return updateComplete() && condition(screen_); }, timeoutMs);
}

bool ProgramRun::waitForText(int row, int col, std::string_view utf8, int timeoutMs) {
  return waitUntil([&](const VirtualTerminal& s) { return s.showsAt(row, col, utf8); }, timeoutMs);
}

std::optional<ExitStatus> ProgramRun::waitForExit(int timeoutMs) {
  waitForCondition([this] { return !running(); }, timeoutMs);
  // Empty when the time ran out with the program still running.
  return exit_;
}

bool ProgramRun::pressKeyUntil(std::string_view key, const std::function<bool()>& condition, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  while (running() && !condition() && !deadline.passed()) {
    // The key is sent again after each KEY_RETRY_MS without success, so the program may receive it
    // several times. If the condition already holds, nothing is sent.
    sendKeys(key);
    waitForCondition(condition, std::min(KEY_RETRY_MS, deadline.remainingMs()));
  }
  return condition();
}

std::optional<ExitStatus> ProgramRun::pressKeyUntilExit(std::string_view key, int timeoutMs) {
  const auto ended = [this] { return !running(); };
  pressKeyUntil(key, ended, timeoutMs);
  return exit_;
}

std::string ProgramRun::termiosChanges() const {
  termios now{};
  // Works after the program has ended too, because the test's own slave descriptor keeps the
  // terminal's modes alive.
  if (::tcgetattr(pty_.slave.get(), &now) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
  return DescribeTermiosChanges(before_, now);
}

namespace {

struct FlagName {
  tcflag_t bit;
  const char* name;
};

// Pairs a flag's value with its spelling, so that a report names it as the source does.
#define RS_FLAG(f) (FlagName{f, #f})
constexpr FlagName INPUT_FLAGS[] = {RS_FLAG(IGNBRK),  RS_FLAG(BRKINT), RS_FLAG(IGNPAR), RS_FLAG(PARMRK),
                                    RS_FLAG(INPCK),   RS_FLAG(ISTRIP), RS_FLAG(INLCR),  RS_FLAG(IGNCR),
                                    RS_FLAG(ICRNL),   RS_FLAG(IXON),   RS_FLAG(IXANY),  RS_FLAG(IXOFF),
                                    RS_FLAG(IMAXBEL), RS_FLAG(IUTF8)};
constexpr FlagName OUTPUT_FLAGS[] = {RS_FLAG(OPOST), RS_FLAG(ONLCR), RS_FLAG(OCRNL), RS_FLAG(ONOCR),
                                     RS_FLAG(ONLRET)};
constexpr FlagName CONTROL_FLAGS[] = {RS_FLAG(CSTOPB), RS_FLAG(CREAD),  RS_FLAG(PARENB), RS_FLAG(PARODD),
                                      RS_FLAG(HUPCL),  RS_FLAG(CLOCAL), RS_FLAG(CRTSCTS)};
constexpr FlagName LOCAL_FLAGS[] = {RS_FLAG(ISIG),    RS_FLAG(ICANON),  RS_FLAG(ECHO),   RS_FLAG(ECHOE),
                                    RS_FLAG(ECHOK),   RS_FLAG(ECHONL),  RS_FLAG(NOFLSH), RS_FLAG(TOSTOP),
                                    RS_FLAG(ECHOCTL), RS_FLAG(ECHOPRT), RS_FLAG(ECHOKE), RS_FLAG(IEXTEN)};
#undef RS_FLAG

template <std::size_t N>
void CompareFlags(std::string& out, const char* field, tcflag_t before, tcflag_t after,
                  const FlagName (&names)[N]) {
  // Equal fields add nothing, which is what makes "" mean no change. If ECHO was cleared, the line
  // reads "c_lflag: lost ECHO;".
  if (before == after) return;
  std::string lost, gained;
  tcflag_t named = 0;
  for (const FlagName& f : names) {
    named |= f.bit;
    if ((before & f.bit) && !(after & f.bit)) lost += std::string(" ") + f.name;
    if (!(before & f.bit) && (after & f.bit)) gained += std::string(" ") + f.name;
  }
  out += std::string(field) + ":";
  if (!lost.empty()) out += " lost" + lost + ";";
  if (!gained.empty()) out += " gained" + gained + ";";
  // Bits outside the table, such as the character size in c_cflag, are given in octal, with the
  // named ones masked out.
  if (((before ^ after) & ~named) != 0) {
    char bits[64];
    std::snprintf(bits, sizeof bits, " other bits %#o -> %#o;", before & ~named, after & ~named);
    out += bits;
  }
  out += "\n";
}

}  // namespace

std::string DescribeTermiosChanges(const termios& before, const termios& after) {
  std::string out;
  CompareFlags(out, "c_iflag", before.c_iflag, after.c_iflag, INPUT_FLAGS);
  CompareFlags(out, "c_oflag", before.c_oflag, after.c_oflag, OUTPUT_FLAGS);
  CompareFlags(out, "c_cflag", before.c_cflag, after.c_cflag, CONTROL_FLAGS);
  CompareFlags(out, "c_lflag", before.c_lflag, after.c_lflag, LOCAL_FLAGS);
  // The special characters are compared by index, one line for each that differs.
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      out += "c_cc[" + std::to_string(i) + "]: " + std::to_string(before.c_cc[i]) + " -> " +
             std::to_string(after.c_cc[i]) + "\n";
    }
  }
  if (::cfgetispeed(&before) != ::cfgetispeed(&after) || ::cfgetospeed(&before) != ::cfgetospeed(&after))
    out += "line speed changed\n";
  return out;
}

}  // namespace rs::e2e
