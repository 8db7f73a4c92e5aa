// Steps the dialer's end-to-end tests share: the settings file, the summary,
// the dial wait and the hang-up, as a person at the terminal meets them.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "e2e/support/dialer_start.h"
#include "e2e/support/modem_pty.h"
#include "e2e/support/program_run.h"
#include "e2e/support/pty_pair.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"

namespace rs::e2e {

inline constexpr char32_t PATTERN = U'\u2593';  // dark shade, code page 437 178
inline constexpr int BLACK = 0, BLUE = 1, CYAN = 3, MAGENTA = 5, LIGHT_GREY = 7, YELLOW = 14, WHITE = 15;

// Speed 2400, number 123, name Joe, port 1: the file's own 23 bytes.
inline constexpr char JOE_SETTINGS[] = " 2400 \r\n123\r\nJoe\r\n 1 \r\n";
inline constexpr char QUESTION[] = "Are these correct?(Y/n)";
inline constexpr char PROMPT[] = "Hit any key to return to system";

inline std::string DialingStatus(std::string_view number) {
  return "        Dialing " + std::string(number) + "...   Press any key when connected to talk.          ";
}

// The program wraps each large screen update in synchronized output (DEC
// mode 2026): until the update's end has come, the screen read back may be
// half old and half new. A check of a whole screen waits for this as well.
// Small updates come in one write and carry no marks.
inline bool LastUpdateComplete(const std::string& output) {
  const auto begin = output.rfind("\x1b[?2026h");
  return begin == std::string::npos || output.find("\x1b[?2026l", begin) != std::string::npos;
}

inline bool WaitForScreen(ProgramRun& run, const std::function<bool(const VirtualTerminal&)>& condition,
                          int timeoutMs = 3000) {
  return run.waitUntil(
      [&](const VirtualTerminal& s) { return LastUpdateComplete(run.output()) && condition(s); }, timeoutMs);
}

inline bool WaitForScreenText(ProgramRun& run, int row, int col, std::string_view utf8) {
  return WaitForScreen(run, [&](const VirtualTerminal& s) { return s.showsAt(row, col, utf8); });
}

// True while the program sleeps in poll() with no time limit. Its only such
// waits are keyboard reads, so a key typed now comes after the wait began.
inline bool WaitsForKeyboard(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  std::string fds, count, limit;
  if (!(in >> call >> fds >> count >> limit)) return false;
#ifdef SYS_poll
  if (call == SYS_poll) return limit == "0xffffffff" || limit == "0xffffffffffffffff";
#endif
  return call == SYS_ppoll && limit == "0x0";
}

// Waits for a condition on the program's state as well as on what it wrote.
// The state raises no event that would end the harness's poll(), so the
// wait blocks in poll() for at most STATE_CHECK_MS at a time and looks again.
inline constexpr int STATE_CHECK_MS = 10;
inline bool WaitForState(ProgramRun& run, const std::function<bool()>& condition, int timeoutMs = 3000) {
  const Deadline deadline(timeoutMs);
  while (!condition()) {
    if (!run.running() || deadline.passed()) return condition();
    run.waitForCondition(condition, std::min(STATE_CHECK_MS, deadline.remainingMs()));
  }
  return true;
}

// Waits until the program has sent the whole dial line and sleeps in the
// wait for a key.
inline bool WaitForDialWait(ProgramRun& run, const ModemPty& modem, std::string_view dialLine) {
  return WaitForState(run, [&] {
    return modem.received().find(dialLine) != std::string::npos && WaitsForKeyboard(run.pid());
  });
}

// One key pressed during the dial wait: the modem then gets the hang-up line.
inline bool HangUpWithAKey(ProgramRun& run, const ModemPty& modem, std::string_view dialLine) {
  if (!WaitForDialWait(run, modem, dialLine)) return false;
  run.sendKeys("k");
  return run.waitForCondition([&] { return modem.received().find("+++ATH\r") != std::string::npos; });
}

// Every cell of the row from firstCol to lastCol in the one colour pair.
inline ::testing::AssertionResult CellsInColours(const VirtualTerminal& s, int row, int firstCol, int lastCol,
                                                 int fg, int bg) {
  for (int c = firstCol; c <= lastCol; ++c) {
    const ScreenCell cell = s.cell(row, c);
    if (cell.fg != fg || cell.bg != bg) {
      return ::testing::AssertionFailure() << "row " << row << " col " << c << " is " << cell.fg << " on "
                                           << cell.bg << ", not " << fg << " on " << bg;
    }
  }
  return ::testing::AssertionSuccess();
}

// The four value rows of the summary box show these values from column 7
// (the program has drawn them by now, or draws them soon).
inline ::testing::AssertionResult ShowsSummary(ProgramRun& run, std::string_view name,
                                               std::string_view number, std::string_view speed,
                                               std::string_view port) {
  const std::string rows[] = {"    User alias:" + std::string(name), "Number to call:" + std::string(number),
                              "     Baud rate: " + std::string(speed) + " ",
                              "      Com Port: " + std::string(port) + " "};
  const auto shown = [&](const VirtualTerminal& s) {
    for (int i = 0; i < 4; ++i) {
      if (!s.showsAt(6 + i, 7, rows[i])) return false;
    }
    return true;
  };
  if (WaitForScreen(run, shown)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the summary does not show, from row 6, column 7:\n";
  for (const std::string& row : rows) failure << "  |" << row << "|\n";
  return failure << run.screen().dump();
}

}  // namespace rs::e2e
