// Start-up and memory side by side with an ncurses program painting the same
// first screen (bench/ncurses_start), in one run: pairs of starts in turn,
// each timed from fork/exec to the whole first screen at the master; the
// peak resident set of each (wait4, through bench/rusage_exec) and where it
// lies (/proc/<pid>/smaps at the first wait); and, where valgrind is
// installed, the instructions each executes up to its first wait for a key
// (callgrind), by the object they run in. Instruction counts and resident
// sets do not depend on what else runs on the machine; times do.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"

namespace rs::bench {
namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int ROUNDS = 100;
constexpr int MEMORY_RUNS = 5;

struct StoredCell {
  std::uint32_t glyph;
  std::int8_t fg, bg;
  std::uint8_t blink, unused;
};
static_assert(sizeof(StoredCell) == 8);

using Glyphs = std::vector<char32_t>;

// The first screen as the program shows it, written where ncurses_start
// reads it.
Glyphs CaptureFirstScreen(const e2e::ScratchDir& dir) {
  e2e::ProgramRun run(dir);
  WaitForFrame(run, 10, 7, "Are these correct?(Y/n)", "first screen", 100);
  std::vector<StoredCell> cells;
  Glyphs glyphs;
  for (int r = 1; r <= ROWS; ++r) {
    for (int c = 1; c <= COLS; ++c) {
      const e2e::ScreenCell s = run.screen().cell(r, c);
      auto colour = [](int ibm) { return static_cast<std::int8_t>(ibm >= 0 ? ibm : -1); };
      cells.push_back({static_cast<std::uint32_t>(s.glyph), colour(s.fg), colour(s.bg),
                       static_cast<std::uint8_t>(s.blink), 0});
      glyphs.push_back(s.glyph);
    }
  }
  std::ofstream out(dir / "cells.bin", std::ios::binary);
  out.write(reinterpret_cast<const char*>(cells.data()), static_cast<std::streamsize>(cells.size() * 8));
  if (!out) Fail("cannot write the first screen's cells");
  return glyphs;
}

// The cells that tell the first screen is all there: the last one that is
// not blank in each row. Both painters go through the screen in reading
// order (the program in one synchronized update), so the rows are looked at
// from the bottom: on a screen half drawn the first look fails. The full
// comparison (Shows) is made once the time is taken, since reading a cell
// back is costly enough to count.
struct Marks {
  std::vector<std::pair<int, int>> cells;  // (row, col), bottom row first
};

Marks MarksOf(const Glyphs& want) {
  Marks m;
  for (int r = ROWS; r >= 1; --r) {
    for (int c = COLS; c >= 1; --c) {
      if (want[static_cast<std::size_t>((r - 1) * COLS + (c - 1))] != U' ') {
        m.cells.push_back({r, c});
        break;
      }
    }
  }
  return m;
}

bool ShowsMarks(const e2e::VirtualTerminal& vt, const Glyphs& want, const Marks& marks) {
  for (const auto& [r, c] : marks.cells) {
    if (vt.glyph(r, c) != want[static_cast<std::size_t>((r - 1) * COLS + (c - 1))]) return false;
  }
  return true;
}

bool Shows(const e2e::VirtualTerminal& vt, const Glyphs& want) {
  for (int r = 1; r <= ROWS; ++r) {
    for (int c = 1; c <= COLS; ++c) {
      if (vt.glyph(r, c) != want[static_cast<std::size_t>((r - 1) * COLS + (c - 1))]) return false;
    }
  }
  return true;
}

struct Peer {
  const char* name;
  e2e::ProgramOptions options;
};

Peer Ours(const e2e::ScratchDir&) { return {"ringsmith", {}}; }

// The static build (RINGSMITH_STATIC): libtinfo, the C++ and the C library
// linked in, so no loader binds the C++ library's symbols at start.
Peer OursStatic(const e2e::ScratchDir&) {
  e2e::ProgramOptions o;
  o.program = RINGSMITH_STATIC_BUILD;
  return {"ringsmith, static build", o};
}

Peer Ncurses(const e2e::ScratchDir& dir) {
  e2e::ProgramOptions o;
  o.program = RINGSMITH_NCURSES_START;
  o.args = {(dir / "cells.bin").string()};
  return {"ncurses program", o};
}

// Runs `options` wrapped in front of the peer's own program and arguments.
e2e::ProgramOptions Wrapped(const Peer& peer, std::string program, std::vector<std::string> front) {
  e2e::ProgramOptions o = peer.options;
  front.push_back(o.program);
  front.insert(front.end(), o.args.begin(), o.args.end());
  o.program = std::move(program);
  o.args = std::move(front);
  return o;
}

void StartAndShow(const e2e::ScratchDir& dir, const e2e::ProgramOptions& options, const Glyphs& want,
                  const auto& atFirstWait, int timeoutMs = 5000) {
  e2e::ProgramRun run(dir, options);
  if (!run.waitUntil([&](const e2e::VirtualTerminal& vt) { return Shows(vt, want); }, timeoutMs))
    Fail("the first screen did not show; the screen was:\n" + run.screen().dump());
  Idle(run, 20);
  atFirstWait(run);
}

// Ends a wrapped program at its first wait as a terminal closed under it
// would: SIGTERM, which both take to restore the terminal and end.
void EndWrapped(e2e::ProgramRun& run) {
  ::kill(WrappedChild(run.pid()), SIGTERM);
  if (!run.waitForExit(60000)) Fail("the program did not end on SIGTERM");
}

// Rss of /proc/<pid>/smaps (KiB) by what is mapped: the file's name, or
// [heap], [stack], "anonymous".
std::map<std::string, long> RssByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> out;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const bool header = line.find('-') < line.find(' ') &&
                        std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' ');
    if (header) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "anonymous";
      const auto slash = name.rfind('/');
      if (name[0] == '/' && slash != std::string::npos) name = name.substr(slash + 1);
    } else if (line.rfind("Rss:", 0) == 0) {
      out[name] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return out;
}

struct Memory {
  double maxrss = 0;  // the largest over the runs
  long hwm = 0;
  double minflt = 0;                // of the last run (wait4)
  std::map<std::string, long> rss;  // of the last run, at its first wait
};

Memory MeasureMemory(const e2e::ScratchDir& dir, const Peer& peer, const Glyphs& want) {
  Memory m;
  for (int i = 0; i < MEMORY_RUNS; ++i) {
    const auto file = dir / "rusage.txt";
    StartAndShow(dir, Wrapped(peer, RINGSMITH_RUSAGE_EXEC, {file.string()}), want, [&](e2e::ProgramRun& run) {
      const pid_t child = WrappedChild(run.pid());
      m.hwm = std::max(m.hwm, StatusField(child, "VmHWM"));
      m.rss = RssByMapping(child);
      EndWrapped(run);
    });
    auto usage = RusageFigures(file);
    m.maxrss = std::max(m.maxrss, usage["maxrss"]);
    m.minflt = usage["minflt"];
    std::filesystem::remove(file);
  }
  return m;
}

// Instructions by object from the parts callgrind wrote before each entry
// to poll(): all but the last part, which runs from the wait for the key to
// the end.
struct Instructions {
  long total = 0;
  std::map<std::string, long> byObject;
};

void AddCallgrindPart(const std::filesystem::path& file, Instructions& into) {
  std::ifstream in(file);
  std::map<std::string, std::string> objects;  // "(n)" -> name
  std::string line, object;
  bool skipNext = false;
  auto define = [&](const std::string& value) {
    const auto close = value.find(')');
    const std::string id = value.substr(0, close + 1);
    if (close + 1 < value.size()) {
      std::string name = value.substr(close + 2);
      const auto slash = name.rfind('/');
      objects[id] = slash == std::string::npos ? name : name.substr(slash + 1);
    }
    return objects[id];
  };
  while (std::getline(in, line)) {
    if (line.rfind("ob=", 0) == 0) {
      object = define(line.substr(3));
    } else if (line.rfind("cob=", 0) == 0) {
      define(line.substr(4));
    } else if (line.rfind("calls=", 0) == 0) {
      skipNext = true;  // the next cost line is the call's inclusive cost
    } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' ||
                                 line[0] == '-' || line[0] == '*')) {
      if (skipNext) {
        skipNext = false;
        continue;
      }
      std::istringstream fields(line);
      std::string position;
      long cost = 0;
      fields >> position >> cost;
      into.byObject[object] += cost;
      into.total += cost;
    }
  }
}

std::optional<Instructions> CountInstructions(const e2e::ScratchDir& dir, const Peer& peer,
                                              const Glyphs& want) {
  const char* valgrind = "/usr/bin/valgrind";
  if (::access(valgrind, X_OK) != 0) return std::nullopt;
  const auto out = dir / "callgrind";
  std::filesystem::create_directory(out);
  const e2e::ProgramOptions options =
      Wrapped(peer, valgrind,
              {"--tool=callgrind", "--dump-before=poll", "--compress-strings=no", "--compress-pos=no",
               "--callgrind-out-file=" + (out / "cg").string(), "-q"});
  StartAndShow(
      dir, options, want,
      [&](e2e::ProgramRun& run) {
        ::kill(run.pid(), SIGTERM);
        if (!run.waitForExit(60000)) Fail("the program under callgrind did not end on SIGTERM");
      },
      60000);
  std::map<int, std::filesystem::path> parts;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    const auto dot = name.rfind('.');
    parts[dot == std::string::npos ? 1 << 30 : std::atoi(name.c_str() + dot + 1)] = entry.path();
  }
  if (parts.size() < 2) Fail("callgrind wrote no part before a poll()");
  Instructions counted;
  parts.erase(std::prev(parts.end()));
  for (const auto& [n, path] : parts) AddCallgrindPart(path, counted);
  std::filesystem::remove_all(out);
  return counted;
}

constexpr int PEERS = 3;  // ours, the ncurses program, our static build
constexpr const char* HEAD =
    "ringsmith | ncurses program | ringsmith, static build (RINGSMITH_STATIC) |\n|---|---:|---:|---:|\n";

long At(const std::map<std::string, long>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// The Rss of the mappings whose names begin with one of the prefixes.
long RssOf(const Memory& m, std::initializer_list<const char*> prefixes) {
  long sum = 0;
  for (const auto& [name, kib] : m.rss) {
    for (const char* prefix : prefixes) {
      if (name.rfind(prefix, 0) == 0) sum += kib;
    }
  }
  return sum;
}

std::string Cell(long v) { return v ? Format("%ld", v) : "-"; }

// The mappings shown one by one: those of any peer above 64 KiB.
void PrintRss(const Memory (&memory)[PEERS]) {
  std::map<std::string, long> most;
  for (const Memory& m : memory) {
    for (const auto& [k, v] : m.rss) most[k] = std::max(most[k], v);
  }
  std::printf("| mapping (KiB) | %s", HEAD);
  long rest[PEERS] = {}, sum[PEERS] = {};
  for (const auto& [name, largest] : most) {
    for (int p = 0; p < PEERS; ++p) {
      sum[p] += At(memory[p].rss, name);
      if (largest < 64) rest[p] += At(memory[p].rss, name);
    }
    if (largest < 64) continue;
    std::printf("| %s | %s | %s | %s |\n", name.c_str(), Cell(At(memory[0].rss, name)).c_str(),
                Cell(At(memory[1].rss, name)).c_str(), Cell(At(memory[2].rss, name)).c_str());
  }
  std::printf("| the rest (each under 64 KiB) | %ld | %ld | %ld |\n", rest[0], rest[1], rest[2]);
  std::printf("| **all (VmRSS)** | %ld | %ld | %ld |\n\n", sum[0], sum[1], sum[2]);
}

void PrintInstructions(const Instructions (&counted)[PEERS]) {
  std::map<std::string, long> all;
  for (const Instructions& c : counted) {
    for (const auto& [k, v] : c.byObject) all[k] += v;
  }
  std::vector<std::pair<long, std::string>> order;
  order.reserve(all.size());
  for (const auto& [k, v] : all) order.push_back({-v, k});
  std::sort(order.begin(), order.end());
  std::printf("| object | %s", HEAD);
  for (const auto& [negative, name] : order) {
    std::printf("| %s | %ld | %ld | %ld |\n", name.c_str(), At(counted[0].byObject, name),
                At(counted[1].byObject, name), At(counted[2].byObject, name));
  }
  std::printf("| **all** | %ld | %ld | %ld |\n\n", counted[0].total, counted[1].total, counted[2].total);
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  rs::e2e::ScratchDir dir;
  dir.writeFile("transfer.set", SETTINGS);
  const Glyphs want = CaptureFirstScreen(dir);
  const Marks marks = MarksOf(want);
  const Peer peers[PEERS] = {Ours(dir), Ncurses(dir), OursStatic(dir)};

  // Instructions first, while nothing else of this benchmark runs.
  std::optional<Instructions> found[PEERS];
  bool haveCounts = true;
  for (int p = 0; p < PEERS; ++p) {
    found[p] = CountInstructions(dir, peers[p], want);
    haveCounts = haveCounts && found[p].has_value();
  }

  // Rounds of one start of each, the order turned every round.
  std::vector<double> wall[PEERS], cpu[PEERS], ratio[PEERS], cpuRatio[PEERS];
  for (int i = 0; i < ROUNDS + 1; ++i) {
    double w[PEERS], c[PEERS];
    for (int k = 0; k < PEERS; ++k) {
      const int p = (i + k) % PEERS;
      const auto t0 = Clock::now();
      rs::e2e::ProgramRun run(dir, peers[p].options);
      const bool shown = run.waitUntil(
          [&](const rs::e2e::VirtualTerminal& vt) { return ShowsMarks(vt, want, marks); }, 5000);
      w[p] = Seconds(Clock::now() - t0) * 1e3;
      c[p] = CpuSeconds(run.pid()) * 1e3;
      if (!shown || !Shows(run.screen(), want))
        Fail(std::string("no first screen from the ") + peers[p].name + "; the screen was:\n" +
             run.screen().dump());
    }
    if (i == 0) continue;  // the first round warms the page cache
    for (int p = 0; p < PEERS; ++p) {
      wall[p].push_back(w[p]);
      cpu[p].push_back(c[p]);
      ratio[p].push_back(w[p] / w[1]);
      cpuRatio[p].push_back(c[p] / c[1]);
    }
  }
  const Memory memory[PEERS] = {MeasureMemory(dir, peers[0], want), MeasureMemory(dir, peers[1], want),
                                MeasureMemory(dir, peers[2], want)};
  CheckHarness("start against ncurses");

  std::printf("## 6. Start-up and memory against an ncurses program\n\n");
  std::printf(
      "bench/ncurses_start is an ncurses program (the C library and ncurses, nothing else) that paints "
      "the program's first screen (the title with the summary over it, its cells read from a file the "
      "program's own first screen was saved to) and waits for a key: the user's locale, initscr, "
      "use_default_colors, keypad mode, one refresh, then poll() on its input. The first column is the "
      "program as Debian builds it (shared libraries), the third the static build (-DRINGSMITH_STATIC=ON: "
      "libtinfo, the C++ and the C library linked in, no dynamic loader). All run on the same "
      "pseudo-terminal harness (TERM=xterm-256color, C.UTF-8), in this one run.\n\n");
  if (haveCounts) {
    const Instructions counted[PEERS] = {*found[0], *found[1], *found[2]};
    std::printf(
        "### Instructions to the first wait (callgrind)\n\nInstructions executed from exec until the "
        "wait for the first key (callgrind: everything before the last entry to poll(), the dynamic "
        "loader included), by the object they ran in. Unlike times, these counts do not move with the "
        "load of the machine.\n\n");
    PrintInstructions(counted);
  }
  std::printf(
      "### Time to the first screen\n\n%d rounds of one start of each (after one more to warm the "
      "caches), the order turned each round; each from fork/exec to the whole first screen at the "
      "master (the last glyph of each row read back through libvterm as it came; every glyph compared "
      "after the time was taken), CPU being what the process had used by then (its CPU-time clock: "
      "user and system). Times follow the load of the machine (other builds ran beside this one); the "
      "ratios are taken within each round, then their median.\n\n",
      ROUNDS);
  std::printf("| median | %s", HEAD);
  std::printf("| wall time to the first screen (ms) | %.2f | %.2f | %.2f |\n", Median(wall[0]),
              Median(wall[1]), Median(wall[2]));
  std::printf("| the same / the ncurses program's | %.3f | 1 | %.3f |\n", Median(ratio[0]), Median(ratio[2]));
  std::printf("| CPU by then (ms) | %.2f | %.2f | %.2f |\n", Median(cpu[0]), Median(cpu[1]), Median(cpu[2]));
  std::printf("| the same / the ncurses program's | %.3f | 1 | %.3f |\n\n", Median(cpuRatio[0]),
              Median(cpuRatio[2]));
  std::printf(
      "### Peak memory\n\nThe largest maxrss (wait4, through bench/rusage_exec) of %d runs of each, "
      "ended at the first wait by SIGTERM, and the largest VmHWM at that wait; then the resident set at "
      "that wait by mapping (/proc/<pid>/smaps, KiB; the last run).\n\n",
      MEMORY_RUNS);
  std::printf("| | %s", HEAD);
  std::printf("| maxrss (wait4, KiB) | %.0f | %.0f | %.0f |\n", memory[0].maxrss, memory[1].maxrss,
              memory[2].maxrss);
  std::printf("| VmHWM at the first wait (KiB) | %ld | %ld | %ld |\n", memory[0].hwm, memory[1].hwm,
              memory[2].hwm);
  std::printf("| page faults (minflt, wait4, whole life) | %.0f | %.0f | %.0f |\n\n", memory[0].minflt,
              memory[1].minflt, memory[2].minflt);
  PrintRss(memory);

  double peak[PEERS];
  for (int p = 0; p < PEERS; ++p) peak[p] = std::max(memory[p].maxrss, double(memory[p].hwm));
  if (haveCounts) {
    Goal("start-up instructions to the first wait vs the ncurses program (callgrind)",
         Format("%ld vs %ld (%.3f)", found[0]->total, found[1]->total,
                double(found[0]->total) / double(found[1]->total)),
         "<= 1.00", found[0]->total <= found[1]->total);
  }
  Goal("start-up CPU to the first screen vs the ncurses program, median of the ratios",
       Format("%.3f (static build: %.3f)", Median(cpuRatio[0]), Median(cpuRatio[2])), "<= 1.00",
       Median(cpuRatio[0]) <= 1.0);
  // With no loader binding the C++ library, the first frame is due no later
  // than the ncurses program's.
  Goal("static build: wall time to the first screen vs the ncurses program, median of the ratios",
       Format("%.3f (%.2f vs %.2f ms)", Median(ratio[2]), Median(wall[2]), Median(wall[1])), "<= 1.00",
       Median(ratio[2]) <= 1.0);
  Goal("static build: start-up CPU to the first screen vs the ncurses program, median of the ratios",
       Format("%.3f", Median(cpuRatio[2])), "<= 1.00", Median(cpuRatio[2]) <= 1.0);
  Goal("peak memory to the first wait vs the ncurses program (maxrss, VmHWM)",
       Format("%.0f vs %.0f KiB, %.3f (static build: %.0f KiB, %.3f)", peak[0], peak[1], peak[0] / peak[1],
              peak[2], peak[2] / peak[1]),
       "<= 1.00", peak[0] <= peak[1]);
  const bool cpuMissed = Median(cpuRatio[0]) > 1.0;
  if ((cpuMissed || peak[0] > peak[1]) && haveCounts) {
    const char* loader = "ld-linux-x86-64.so.2";
    // Format's buffer holds a line of a table: the notes are put together.
    Note(Format("Start-up and memory against the ncurses program: of the instructions to the first wait, "
                "the dynamic loader runs %ld in ours against %ld in the ncurses program, ",
                At(found[0]->byObject, loader), At(found[1]->byObject, loader)) +
         Format("binding the C++ library's own symbol references (libstdc++.so.6 has some 3,300 that are "
                "bound at load); everything else runs %ld against %ld. ",
                found[0]->total - At(found[0]->byObject, loader),
                found[1]->total - At(found[1]->byObject, loader)) +
         Format(
             "The C++ library and libgcc_s, which only it needs, and libm, which it also loads, are %ld KiB "
             "of the resident set at the first wait.",
             RssOf(memory[0], {"libstdc++", "libgcc_s", "libm."})));
    std::string staticNote =
        Format(
            "The static build (-DRINGSMITH_STATIC=ON) starts in %ld instructions (%.3f of the ncurses "
            "program's), ",
            found[2]->total, double(found[2]->total) / double(found[1]->total)) +
        Format("CPU %.3f and wall time %.3f of the ncurses program's, with a peak of %.0f KiB (%.3f): ",
               Median(cpuRatio[2]), Median(ratio[2]), peak[2], peak[2] / peak[1]) +
        "the cost above is the loader's and the shared libraries', which a static program does not have. "
        "Debian's package stays a shared build, as Debian builds its programs (security updates of a "
        "library reach it).";
    Note(staticNote);
  }
  return 0;
}
