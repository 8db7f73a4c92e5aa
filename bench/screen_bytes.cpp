// Bytes and render time for each screen of a whole run, against other
// painters of the same cells and against the least the screen needs.
//
// The real program runs on a pseudo-terminal (TERM=xterm-256color, UTF-8)
// and is driven through a whole run; the cells of each screen are read back
// through libvterm. Those frames are then drawn, in the same order, for each
// terminal type of term_types.h: by the renderer with that type's options,
// by ncurses (with and without the terminal's default colours), by termbox,
// and by the lower-bound model. Every byte a painter writes is counted, its
// start-up and end included; the program's own start-up and end bytes
// (queries, keyboard modes), taken from its run on that terminal type, are
// added to the renderer's first and last screens.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "e2e/support/scratch_dir.h"
#include "e2e/support/virtual_terminal.h"
#include "lower_bound.h"
#include "ncurses_painter.h"
#include "term_types.h"
#include "termbox_painter.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"

namespace rs::bench {
namespace {

// Each repetition replays a whole sequence with a fresh painter. ncurses gets PEER_REPS of them
// and termbox a quarter, 50. The text of section 1b prints its run counts from these same
// constants, so a change here carries over to the report.
constexpr int RENDERER_REPS = 2000;
constexpr int PEER_REPS = 200;

// One screen of a run. TitleRun gives a single one with last set; WholeRun gives one for each step
// and then a closing one with last set. The painters go by last to decide when to give the
// terminal back.
struct Screen {
  std::string name;
  std::string bytes;  // what the program wrote for it, as it arrived
  Frame frame;        // its cells, as the terminal shows them
  bool last = false;  // the final update at the end of the program
};
using Sequence = std::vector<Screen>;

// The cursor shape the bytes leave: the last DECSCUSR in them, if any.
CursorShape ShapeAfter(std::string_view bytes, CursorShape before) {
  // A screen without a DECSCUSR keeps the shape in force before it, so that is the starting value.
  // In ESC [ 4 space q the search matches at offset 3, the digit is at 2, the bracket at 1 and ESC
  // at 0.
  CursorShape shape = before;
  for (std::size_t at = bytes.find(" q"); at != std::string_view::npos; at = bytes.find(" q", at + 1)) {
    // Ordinary text can hold a space followed by q as well, so the bytes before the digit must be
    // ESC and a bracket. Testing at < 3 first keeps these look-backs inside the string.
    if (at < 3 || bytes[at - 3] != '\x1b' || bytes[at - 2] != '[') continue;
    const char ps = bytes[at - 1];
    // Steady underline (4) and steady block (2) are told apart; any other parameter counts as the
    // initial shape. The loop goes on, so a later sequence overrides an earlier one.
    shape = ps == '4' ? CursorShape::Underline : ps == '2' ? CursorShape::Block : CursorShape::Initial;
  }
  return shape;
}

// A cell as read back, in the frame's terms: the terminal's own colours are
// grey on black, and bold lights up the dark colours (8-colour terminals).
Cell CellFrom(const e2e::ScreenCell& cell) {
  // A glyph with no CP437 code is read as a question mark, so a screen showing one compares
  // unequal unless the frame wants a question mark there.
  const auto code = UnicodeToCp437(cell.glyph);
  int fg = cell.fg >= 0 ? cell.fg : 7;
  // The default colour must be replaced before bold is applied: bold default grey becomes 7 + 8 =
  // 15, while adding 8 to the raw -1 would give 7. With background 4 the attribute is then 15 |
  // 0x40 = 0x4f, or 0xcf when it blinks.
  if (cell.bold && fg < 8) fg += 8;
  const int bg = cell.bg >= 0 ? cell.bg : 0;
  return Cell{code.value_or('?'),
              static_cast<std::uint8_t>((fg & 15) | ((bg & 7) << 4) | (cell.blink ? 0x80 : 0))};
}

// Rows and columns count from 1 here, as at() and cell() take them. The cursor shape is handed in
// by the caller, who has followed it through the bytes with ShapeAfter or passes Initial where it
// does not matter.
Frame FrameFrom(const e2e::VirtualTerminal& vt, CursorShape shape) {
  Frame f;
  for (int r = 1; r <= Frame::ROWS; ++r) {
    for (int c = 1; c <= Frame::COLS; ++c) f.at(r, c) = CellFrom(vt.cell(r, c));
  }
  f.cursorVisible = vt.cursorVisible();
  f.cursorRow = vt.cursorRow();
  f.cursorCol = vt.cursorCol();
  f.cursorShape = shape;
  return f;
}

// The same cells (a blank is a blank whatever its code) and cursor.
bool SameScreen(const Frame& shown, const Frame& want) {
  // Cells are compared over the flat array, so both frames must have the same layout. The cursor
  // shape is left out of the comparison, because the peers draw none.
  for (std::size_t i = 0; i < want.cells.size(); ++i) {
    const Cell a = shown.cells[i];
    const Cell b = want.cells[i];
    // Code 0 and a space look alike on the screen, so either may stand for the other. The
    // attribute must still match, since the background shows through a blank.
    const bool blanks = (a.ch == ' ' || a.ch == 0) && (b.ch == ' ' || b.ch == 0);
    if (!(blanks ? a.attr == b.attr : a == b)) return false;
  }
  if (shown.cursorVisible != want.cursorVisible) return false;
  // A hidden cursor has no visible place, so its position counts only when the wanted frame shows
  // it.
  return !want.cursorVisible || (shown.cursorRow == want.cursorRow && shown.cursorCol == want.cursorCol);
}

// Sets up the program's run for one terminal type. With a null colorterm the default of
// ProgramOptions stays in place, and likewise the default responder when metaSendsEscape is not
// set.
e2e::ProgramOptions OptionsFor(const TermType& t) {
  e2e::ProgramOptions o;
  o.term = t.term;
  if (t.colorterm != nullptr) o.colorterm = t.colorterm;
  // xterm's kin answer as xterm does: metaSendsEscape known and off, so the
  // program sets it and gives it back.
  if (t.keyboard.metaSendsEscape) o.responder = e2e::AnswerLikeXterm();
  return o;
}

// The title alone: a run without transfer.set whose report goes to a file,
// so that the terminal shows the title screen and nothing else.
Sequence TitleRun(const TermType& t) {
  // The directory is declared before the run that uses it, so it is destroyed after the run, by
  // the reverse order of destruction.
  e2e::ScratchDir dir;
  e2e::ProgramOptions o = OptionsFor(t);
  o.stdoutFile = dir / "report.txt";
  e2e::ProgramRun run(dir, o);
  // The output and the screen are read only after the exit, so they hold the closing bytes too.
  // This one screen therefore serves as both first and last of its sequence, and Ours adds the
  // start and the end bytes to it.
  if (run.waitForExit(5000) != e2e::ExitStatus::Exited(53)) Fail("the title run did not end with error 53");
  CheckHarness("title");
  return {Screen{"title (alone: a run without transfer.set)", run.output(),
                 FrameFrom(run.screen(), CursorShape::Initial), true}};
}

// Drives the program through all its steps and cuts its output into one piece for each screen. A
// null lcAll keeps the locale of ProgramOptions; main passes "C" once, for section 1c.
Sequence WholeRun(const TermType& t, const char* lcAll = nullptr) {
  Sequence screens;
  // The offset in the program's output where the next screen's bytes begin. The output is taken as
  // cumulative: if it stands at 900 bytes after one step and 1150 after the next, the second
  // screen gets the 250 between.
  std::size_t from = 0;
  CursorShape shape = CursorShape::Initial;
  auto take = [&](e2e::ProgramRun& run, std::string name, bool last) {
    const std::string_view bytes = std::string_view(run.output()).substr(from);
    from = run.output().size();
    // Shape is carried from screen to screen, so a step that sends no DECSCUSR still records the
    // shape set by an earlier one. It must be updated before the frame is built from it.
    shape = ShapeAfter(bytes, shape);
    screens.push_back(Screen{std::move(name), std::string(bytes), FrameFrom(run.screen(), shape), last});
  };
  DriveWholeRun([&](const Step& step, e2e::ProgramRun& run) { take(run, step.name, false); },
                [&](e2e::ProgramRun& run) { take(run, "the end (cursor and colours given back)", true); },
                [&] {
                  e2e::ProgramOptions o = OptionsFor(t);
                  if (lcAll != nullptr) o.lcAll = lcAll;
                  return o;
                }());
  return screens;
}

// What the program writes that is not the renderer's: before its first
// frame (the terminal queries, the keyboard modes) and after its last.
std::size_t StartBytes(std::string_view out) {
  // Takes the earliest of the sequences a first frame may open with. If 20 bytes of queries come
  // before the first of them, the result is 20; if none occurs, the whole output counts as
  // start-up.
  std::size_t first = out.size();
  for (std::string_view s : {SYNC_BEGIN, std::string_view("\x1b[?25l"), std::string_view("\x1b[H"),
                             std::string_view("\x1b[2J"), std::string_view("\x1b[?7h")})
    first = std::min(first, out.find(s) == std::string_view::npos ? out.size() : out.find(s));
  return first;
}
std::size_t EndBytes(std::string_view out) {
  // Counts what follows the last show-cursor sequence, searched from the back because earlier
  // updates may show the cursor too. Without one the result is 0, so nothing is added to the last
  // screen.
  const auto shown = out.rfind(SHOW_CURSOR);
  return shown == std::string_view::npos ? 0 : out.size() - shown - SHOW_CURSOR.size();
}

// The pseudo-terminal's output processing (ONLCR, which the program leaves
// on) turns a CR LF into CR CR LF: the CRs added.
std::size_t OnlcrAdded(std::string_view bytes) {
  std::size_t n = 0;
  // Each CR CR LF stands for one added CR. Stepping on by one byte cannot count the same LF twice,
  // since a match is tied to the LF it ends with.
  for (std::size_t at = bytes.find("\r\r\n"); at != std::string_view::npos; at = bytes.find("\r\r\n", at + 1))
    ++n;
  return n;
}

// With RINGSMITH_BENCH_DUMP set, each painter's bytes for each screen go
// to stderr with the escapes made visible, for finding where bytes go.
void Dump(const char* who, const DisplayOptions& o, std::size_t screen, std::string_view bytes) {
  // Leaving early keeps the escaping below out of ordinary runs. Setting the variable to an empty
  // value still turns the dump on, as only its presence is tested.
  if (std::getenv("RINGSMITH_BENCH_DUMP") == nullptr) return;
  std::string shown;
  for (const char c : bytes) {
    // ESC has to be tested before the general control range, which would also match it. The cast
    // to unsigned keeps UTF-8 bytes from 0x80 up out of that range where char is signed, so glyphs
    // stay readable. A line feed comes out as \x0a, which keeps each screen on one line of the
    // dump.
    if (c == '\x1b') {
      shown += "\\e";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      shown += Format("\\x%02x", c);
    } else {
      shown += c;
    }
  }
  std::fprintf(stderr, "%s colours=%d bce=%d screen %zu (%zu bytes): %s\n", who, static_cast<int>(o.colours),
               o.bce ? 1 : 0, screen, bytes.size(), shown.c_str());
}

// What the program decided for each type, in words.
std::string Described() {
  std::string all;
  for (const TermType& t : TermTypes()) {
    const DisplayOptions& o = t.options;
    // The last branch takes any mode other than the three tested, so a new ColourMode needs its
    // own branch here or the report will call it 8 colours.
    const char* colours = o.colours == ColourMode::Direct       ? "24-bit colour"
                          : o.colours == ColourMode::Indexed256 ? "256 colours"
                          : o.colours == ColourMode::Ansi16     ? "16 colours"
                                                                : "8 colours with bold for the light ones";
    const char* rep = o.repeat == RepeatMode::Any     ? "REP"
                      : o.repeat == RepeatMode::Ascii ? "REP of ASCII"
                                                      : "no REP";
    if (!all.empty()) all += "; ";
    all += Format("%s: %s, %s, %s, %s, %s", t.term, colours, o.bce ? "bce" : "no bce", rep,
                  o.cursorShapes ? "cursor shapes" : "no cursor shapes",
                  t.keyboard.metaSendsEscape ? "metaSendsEscape" : "no metaSendsEscape");
  }
  return all;
}

volatile std::size_t sink;  // keeps the timed calls from being optimised away

// The last screen goes through finish() instead of render(). Ours and Time both draw through this
// function, so the bytes counted and the calls timed are made the same way.
std::string RenderOne(Renderer& r, const Screen& s) {
  return s.last ? r.finish(s.frame, {25, 80}) : r.render(s.frame, {25, 80});
}

// Per screen of a sequence, for one painter.
struct Column {
  std::vector<long> bytes;
  int shownRight = 0;  // screens read back equal to the frames
  // When false, bytes is empty. Callers have to test it before they index a screen, and a sum over
  // the column would give 0, which is why Total prints a dash instead.
  bool present = true;
};

long Sum(const std::vector<long>& v) {
  long n = 0;
  for (long x : v) n += x;
  return n;
}

// Draws the sequence with one renderer and checks the result as it goes. The renderer lives
// through all the screens, so what it sends for one can build on the frame before; reordering or
// skipping screens would change the counts.
Column Ours(const Sequence& seq, const DisplayOptions& options, long startBytes, long endBytes) {
  Column c;
  Renderer r(options);
  e2e::VirtualTerminal vt(25, 80);
  CursorShape shape = CursorShape::Initial;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const std::string out = RenderOne(r, seq[i]);
    Dump("ours", options, i, out);
    // The program's own bytes are added to the count only and are not fed to the terminal below.
    // In a sequence of one screen, such as the title, both additions fall on it: 400 drawn bytes
    // with 30 at the start and 10 at the end count as 440.
    long n = static_cast<long>(out.size());
    if (i == 0) n += startBytes;
    if (seq[i].last) n += endBytes;
    c.bytes.push_back(n);
    vt.feed(out);
    shape = ShapeAfter(out, shape);
    if (SameScreen(FrameFrom(vt, shape), seq[i].frame)) ++c.shownRight;
  }
  return c;
}

// The model yields counts, not output to read back, so its screens are all entered as shown right.
// One LowerBound is used for the whole sequence, in order, as with the painters.
Column Bound(const Sequence& seq, const DisplayOptions& options, bool exactColours) {
  Column c;
  LowerBound b(options, exactColours);
  for (const Screen& s : seq) c.bytes.push_back(b.paint(s.frame, s.last));
  c.shownRight = static_cast<int>(seq.size());
  return c;
}

// Runs one peer over the sequence. The factory is called here, not by the caller, so the painter
// is created in the locale that holds during this call; main relies on that for its C locale
// column.
template <typename MakePainter>
Column Peer(const Sequence& seq, MakePainter make) {
  Column c;
  std::unique_ptr<Painter> p = make();
  e2e::VirtualTerminal vt(25, 80);
  // How much of the painter's output has already gone to the terminal. output() returns everything
  // since the start, so each round feeds only the part after seen; feeding it all would replay the
  // earlier screens.
  std::size_t seen = 0;
  for (const Screen& s : seq) {
    c.bytes.push_back(p->paint(s.frame, s.last));
    const std::string out = p->output();
    Dump("peer", DisplayOptions{}, static_cast<std::size_t>(&s - seq.data()), out.substr(seen));
    vt.feed(std::string_view(out).substr(seen));
    seen = out.size();
    // The end gives the terminal back (other screen, cleared): compare the
    // screens before it.
    if (s.last || SameScreen(FrameFrom(vt, CursorShape::Initial), s.frame)) {
      ++c.shownRight;
    } else if (std::getenv("RINGSMITH_BENCH_DEBUG") != nullptr) {
      const Frame got = FrameFrom(vt, CursorShape::Initial);
      // The flat index becomes a position counted from 1: i = 165 is row 165 / 80 + 1 = 3, column
      // 165 % 80 + 1 = 6. Blanks with different codes are listed here too, although SameScreen
      // accepts them.
      for (int i = 0; i < Frame::ROWS * Frame::COLS; ++i) {
        const Cell a = got.cells[static_cast<std::size_t>(i)], b = s.frame.cells[static_cast<std::size_t>(i)];
        if (a != b)
          std::fprintf(stderr, "%s: row %d col %d shows %d/%02x, not %d/%02x\n", s.name.c_str(), i / 80 + 1,
                       i % 80 + 1, a.ch, a.attr, b.ch, b.attr);
      }
      std::fprintf(stderr, "%s: cursor %d %d,%d, not %d %d,%d\n", s.name.c_str(), got.cursorVisible,
                   got.cursorRow, got.cursorCol, s.frame.cursorVisible, s.frame.cursorRow, s.frame.cursorCol);
    }
  }
  return c;
}

// The better (fewer bytes over the sequence) of two columns.
const Column& Better(const Column& a, const Column& b) {
  // An absent b has no bytes and would win with a sum of 0, so it is ruled out first. With a
  // absent, TermboxColumn leaves b absent as well, and the result is then an absent column the
  // caller must test. A tie goes to a.
  if (!b.present) return a;
  return Sum(b.bytes) < Sum(a.bytes) ? b : a;
}

// The results for one terminal type. In the arrays of two, index 0 is the title sequence and index
// 1 the whole run. The type pointer refers to the element of TermTypes() that main's loop is at,
// so that list has to outlive the table.
struct TermTable {
  const TermType* type;
  Sequence title, run;  // the frames (from the xterm-256color run) and this type's program bytes
  std::vector<long> programTitle, programRun;  // the program as run on this type
  Column ours[2], bound[2], boundExact[2], curses[2], cursesDefault[2], termbox[2], termboxDefault[2];
  long startBytes = 0, endBytes = 0;  // the program's own, outside the renderer (whole run)
};

// Returns an absent column wherever termbox has no fair entry: 24-bit colour, default colours in
// 256-colour mode, a frame that CanShow refuses, or a build without termbox. One refused frame
// drops the whole sequence, since a total over part of it could not be compared.
Column TermboxColumn(const Sequence& seq, const TermType& t, bool defaultColours) {
#ifdef RINGSMITH_HAVE_TERMBOX
  const bool indexed = t.options.colours == ColourMode::Indexed256;
  if (t.options.colours == ColourMode::Direct || (indexed && defaultColours)) return Column{{}, 0, false};
  for (const Screen& s : seq) {
    if (!TermboxPainter::CanShow(s.frame)) return Column{{}, 0, false};
  }
  return Peer(seq, [&] { return std::make_unique<TermboxPainter>(t.term, indexed, defaultColours); });
#else
  (void)seq;
  (void)t;
  (void)defaultColours;
  return Column{{}, 0, false};
#endif
}

// Fills one half of the table, k being 0 for the title and 1 for the run. main calls it in that
// order, and the second call overwrites startBytes and endBytes, so the table ends with those of
// the whole run.
void Fill(TermTable& table, int k, const Sequence& seq, const std::vector<std::string>& programBytes) {
  const TermType& t = *table.type;
  // The start-up bytes are looked for in the first screen's output and the closing bytes in the
  // last one's. They come from the program's run on this very type, while the frames in seq come
  // from the xterm-256color run.
  const long start = static_cast<long>(StartBytes(programBytes.front()));
  const long end = static_cast<long>(EndBytes(programBytes.back()));
  table.ours[k] = Ours(seq, t.options, start, end);
  table.startBytes = start;
  table.endBytes = end;
  table.bound[k] = Bound(seq, t.options, false);
  table.boundExact[k] = Bound(seq, t.options, true);
  table.curses[k] = Peer(seq, [&] { return std::make_unique<NcursesPainter>(t.term, false); });
  table.cursesDefault[k] = Peer(seq, [&] { return std::make_unique<NcursesPainter>(t.term, true); });
  table.termbox[k] = TermboxColumn(seq, t, false);
  table.termboxDefault[k] = TermboxColumn(seq, t, true);
}

std::string Ratio(long a, long b) { return b > 0 ? Format("%.3f", double(a) / double(b)) : "-"; }
// A zero divisor gives 0 here where Ratio gives a dash. Worst::see starts from 0 and wants
// something greater, so such a screen cannot become the worst.
double RatioValue(long a, long b) { return b > 0 ? double(a) / double(b) : 0; }

std::string Cell_(const Column& c, std::size_t i) {
  return c.present ? std::to_string(c.bytes[i]) : std::string("-");
}
std::string Total(const Column& c) { return c.present ? std::to_string(Sum(c.bytes)) : std::string("-"); }

// Median microseconds per screen: the renderer's render(), and the peers'
// update call alone (refresh, present).
struct Times {
  std::vector<double> ours, curses, termbox;
};

// Repeats the sequence with a new painter each time, so the first screen is timed from a fresh
// start in every repetition. Samples are kept by screen, not by repetition, because the median is
// taken for each screen over all repetitions.
template <typename MakePainter>
std::vector<double> PeerMicros(const Sequence& seq, int reps, MakePainter make) {
  std::vector<std::vector<double>> samples(seq.size());
  for (int rep = 0; rep < reps; ++rep) {
    std::unique_ptr<Painter> p = make();
    for (std::size_t i = 0; i < seq.size(); ++i) {
      p->paint(seq[i].frame, seq[i].last);
      // updateMicros() has to be read straight after its paint(), before the next screen is
      // painted, so that the sample belongs to screen i.
      samples[i].push_back(p->updateMicros());
    }
  }
  std::vector<double> out;
  for (auto& s : samples) out.push_back(Median(std::move(s)));
  return out;
}

Times Time(const Sequence& seq, const TermType& t) {
  Times times;
  std::vector<std::vector<double>> samples(seq.size());
  for (int rep = 0; rep < RENDERER_REPS; ++rep) {
    // The renderer is constructed outside the timed stretch but anew for each repetition; reused,
    // it would carry the last screen of one run into the first of the next.
    Renderer r(t.options);
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const auto t0 = Clock::now();
      const std::size_t n = RenderOne(r, seq[i]).size();
      const auto t1 = Clock::now();
      // The size is stored after the second clock reading, so the volatile write itself is not
      // timed.
      sink = n;
      samples[i].push_back(Seconds(t1 - t0) * 1e6);
    }
  }
  for (auto& s : samples) times.ours.push_back(Median(std::move(s)));
  times.curses = PeerMicros(seq, PEER_REPS, [&] { return std::make_unique<NcursesPainter>(t.term, true); });
#ifdef RINGSMITH_HAVE_TERMBOX
  times.termbox =
      PeerMicros(seq, PEER_REPS / 4, [&] { return std::make_unique<TermboxPainter>(t.term, true, false); });
#endif
  return times;
}

struct Worst {
  double ratio = 0;
  std::string where;
  // Keeps the largest ratio and where it occurred. The comparison is strict, so of equal ratios
  // the first screen seen is named.
  void see(double r, const std::string& what) {
    if (r > ratio) {
      ratio = r;
      where = what;
    }
  }
};

void PrintTable(const TermTable& t, Worst& worstScreen) {
  std::printf("### TERM=%s\n\n", t.type->term);
  std::printf(
      "| screen | ours | lower bound | ours / bound | lower bound, these colours | ours / that | ncurses | "
      "ncurses, default colours | ours / better ncurses | termbox | termbox, default colours | ours / better "
      "termbox |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  // Prints one screen's line and feeds its ratio to worstScreen. Each peer is represented by its
  // cheaper variant on this screen, which may differ from line to line.
  auto row = [&](const std::string& name, int k, std::size_t i) {
    const long ours = t.ours[k].bytes[i];
    const long bound = t.bound[k].bytes[i];
    const long exact = t.boundExact[k].bytes[i];
    const long nc = std::min(t.curses[k].bytes[i], t.cursesDefault[k].bytes[i]);
    const Column& tb = Better(t.termbox[k], t.termboxDefault[k]);
    // Starts from the one variant that exists and takes the smaller only if both do, since the
    // bytes of an absent column cannot be indexed.
    long tbBest = tb.present ? tb.bytes[i] : 0;
    if (t.termbox[k].present && t.termboxDefault[k].present)
      tbBest = std::min(t.termbox[k].bytes[i], t.termboxDefault[k].bytes[i]);
    worstScreen.see(RatioValue(ours, nc), name);
    std::printf("| %s | %ld | %ld | %s | %ld | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(), ours,
                bound, Ratio(ours, bound).c_str(), exact, Ratio(ours, exact).c_str(),
                Cell_(t.curses[k], i).c_str(), Cell_(t.cursesDefault[k], i).c_str(), Ratio(ours, nc).c_str(),
                Cell_(t.termbox[k], i).c_str(), Cell_(t.termboxDefault[k], i).c_str(),
                tb.present ? Ratio(ours, tbBest).c_str() : "-");
  };
  row(t.title[0].name, 0, 0);
  for (std::size_t i = 0; i < t.run.size(); ++i) row(t.run[i].name, 1, i);
  const long ours = Sum(t.ours[1].bytes);
  const long bound = Sum(t.bound[1].bytes);
  const long exact = Sum(t.boundExact[1].bytes);
  // For the total, one variant is chosen for the whole run. With screens of 10 and 50 bytes in one
  // and 40 and 15 in the other, the sums are 60 and 55, so the second is used, not the 25 that the
  // best of each screen would add up to.
  const Column& nc = Better(t.curses[1], t.cursesDefault[1]);
  const Column& tb = Better(t.termbox[1], t.termboxDefault[1]);
  std::printf(
      "| **whole run** (all but the title row) | %ld | %ld | %s | %ld | %s | %s | %s | %s | %s | %s | %s "
      "|\n\n",
      ours, bound, Ratio(ours, bound).c_str(), exact, Ratio(ours, exact).c_str(), Total(t.curses[1]).c_str(),
      Total(t.cursesDefault[1]).c_str(), Ratio(ours, Sum(nc.bytes)).c_str(), Total(t.termbox[1]).c_str(),
      Total(t.termboxDefault[1]).c_str(), tb.present ? Ratio(ours, Sum(tb.bytes)).c_str() : "-");
  // Where a painter came in under the lower bound.
  int under = 0, underExact = 0;
  // Counts painter and screen pairs, so one screen can add up to five to under. Absent columns are
  // passed over; underExact looks at ours alone, because the peers do not have to show those exact
  // colours.
  for (int k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < t.bound[k].bytes.size(); ++i) {
      for (const Column* c :
           {&t.ours[k], &t.curses[k], &t.cursesDefault[k], &t.termbox[k], &t.termboxDefault[k]})
        if (c->present && c->bytes[i] < t.bound[k].bytes[i]) ++under;
      if (t.ours[k].bytes[i] < t.boundExact[k].bytes[i]) ++underExact;
    }
  }
  // The title sequence is one screen, so it adds 1 to the length of the run. The lambda below sums
  // the matches of both halves against this number.
  const std::size_t n = t.run.size() + 1;
  auto shown = [&](const Column(&c)[2]) {
    return c[0].present ? Format("%d of %zu", c[0].shownRight + c[1].shownRight, n) : std::string("-");
  };
  std::printf(
      "Screens read back through libvterm equal to the frames: ours %s, ncurses %s, ncurses with default "
      "colours %s, termbox %s, termbox with default colours %s. The program itself on this terminal type "
      "(its own choice of options, every byte as it arrived): title %ld bytes, whole run %ld bytes. "
      "Of *ours*, %ld bytes at the start and %ld at the end are the program's own, outside the renderer. "
      "Screens where a painter took fewer bytes than the lower bound: %d; where ours took fewer than the "
      "bound in these colours: %d.\n\n",
      shown(t.ours).c_str(), shown(t.curses).c_str(), shown(t.cursesDefault).c_str(),
      shown(t.termbox).c_str(), shown(t.termboxDefault).c_str(), Sum(t.programTitle), Sum(t.programRun),
      t.startBytes, t.endBytes, under, underExact);
}

std::vector<long> Sizes(const Sequence& s) {
  std::vector<long> v;
  for (const Screen& x : s) v.push_back(static_cast<long>(x.bytes.size()));
  return v;
}
std::vector<std::string> Bytes(const Sequence& s) {
  std::vector<std::string> v;
  for (const Screen& x : s) v.push_back(x.bytes);
  return v;
}

}  // namespace
}  // namespace rs::bench

int main() {
  using namespace rs::bench;
  // The locale has to be set before any ncurses painter is made, as ncurses takes its character
  // encoding from it.
  std::setlocale(LC_ALL, "C.UTF-8");
  const TermType& xterm = TermTypes()[0];
  if (!NcursesPainter::Known(xterm.term)) Fail("no terminfo entry for xterm-256color");
  const Sequence title = TitleRun(xterm);
  const Sequence run = WholeRun(xterm);

  std::vector<TermTable> tables;
  std::vector<std::string> skipped;
  for (const TermType& t : TermTypes()) {
    if (!NcursesPainter::Known(t.term)) {
      skipped.push_back(t.term);
      continue;
    }
    TermTable table;
    table.type = &t;
    table.title = title;
    table.run = run;
    // The xterm runs are already there and are not repeated. The type is recognised by its
    // address, so this relies on TermTypes() handing out the same list on each call.
    const Sequence ownTitle = &t == &xterm ? title : TitleRun(t);
    const Sequence ownRun = &t == &xterm ? run : WholeRun(t);
    // The frames of the xterm run stand in for this type's screens, so both runs must have gone
    // through the same number of them.
    if (ownRun.size() != run.size()) Fail(std::string("a different number of screens on ") + t.term);
    table.programTitle = Sizes(ownTitle);
    table.programRun = Sizes(ownRun);
    Fill(table, 0, title, Bytes(ownTitle));
    Fill(table, 1, run, Bytes(ownRun));
    tables.push_back(std::move(table));
  }
  // The same run in the C locale: the glyphs from the line-drawing set.
  const Sequence cRun = WholeRun(xterm, "C");
  Column cCurses;
  {
    // Peer creates and destroys its painter between these two calls, so ncurses works in the C
    // locale throughout. UTF-8 is set again afterwards because the timings below also run ncurses
    // and are meant for the UTF-8 case.
    std::setlocale(LC_ALL, "C");
    cCurses = Peer(run, [&] { return std::make_unique<NcursesPainter>(xterm.term, true); });
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  const Times times = Time(run, xterm);
  const Times titleTimes = Time(title, xterm);

  std::printf("## 1. Bytes per screen\n\n");
  std::printf(
      "The program on a pseudo-terminal (TERM=xterm-256color, UTF-8) is driven through a whole run; the "
      "cells of each screen are read back through libvterm, and those frames are drawn in the same order "
      "for each terminal type by:\n\n"
      "- *ours*: the renderer with the options the program's own DecideTerminal gives it from this "
      "machine's terminfo entry for each type (bench/term_types.h: %s), plus the program's own start-up "
      "and closing bytes (terminal queries, keyboard modes) on the first and last screen;\n"
      "- ncurses (%s): every cell and the cursor put in, then one refresh; with and without "
      "use_default_colors() (grey and black as the terminal's own colours);\n"
      "- termbox (libtermbox 1.1): 256-colour output on the 256-colour types, 8 colours with bold on linux "
      "(with and without its default colours there); none for 24-bit colour, which it lacks;\n"
      "- the lower bound (bench/lower_bound.h): the glyphs of the cells that change, the shortest moves "
      "and colour changes, the terminal's erase and repeat, as a model painter finds them going through "
      "the changed cells in reading order (a model, not a proof: the count of screens where any painter "
      "did better is under each table). It takes the colours as the ncurses painters have them: grey and "
      "black may be the terminal's own, and on the 256-colour types the 16 theme colours (SGR 30-37, "
      "90-97, two digits each);\n"
      "- the lower bound in these colours: the same model with every colour as the renderer's tier shows "
      "the VGA colour exactly (on the 256-colour types the palette entry 16-255, 38;5;n, since entries "
      "0-15 are whatever the terminal's theme makes them; 24-bit RGB; never the terminal's own default), "
      "so no erase without bce. This is the least for the colours ours shows; the ncurses and termbox "
      "painters show the theme's colours on the 256-colour types, which cost fewer bytes and look "
      "otherwise.\n\n"
      "Every byte a painter writes counts: ncurses from newterm through curs_set and refresh to endwin, "
      "termbox from tb_init to tb_shutdown. Each ratio is against the better of the two variants on that "
      "screen (for the whole run: the better over the run). The peers draw no cursor shape (the program's "
      "line editor does), and their ends switch back from the other screen.\n\n"
      "The screens each painter leaves are read back through libvterm and compared with the frames (the "
      "counts under each table). Two misses there are the reader's, not the painters': termbox's black in "
      "256-colour mode is index 16 (its index 0 is its default colour), which libvterm does not read back "
      "as black; and ncurses' 24-bit colours go out in xterm-direct's colon form, 38:2::R:G:B, which this "
      "libvterm does not read as those colours.\n\n",
      Described().c_str(), curses_version());
  // Runs parallel to tables: entry i belongs to table i. The goals further down find their entry
  // through a table's position, so tables must not be reordered or extended from here on.
  std::vector<Worst> worst(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) PrintTable(tables[i], worst[i]);
  for (const std::string& term : skipped)
    std::printf("### TERM=%s\n\nNot measured: this machine has no terminfo entry for it (ncurses-term).\n\n",
                term.c_str());
  std::printf(
      "The erase of the whole window at start-up (CSI H, CSI 2 J, where the renderer sends it) costs a few "
      "bytes in the first screen; it keeps what the shell left from showing through. The lower bound takes "
      "that erase only where it makes the screen shorter.\n\n");

  std::printf("## 1b. Render time per screen (TERM=xterm-256color)\n\n");
  std::printf(
      "Medians per screen: the renderer's render() over %d runs of the sequence (building the bytes, not "
      "writing them); ncurses' refresh() alone with default colours (its cells put in before, not timed; "
      "the refresh writes to a file) and termbox's tb_present() alone (writing to a pseudo-terminal) over "
      "%d and %d.\n\n",
      RENDERER_REPS, PEER_REPS, PEER_REPS / 4);
  std::printf(
      "| screen | ours (µs) | ncurses refresh (µs) | ours / ncurses | termbox present (µs) |\n"
      "|---|---:|---:|---:|---:|\n");
  auto timeRow = [](const std::string& name, double ours, double curses, const std::vector<double>& tb,
                    std::size_t i) {
    std::printf("| %s | %.1f | %.1f | %.2f | %s |\n", name.c_str(), ours, curses,
                curses > 0 ? ours / curses : 0, tb.empty() ? "-" : Format("%.1f", tb[i]).c_str());
  };
  timeRow(title[0].name, titleTimes.ours[0], titleTimes.curses[0], titleTimes.termbox, 0);
  for (std::size_t i = 0; i < run.size(); ++i)
    timeRow(run[i].name, times.ours[i], times.curses[i], times.termbox, i);
  std::printf("\n");

  std::printf("## 1c. The C locale (TERM=xterm-256color)\n\n");
  std::printf(
      "The same whole run with LC_ALL=C: the program draws the box and shade glyphs from the terminal's "
      "line-drawing set (terminfo's acsc, entered with smacs and left with rmacs; single lines for the "
      "double ones, the checkerboard for the shades), as ncurses does in that locale. The program's own "
      "bytes as they arrived, against its run in a UTF-8 locale and ncurses (default colours, C locale) "
      "drawing the same frames.\n\n");
  const long cOurs = Sum(Sizes(cRun));
  const long utfOurs = Sum(Sizes(run));
  std::printf(
      "| run | ours, C locale | ours, UTF-8 | ncurses, C locale | ours / ncurses "
      "|\n|---|---:|---:|---:|---:|\n");
  std::printf("| whole run | %ld | %ld | %ld | %s |\n", cOurs, utfOurs, Sum(cCurses.bytes),
              Ratio(cOurs, Sum(cCurses.bytes)).c_str());
  std::printf("| the end | %ld | %ld | %ld | %s |\n\n", static_cast<long>(cRun.back().bytes.size()),
              static_cast<long>(run.back().bytes.size()), cCurses.bytes.back(),
              Ratio(static_cast<long>(cRun.back().bytes.size()), cCurses.bytes.back()).c_str());

  std::size_t onlcr = 0;
  for (const Screen& s : run) onlcr += OnlcrAdded(s.bytes);
  std::printf(
      "The program's own bytes (the last sentence under each table) are as they arrive at the terminal: "
      "the pseudo-terminal's output processing (ONLCR, if the program leaves it on) would turn each CR LF "
      "the renderer sends into CR CR LF; %zu such bytes over the whole run on xterm-256color.\n\n",
      onlcr);

  // Looks a type up among the measured ones. Null means it was skipped for want of a terminfo
  // entry, and the callers that allow for that report the goal as not measured.
  auto find = [&](std::string_view term) -> const TermTable* {
    for (const TermTable& t : tables) {
      if (t.type->term == term) return &t;
    }
    return nullptr;
  };
  auto notMeasured = [](const char* what, const char* term, const char* goal) {
    // The result is passed as false, so a type that could not be measured does not count as having
    // met its goal.
    Goal(Format("%s, %s", what, term), "not measured (no terminfo entry)", goal, false);
  };
  auto wholeVsCurses = [&](const char* term, const char* goal, double limit) {
    const TermTable* t = find(term);
    const char* what = "bytes, whole run vs the better ncurses";
    if (t == nullptr) return notMeasured(what, term, goal);
    const double r = RatioValue(Sum(t->ours[1].bytes), Sum(Better(t->curses[1], t->cursesDefault[1]).bytes));
    Goal(Format("%s, %s", what, term), Format("%.3f", r), goal, r <= limit);
  };
  wholeVsCurses("xterm-256color", "<= 0.30", 0.30);
  const TermTable& x = *find("xterm-256color");
  const double titleRatio =
      RatioValue(x.ours[0].bytes[0], std::min(x.curses[0].bytes[0], x.cursesDefault[0].bytes[0]));
  Goal("bytes, title alone vs the better ncurses, xterm-256color", Format("%.3f", titleRatio), "<= 0.10",
       titleRatio <= 0.10);
  wholeVsCurses("xterm-direct", "<= 0.40", 0.40);
  {
    // The end: every mode given back once; ncurses gives back keypad mode
    // but never sets metaSendsEscape, whose 8 bytes ours may add.
    const long ours = x.ours[1].bytes.back();
    // Both limits must hold. If the better ncurses ends with 25 bytes, ours may take 33; from 27
    // on the fixed limit of 35 is the tighter one or equal.
    const long nc = std::min(x.curses[1].bytes.back(), x.cursesDefault[1].bytes.back());
    Goal("bytes, the end (the last update and the modes given back), xterm-256color",
         Format("%ld (ncurses with keypad mode: %ld)", ours, nc), "<= 35 and <= ncurses + 8",
         ours <= 35 && ours <= nc + 8);
  }

  for (const TermType& type : TermTypes()) {
    const char* what = "bytes, worst single screen vs the better ncurses";
    const TermTable* t = find(type.term);
    if (t == nullptr) {
      notMeasured(what, type.term, "<= 1.00");
      continue;
    }
    // The pointer's distance from the start of tables is the index of its entry in worst. The
    // title row was fed to it as well, so the worst screen named may be the title.
    const Worst& w = worst[static_cast<std::size_t>(t - tables.data())];
    Goal(Format("%s, %s", what, type.term), Format("%.3f (%s)", w.ratio, w.where.c_str()), "<= 1.00",
         w.ratio <= 1.00);
  }
  for (const char* term : {"screen-256color", "linux"}) {
    const char* what = "bytes, whole run vs the lower bound (no repeat)";
    const TermTable* t = find(term);
    if (t == nullptr) {
      notMeasured(what, term, "<= 1.01");
      continue;
    }
    const double r = RatioValue(Sum(t->ours[1].bytes), Sum(t->bound[1].bytes));
    Goal(Format("%s, %s", what, term), Format("%.3f", r), "<= 1.01", r <= 1.01);
  }
  // Where a byte goal is missed on a type, what the lower bound in the
  // renderer's own colours says about why.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TermTable& t = tables[i];
    const bool noRepeat = t.type->options.repeat == rs::RepeatMode::None;
    const double vsBound = RatioValue(Sum(t.ours[1].bytes), Sum(t.bound[1].bytes));
    // A note is written if some screen cost more than the better ncurses, or if a type without
    // repeat is over 1.01 times the first bound. A type with repeat that has a worst ratio of 0.9
    // gets none, even at 1.05 times that bound.
    if (worst[i].ratio <= 1.00 && !(noRepeat && vsBound > 1.01)) continue;
    double worstExact = 0;
    // Only the screens of the whole run are looked at here, to match the sum below; the title is
    // not among them.
    for (std::size_t k = 0; k < t.run.size(); ++k)
      worstExact = std::max(worstExact, RatioValue(t.ours[1].bytes[k], t.boundExact[1].bytes[k]));
    const double exact = RatioValue(Sum(t.ours[1].bytes), Sum(t.boundExact[1].bytes));
    std::string text = Format(
        "TERM=%s: ours is %.3f times the lower bound in the colours it shows over the "
        "whole run (%.3f on its worst screen).",
        t.type->term, exact, worstExact);
    // The explanation holds only for the 256-colour tier and only when the total is within 1% of
    // the exact-colour bound, as its last sentence says so. In other cases the note gives the
    // figures alone.
    if (t.type->options.colours == rs::ColourMode::Indexed256 && exact <= 1.01) {
      text +=
          " What is missed is the cost of those colours: the renderer shows the VGA colours exactly, "
          "through palette entries 16-255 (38;5;n, 5 or 6 bytes more than a two-digit SGR for each colour), "
          "where the ncurses painters and the first lower bound take the 16 colours of the terminal's "
          "theme (SGR 30-37, 90-97), whatever the theme makes them. Meeting the goal that way would "
          "change the colours shown; over the run the painting is within 1% of its bound.";
    }
    Note(text);
  }
  return 0;
}
