#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/key_event.h"
#include "terminal/pc_keys.h"

namespace rs {

void PrintTo(const KeyEvent& e, std::ostream* os) {
  static const char* const KINDS[] = {"C", "E", "Break", "KeyDown", "Unmappable"};
  *os << KINDS[static_cast<int>(e.kind)] << int(e.code);
}

namespace {

using namespace key_char;
using namespace scan_code;
using Events = std::vector<KeyEvent>;

constexpr KeyEvent C(int c) { return KeyEvent::character(static_cast<std::uint8_t>(c)); }
constexpr KeyEvent E(int scan) { return KeyEvent::extended(static_cast<std::uint8_t>(scan)); }
// Function key n of a row: Fn(F1, 1) is F1, Fn(ALT_F1, 12) is Alt-F12.
constexpr KeyEvent Fn(std::uint8_t row, int n) { return E(FunctionKey(row, n)); }
constexpr KeyEvent KD = KeyEvent::keyDown();
constexpr KeyEvent U = KeyEvent::unmappable();
constexpr KeyEvent BRK = KeyEvent::breakKey();

// All bytes in one read, then the end of the input decides what is held.
Events Whole(std::string_view bytes, KeyDecoderOptions options = {}) {
  KeyDecoder d(options);
  Events out;
  d.feed(bytes, 0, out);
  d.finish(out);
  return out;
}

// One byte per read, all within the time-out.
Events ByteByByte(std::string_view bytes, KeyDecoderOptions options = {}) {
  KeyDecoder d(options);
  Events out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    d.feed(bytes.substr(i, 1), static_cast<std::int64_t>(i), out);
  d.finish(out);
  return out;
}

struct Case {
  const char* bytes;
  Events expected;
};

void ExpectTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    EXPECT_EQ(Whole(bytes), c.expected) << "bytes: " << testing::PrintToString(bytes);
    EXPECT_EQ(ByteByByte(bytes), c.expected) << "split: " << testing::PrintToString(bytes);
  }
}

// The function key rows by the PC's own numbers: F11 and F12 sit above the
// rest in every row, so a slip there shifts keys no other test names.
TEST(PcKeysTest, FunctionKeyRows) {
  struct Row {
    std::uint8_t f1;
    int f1Code, f10Code, f11Code, f12Code;
  };
  for (const Row& r : {Row{F1, 59, 68, 133, 134}, Row{SHIFT_F1, 84, 93, 135, 136},
                       Row{CTRL_F1, 94, 103, 137, 138}, Row{ALT_F1, 104, 113, 139, 140}}) {
    EXPECT_EQ(FunctionKey(r.f1, 1), r.f1Code);
    EXPECT_EQ(FunctionKey(r.f1, 10), r.f10Code);
    EXPECT_EQ(FunctionKey(r.f1, 11), r.f11Code);
    EXPECT_EQ(FunctionKey(r.f1, 12), r.f12Code);
  }
  EXPECT_EQ(F10, 68);
  EXPECT_EQ(ALT_F10, 113);
  EXPECT_EQ(ALT_F12, 140);
}

TEST(KeyDecoderTest, PlainBytesAndTheLegacySequencesOfXtermAndTheLinuxConsole) {
  ExpectTable({
      {"a", {C('a')}},
      {"\r", {C(ENTER)}},
      {"\n", {C(CTRL_ENTER)}},  // Ctrl-J from a terminal
      {"\x7f", {C(BACKSPACE)}},
      {"\x08", {C(BACKSPACE)}},
      {"\x03", {C(CtrlOf('C'))}},
      {"\x1b[A", {E(UP)}},
      {"\x1bOA", {E(UP)}},
      {"\x1b[B", {E(DOWN)}},
      {"\x1b[C", {E(RIGHT)}},
      {"\x1b[D", {E(LEFT)}},
      {"\x1b[H", {E(HOME)}},
      {"\x1bOF", {E(END)}},
      {"\x1b[1~", {E(HOME)}},
      {"\x1b[4~", {E(END)}},
      {"\x1b[7~", {E(HOME)}},
      {"\x1b[8~", {E(END)}},
      {"\x1b[2~", {E(INS)}},
      {"\x1b[3~", {E(DEL)}},
      {"\x1b[5~", {E(PG_UP)}},
      {"\x1b[6~", {E(PG_DN)}},
      {"\x1bOP", {E(F1)}},
      {"\x1bOS", {Fn(F1, 4)}},
      {"\x1b[11~", {E(F1)}},
      {"\x1b[15~", {Fn(F1, 5)}},
      {"\x1b[17~", {Fn(F1, 6)}},
      {"\x1b[21~", {Fn(F1, 10)}},
      {"\x1b[23~", {Fn(F1, 11)}},
      {"\x1b[24~", {Fn(F1, 12)}},
      {"\x1b[[A", {E(F1)}},
      {"\x1b[[E", {Fn(F1, 5)}},
      {"\x1b[Z", {E(SHIFT_TAB)}},
      {"ab\x1b[Ac", {C('a'), C('b'), E(UP), C('c')}},
  });
  EXPECT_EQ(Whole(std::string("\0x", 2)), (Events{E(CTRL_2), C('x')}));
}

TEST(KeyDecoderTest, ModifierParametersGiveTheShiftedCtrlAndAltScanCodes) {
  ExpectTable({
      {"\x1b[1;5D", {E(CTRL_LEFT)}},
      {"\x1b[1;5C", {E(CTRL_RIGHT)}},
      {"\x1b[1;5F", {E(CTRL_END)}},
      {"\x1b[6;5~", {E(CTRL_PG_DN)}},
      {"\x1b[1;5H", {E(CTRL_HOME)}},
      {"\x1b[5;5~", {E(CTRL_PG_UP)}},
      {"\x1b[1;6D", {E(CTRL_LEFT)}},  // Ctrl-Shift-Left is Ctrl-Left
      {"\x1b[1;2A", {E(UP)}},         // Shift-Up is Up
      {"\x1b[1;3A", {KD}},            // Alt-Up: no PC key, only a key-down
      {"\x1b[1;5A", {KD}},
      {"\x1b[1;2P", {Fn(SHIFT_F1, 1)}},
      {"\x1b[1;5P", {Fn(CTRL_F1, 1)}},
      {"\x1b[1;3P", {Fn(ALT_F1, 1)}},
      {"\x1b[1;7P", {Fn(ALT_F1, 1)}},  // Alt wins over Ctrl, as on the PC
      {"\x1b[21;2~", {Fn(SHIFT_F1, 10)}},
      {"\x1b[21;5~", {Fn(CTRL_F1, 10)}},
      {"\x1b[21;3~", {Fn(ALT_F1, 10)}},
      {"\x1b[23;2~", {Fn(SHIFT_F1, 11)}},
      {"\x1b[24;2~", {Fn(SHIFT_F1, 12)}},
      {"\x1b[23;5~", {Fn(CTRL_F1, 11)}},
      {"\x1b[24;5~", {Fn(CTRL_F1, 12)}},
      {"\x1b[23;3~", {Fn(ALT_F1, 11)}},
      {"\x1b[24;3~", {Fn(ALT_F1, 12)}},
      {"\x1bO5P", {Fn(CTRL_F1, 1)}},
      {"\x1bOd", {E(CTRL_LEFT)}},  // rxvt's Ctrl-Left
  });
}

// The Linux console sends Ctrl-Left as it sends Left; the modifiers held
// down, asked for such keys alone, make the PC's keys of them.
TEST(KeyDecoderTest, CursorKeysWithoutModifierBytesTakeTheModifiersHeldDown) {
  const HeldModifiers none, ctrl{.ctrl = true}, shift{.shift = true}, alt{.alt = true};
  struct HeldCase {
    const char* bytes;
    HeldModifiers held;
    Events expected;
    int asked;  // how often the modifiers were asked for
  };
  const std::vector<HeldCase> cases = {
      // The console's own forms, and the application cursor keys.
      {"\x1b[D", ctrl, {E(CTRL_LEFT)}, 1},
      {"\x1b[C", ctrl, {E(CTRL_RIGHT)}, 1},
      {"\x1b[1~", ctrl, {E(CTRL_HOME)}, 1},
      {"\x1b[4~", ctrl, {E(CTRL_END)}, 1},
      {"\x1b[5~", ctrl, {E(CTRL_PG_UP)}, 1},
      {"\x1b[6~", ctrl, {E(CTRL_PG_DN)}, 1},
      {"\x1bOD", ctrl, {E(CTRL_LEFT)}, 1},
      {"\x1bOF", ctrl, {E(CTRL_END)}, 1},
      // What the PC keyboard does not deliver with Ctrl is only a key-down.
      {"\x1b[A", ctrl, {KD}, 1},
      {"\x1b[2~", ctrl, {KD}, 1},
      {"\x1b[3~", ctrl, {KD}, 1},
      // Shift changes no cursor key; Alt with one delivers nothing.
      {"\x1b[D", shift, {E(LEFT)}, 1},
      {"\x1b[D", alt, {KD}, 1},
      {"\x1b[D\x1b[3~", none, {E(LEFT), E(DEL)}, 2},
      // Bytes that say the modifiers are believed, and nothing is asked.
      {"\x1b[1;2D", ctrl, {E(LEFT)}, 0},
      {"\x1b[1;5C", none, {E(CTRL_RIGHT)}, 0},
      {"\x1b\x1b[D", ctrl, {KD}, 0},  // Alt as an ESC prefix
      {"\x1bOd", none, {E(CTRL_LEFT)}, 0},
      // Other keys are never asked about.
      {"a\r\t\x7f\x1b[[A\x1bOq", ctrl, {C('a'), C(ENTER), C(TAB), C(BACKSPACE), E(F1), C('1')}, 0},
  };
  for (const HeldCase& c : cases) {
    for (const bool split : {false, true}) {
      int asked = 0;
      KeyDecoder d;
      d.setHeldModifiers([&] {
        ++asked;
        return c.held;
      });
      Events out;
      const std::string_view bytes = c.bytes;
      if (split) {
        for (std::size_t i = 0; i < bytes.size(); ++i) d.feed(bytes.substr(i, 1), 0, out);
      } else {
        d.feed(bytes, 0, out);
      }
      d.finish(out);
      EXPECT_EQ(out, c.expected) << testing::PrintToString(std::string(bytes)) << (split ? " split" : "");
      EXPECT_EQ(asked, c.asked) << testing::PrintToString(std::string(bytes)) << (split ? " split" : "");
    }
  }
  // Where nothing tells the modifiers, the keys are what their bytes say.
  EXPECT_EQ(Whole("\x1b[D\x1b[1~"), (Events{E(LEFT), E(HOME)}));

  // The console's terminfo entry names these very bytes; read from it, the
  // keys take the held modifiers all the same.
  KeyDecoder fromEntry;
  fromEntry.setKeyStrings({{"kcub1", "\x1b[D"}, {"khome", "\x1b[1~"}, {"kcuu1", "\x1b[A"}});
  fromEntry.setHeldModifiers([&] { return ctrl; });
  Events out;
  fromEntry.feed("\x1b[D\x1b[1~\x1b[A", 0, out);
  fromEntry.finish(out);
  EXPECT_EQ(out, (Events{E(CTRL_LEFT), E(CTRL_HOME), KD}));
}

TEST(KeyDecoderTest, AltAsAnEscapePrefixAndAsThe8BitMetaForm) {
  ExpectTable({
      {"\x1bq", {E(ALT_Q)}},
      {"\x1bQ", {E(ALT_Q)}},
      {"\x1bp", {E(25)}},
      {"\x1bm", {E(ALT_M)}},
      {"\x1bz", {E(ALT_Z)}},
      {"\x1b"
       "1",
       {E(ALT_1)}},
      {"\x1b"
       "0",
       {E(129)}},
      {"\x1b-", {E(130)}},
      {"\x1b=", {E(ALT_EQUALS)}},
      {"\x1b;", {KD}},
      {"\x1b\x1b[11~", {Fn(ALT_F1, 1)}},  // Alt-F1 as ESC and F1
      {"\x1b\x1bx", {C(ESCAPE), E(45)}},
      {"\xe1", {E(ALT_A)}},  // 'a' | 0x80: no UTF-8 text
      {"\xf1", {E(ALT_Q)}},
      {"\xb1", {E(ALT_1)}},
  });
  // ESC O and ESC P alone are Alt-O and Alt-P once the time is up.
  EXPECT_EQ(Whole("\x1bO"), Events{E(24)});
  EXPECT_EQ(Whole("\x1bP"), Events{E(25)});
  EXPECT_EQ(Whole("\x1bPx"), (Events{E(25), C('x')}));
  KeyDecoderOptions noMeta;
  noMeta.eightBitMeta = false;
  EXPECT_EQ(Whole("\xe1", noMeta), Events{U});
}

TEST(KeyDecoderTest, Utf8TextBecomesCodePage437) {
  ExpectTable({
      {"\xc3\xa9", {C(130)}},      // é
      {"\xc3\xbc", {C(129)}},      // ü
      {"\xc2\xbd", {C(171)}},      // ½
      {"\xe2\x94\x80", {C(196)}},  // ─
      {"\xe2\x82\xac", {U}},       // € is not in the code page
      {"\xc2\xb2", {KD}},          // ² is 253, which the keyboard drops
      {"x\xc3\xa9y", {C('x'), C(130), C('y')}},
  });
}

// Typed text is read by the decoder handed in, not by the process's locale:
// in Latin-1 every byte is a character, so one above 7Fh is never 8-bit
// meta, and a character code page 437 lacks is unmappable.
TEST(KeyDecoderTest, TextComesInThroughTheCharacterSetHandedIn) {
  KeyDecoderOptions options;
  options.decodeText = [](std::string_view b) {
    return TextChar{TextStatus::Ok, 1, static_cast<char32_t>(static_cast<std::uint8_t>(b[0]))};
  };
  EXPECT_EQ(Whole("\xe9\xbdx\xa4", options), (Events{C(130), C(171), C('x'), U}));
  EXPECT_EQ(ByteByByte("\xfc", options), Events{C(129)});
}

TEST(KeyDecoderTest, UnknownSequencesAndTerminalAnswersAreNeverTyped) {
  ExpectTable({
      // Keys the PC keyboard lacks (F13, Ctrl with the keypad's 5): a key-down.
      {"\x1b[99~", {KD}},
      {"\x1b[1;5E", {KD}},
      {"\x1b[G", {KD}},
      // No key's form: nothing at all, not even a key-down.
      {"\x1b[57;2;3;4;5x", {}},
      {"\x1b[200~ab\x1b[201~", {C('a'), C('b')}},  // paste arrives as typed keys
      {"\x1b[?62;22c", {}},
      {"\x1b[>1;4000;0c", {}},
      {"\x1b[?1u", {}},
      {"\x1bP1$r2 q\x1b\\", {}},
      {"\x1bP>|xterm(388)\x1b\\", {}},
      {"\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\", {}},
      {"\x1b]4;255;rgb:ee/ee/ee\x07x", {C('x')}},
      {"\x1b[?1036;2$y", {}},
      {"\x1b]a", {KD, C('a')}},  // Alt-] and a key: only a digit makes an answer
      {"\x1b[I\x1b[O", {}},
      {"x\x1b[?62c\x1b[Ay", {C('x'), E(UP), C('y')}},
  });
  // A sequence broken off by another is dropped whole, not spelled out.
  EXPECT_EQ(Whole("\x1b[1;\x1b[B"), (Events{E(DOWN)}));
  EXPECT_EQ(Whole("\x1b[?62\r"), (Events{C(ENTER)}));
  // Held to the end of the input: dropped whole.
  EXPECT_EQ(Whole("\x1b[1;5"), Events{});
  EXPECT_EQ(Whole("\x1bP1$r2 "), Events{});
  EXPECT_EQ(Whole("\x1b]4;255;rgb:ee"), Events{});
  // ESC [ and ESC ] alone are Alt-[ and Alt-], as before.
  EXPECT_EQ(Whole("\x1b["), Events{KD});
  EXPECT_EQ(Whole("\x1b]"), Events{KD});
  // Too long to be a key or an answer: dropped whole, however the bytes
  // arrive, and no part of it is typed.
  const std::string longKey = "\x1b[" + std::string(300, '1') + "Ax";
  const std::string longAnswer = "\x1bP1$r" + std::string(600, '2') + " q\x1b\\x";
  ExpectTable({{longKey.c_str(), {C('x')}}, {longAnswer.c_str(), {C('x')}}});
}

// What a terminal may send without being asked, or that answers another
// program's question: a window size, a status, a cursor position, a mode.
// None of it is a key, however it is split.
const std::vector<std::string> STRAY_SEQUENCES = {
    "\x1b[8;25;80t",           "\x1b[0n",        "\x1b[12;40R",     "\x1b[3;1P",
    "\x1b[2;1;1;112;112;1;0x", "\x1b[?2026;2$y", "\x1b[>41;354;0c",
};

TEST(KeyDecoderTest, StrayReportsFromTheTerminalAreNoKeys) {
  for (const std::string& stray : STRAY_SEQUENCES) {
    EXPECT_EQ(Whole(stray + "x"), Events{C('x')}) << testing::PrintToString(stray);
    EXPECT_EQ(ByteByByte(stray + "x"), Events{C('x')}) << testing::PrintToString(stray);
  }
  // The keys they look like keep their forms.
  ExpectTable({{"\x1b[1;2R", {Fn(SHIFT_F1, 3)}}, {"\x1b[R", {Fn(F1, 3)}}, {"\x1b[1P", {E(F1)}}});
}

// A mouse mode that another program left on makes the terminal report
// clicks unasked, in one of several forms. None of a report is typed and
// none is a key press, however it is split; a report cut off is dropped
// whole when its time is up.
TEST(KeyDecoderTest, MouseAndFocusReportsAreNoKeys) {
  ExpectTable({
      // X10: ESC [ M and a byte each for the button, the column and the row.
      {"Bo\x1b[M !!\x1b[M#!!b", {C('B'), C('o'), C('b')}},
      {"\x1b[M`!!x", {C('x')}},                   // the wheel
      {"\x1b[M \xff\xfex", {C('x')}},             // far right and down, as raw bytes
      {"\x1b[M \xc4\x80!x", {C('x')}},            // the same by the UTF-8 extension
      {"\x1b[M\x1b[Ax", {C('x')}},                // three bytes, whatever they are
      {"\x1b[32;10;5Mx", {C('x')}},               // urxvt's decimal form
      {"\x1b[<0;10;5M\x1b[<0;10;5mx", {C('x')}},  // SGR, press and release
      {"\x1b[<35;800;600Mx", {C('x')}},           // SGR in pixels, a motion
      {"\x1b[1;2;10;5;0&wx", {C('x')}},           // the DEC locator
      {"\x1b[I\x1b[Ox", {C('x')}},                // focus in and out
      {"\x1b\x1b[M !!x", {C(ESCAPE), C('x')}},    // Esc, then a click
  });
  EXPECT_EQ(Whole("\x1b[M !"), Events{});
  // Split by a slow link: the rest belongs to the report for a second.
  KeyDecoder d;
  Events out;
  d.feed("\x1b[M", 0, out);
  d.timeout(KeyDecoder::SEQUENCE_TIMEOUT_MS - 1, out);
  d.feed(" !!x", KeyDecoder::SEQUENCE_TIMEOUT_MS - 1, out);
  EXPECT_EQ(out, Events{C('x')});
}

TEST(KeyDecoderTest, AnswersToTheStartUpQueriesAreKept) {
  KeyDecoder d;
  Events out;
  d.feed("\x1b[?1036;2$y\x1b[?15u\x1bP1$r2 q\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\\x1b[?64;1c", 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.answers().metaSendsEscapeMode, 2);
  EXPECT_EQ(d.answers().keyboardFlags, 15);
  EXPECT_EQ(d.answers().keyboardFlagsAnswers, 1);
  EXPECT_TRUE(d.answers().cursorStyleAnswered);
  EXPECT_EQ(d.answers().cursorStyle, 2);
  EXPECT_TRUE(d.answers().paletteAnswered);
  EXPECT_TRUE(d.answers().deviceAttributes);
  // Another palette entry's answer is not the one asked for.
  KeyDecoder other;
  other.feed("\x1b]4;1;rgb:cdcd/0000/0000\x07", 0, out);
  EXPECT_FALSE(other.answers().paletteAnswered);

  KeyDecoder invalid;
  invalid.feed("\x1bP0$r\x1b\\", 0, out);
  EXPECT_TRUE(invalid.answers().cursorStyleAnswered);
  EXPECT_FALSE(invalid.answers().cursorStyle.has_value());
  EXPECT_FALSE(invalid.answers().keyboardFlags.has_value());
  EXPECT_TRUE(out.empty());
}

TEST(KeyDecoderTest, ProgressiveKeyboardProtocol) {
  ExpectTable({
      {"\x1b[97u", {C('a')}},
      {"\x1b[97;2;65u", {C('A')}},  // Shift-a with its text
      {"\x1b[97:65;2u", {C('A')}},  // ... with only the shifted key
      {"\x1b[97;5u", {C(CtrlOf('A'))}},
      {"\x1b[99;5u", {C(CtrlOf('C'))}},  // Ctrl-C stays the character 3
      {"\x1b[97;3u", {E(ALT_A)}},
      {"\x1b[1092::97;3u", {E(ALT_A)}},  // Alt by the key's place on the base
                                         // layout
      {"\x1b[50;5u", {E(CTRL_2)}},       // Ctrl-2
      {"\x1b[233;1;233u", {C(130)}},     // é
      {"\x1b[13u", {C(ENTER)}},
      {"\x1b[9;2u", {E(SHIFT_TAB)}},
      {"\x1b[127u", {C(BACKSPACE)}},
      {"\x1b[27u", {C(ESCAPE)}},
      {"\x1b[57441u", {KD}},      // Shift alone
      {"\x1b[57442;5:1u", {KD}},  // Ctrl alone
      {"\x1b[57358;65u", {KD}},   // Caps Lock
      {"\x1b[57441;2:2u", {}},    // Shift held: repeats are no key-downs
      {"\x1b[57441;1:3u", {}},    // releases are ignored
      {"\x1b[97;1:3u", {}},
      {"\x1b[97;1:2u", {C('a')}},  // a held key repeats
      {"\x1b[57362;5u", {BRK}},    // Ctrl-Pause is Ctrl-Break
      {"\x1b[57362u", {KD}},
      {"\x1b[57361;5u", {E(CTRL_PRT_SC)}},  // Ctrl-PrtSc
      {"\x1b[57376u", {KD}},                // F13
      {"\x1b[57399;1;48u", {C('0')}},       // keypad 0
      {"\x1b[57414u", {C(ENTER)}},          // keypad Enter
      {"\x1b[57417u", {E(LEFT)}},           // keypad Left
      {"\x1b[1;5:1D", {E(CTRL_LEFT)}},
      {"\x1b[1;1:3A", {}},
      {"\x1b[3;1:3~", {}},
      {"\x1b[1;2:1P", {Fn(SHIFT_F1, 1)}},
      {"\x1b[27;5;99~", {C(CtrlOf('C'))}},  // xterm's modifyOtherKeys form
  });
}

// In literal milliseconds: a lone Esc is one after 20 ms of silence (long
// enough for a sequence's bytes over a slow link, short enough that Esc
// feels at once), and a sequence under way gets a second.
TEST(KeyDecoderTest, LoneEscIsToldFromASequenceByTheTimeOut) {
  KeyDecoder d;
  Events out;
  d.feed("\x1b", 100, out);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(d.deadline(), 120);
  d.timeout(119, out);
  EXPECT_TRUE(out.empty());
  d.feed("[", 119, out);  // the time-out runs from the last byte
  EXPECT_EQ(d.deadline(), 139);
  d.feed("A", 130, out);
  EXPECT_EQ(out, Events{E(UP)});
  EXPECT_FALSE(d.deadline().has_value());

  out.clear();
  d.feed("\x1b", 200, out);
  d.timeout(220, out);
  EXPECT_EQ(out, Events{C(ESCAPE)});
  d.feed("[A", 250, out);  // too late to be part of it
  EXPECT_EQ(out, (Events{C(ESCAPE), C('['), C('A')}));

  // Once a sequence is clearly under way, the rest gets longer.
  out.clear();
  d.feed("\x1b[1;", 300, out);
  EXPECT_EQ(d.deadline(), 1300);
  d.timeout(1299, out);
  EXPECT_TRUE(out.empty());
  d.feed("5D", 1299, out);
  EXPECT_EQ(out, Events{E(CTRL_LEFT)});
}

// An answer as the terminal sends it, and what the decoder learns from it.
struct AnswerForm {
  std::string bytes;
  std::function<bool(const TerminalAnswers&)> learnt;
};

const std::vector<AnswerForm>& AnswerForms() {
  static const std::vector<AnswerForm> forms = {
      {"\x1b[?62;22c", [](const TerminalAnswers& a) { return a.deviceAttributes; }},
      {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", [](const TerminalAnswers& a) { return a.deviceAttributes; }},
      {"\x1b[?15u", [](const TerminalAnswers& a) { return a.keyboardFlags == 15; }},
      {"\x1b[?1036;2$y", [](const TerminalAnswers& a) { return a.metaSendsEscapeMode == 2; }},
      {"\x1bP1$r2 q\x1b\\", [](const TerminalAnswers& a) { return a.cursorStyle == 2; }},
      {"\x1bP0$r\x1b\\", [](const TerminalAnswers& a) { return a.cursorStyleAnswered; }},
      {"\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\", [](const TerminalAnswers& a) { return a.paletteAnswered; }},
      {"\x1b]4;255;rgb:ee/ee/ee\x07", [](const TerminalAnswers& a) { return a.paletteAnswered; }},
  };
  return forms;
}

// Feeds the pieces of `bytes` between the cuts, each piece `gapMs(cut)`
// after the one before, as the keyboard does: a held sequence whose deadline
// passes in a gap is decided before the next piece is read. Then a key is
// typed once nothing is held any more.
Events Paced(KeyDecoder& d, std::string_view bytes, const std::vector<std::size_t>& cuts,
             const std::function<int(std::size_t)>& gapMs) {
  Events out;
  std::int64_t now = 1000;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    if (i > 0) {
      now += gapMs(from);
      d.timeout(now, out);
    }
    d.feed(bytes.substr(from, to - from), now, out);
    from = to;
  }
  if (const auto due = d.deadline()) d.timeout(*due, out);
  d.feed("x", now + 2 * KeyDecoder::SEQUENCE_TIMEOUT_MS, out);
  d.finish(out);
  return out;
}

// The cuts of a sequence starting at `start` that come before it has begun
// (after its ESC, after ESC [ or ESC ]) are split by no more than the Esc
// time-out, as a terminal's bytes are; after, by as much as a slow link
// makes of them, short of the sequence's time-out.
constexpr std::array<int, 4> BEGUN_GAPS = {KeyDecoder::ESCAPE_TIMEOUT_MS + 1, 250, 600,
                                           KeyDecoder::SEQUENCE_TIMEOUT_MS - 1};
std::function<int(std::size_t)> GapsFor(const std::vector<std::size_t>& starts, int begunGap) {
  return [starts, begunGap](std::size_t cut) {
    std::size_t start = 0;
    for (std::size_t s : starts) {
      if (s <= cut) start = s;
    }
    return cut - start < 3 ? KeyDecoder::ESCAPE_TIMEOUT_MS - 1 : begunGap;
  };
}

TEST(KeyDecoderTest, AnAnswerSplitAtAnyByteIsNeverTyped) {
  for (const AnswerForm& form : AnswerForms()) {
    const std::string& bytes = form.bytes;
    for (const int gap : BEGUN_GAPS) {
      const auto gaps = GapsFor({0}, gap);
      // In two pieces, cut at every byte.
      for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        KeyDecoder d;
        EXPECT_EQ(Paced(d, bytes, {cut}, gaps), Events{C('x')})
            << testing::PrintToString(bytes) << " cut at " << cut << ", " << gap << " ms apart";
        EXPECT_TRUE(form.learnt(d.answers())) << testing::PrintToString(bytes) << " cut at " << cut;
      }
      // One byte at a time.
      std::vector<std::size_t> everyByte;
      for (std::size_t cut = 1; cut < bytes.size(); ++cut) everyByte.push_back(cut);
      KeyDecoder d;
      EXPECT_EQ(Paced(d, bytes, everyByte, gaps), Events{C('x')})
          << testing::PrintToString(bytes) << " byte by byte, " << gap << " ms apart";
      EXPECT_TRUE(form.learnt(d.answers())) << testing::PrintToString(bytes) << " byte by byte";
    }
  }
}

// The start-up's answers come in one burst; it may be cut anywhere, and
// the stray reports among them change nothing.
TEST(KeyDecoderTest, TheStartUpAnswersAndStrayReportsCutAnywhereAreNeverTyped) {
  std::string burst;
  std::vector<std::size_t> starts;
  for (const AnswerForm& form : AnswerForms()) {
    starts.push_back(burst.size());
    burst += form.bytes;
  }
  for (const std::string& stray : STRAY_SEQUENCES) {
    starts.push_back(burst.size());
    burst += stray;
  }
  for (const int gap : BEGUN_GAPS) {
    for (std::size_t cut = 1; cut < burst.size(); ++cut) {
      for (std::size_t second = cut + 1; second <= burst.size(); second += 7) {
        std::vector<std::size_t> cuts = {cut};
        if (second < burst.size()) cuts.push_back(second);
        KeyDecoder d;
        EXPECT_EQ(Paced(d, burst, cuts, GapsFor(starts, gap)), Events{C('x')})
            << "cut at " << cut << " and " << second << ", " << gap << " ms apart";
        const TerminalAnswers& a = d.answers();
        EXPECT_TRUE(a.deviceAttributes && a.keyboardFlags == 15 && a.metaSendsEscapeMode == 2 &&
                    a.cursorStyleAnswered && a.paletteAnswered)
            << "cut at " << cut << " and " << second;
      }
    }
  }
}

// The split that made typed keys of an answer: the device attributes'
// first half, and a quarter of a second later the rest.
TEST(KeyDecoderTest, TheDeviceAttributesInTwoHalvesAQuarterSecondApart) {
  KeyDecoder d;
  Events out;
  d.feed("\x1b[?62", 1000, out);
  EXPECT_EQ(d.deadline(), 1000 + KeyDecoder::SEQUENCE_TIMEOUT_MS);
  d.timeout(1250, out);
  d.feed(";22c", 1250, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.holding());
  EXPECT_TRUE(d.answers().deviceAttributes);
}

// A sequence begun and never ended is given up at its deadline: dropped
// whole, so what is typed after is read as it is. Esc alone and Alt with
// [ or ] are decided at the Esc time-out, as ever.
TEST(KeyDecoderTest, ASequenceThatNeverEndsIsDroppedWholeAtItsDeadline) {
  for (const char* begun :
       {"\x1b[?62", "\x1b[?", "\x1b[1;5", "\x1b]4;255;rgb:ee", "\x1b]4", "\x1bP1$r2 q", "\x1b\x1b[1;"}) {
    KeyDecoder d;
    Events out;
    d.feed(begun, 1000, out);
    ASSERT_EQ(d.deadline(), 1000 + KeyDecoder::SEQUENCE_TIMEOUT_MS) << testing::PrintToString(begun);
    d.timeout(1000 + KeyDecoder::SEQUENCE_TIMEOUT_MS - 1, out);
    EXPECT_TRUE(d.holding()) << testing::PrintToString(begun);
    d.timeout(1000 + KeyDecoder::SEQUENCE_TIMEOUT_MS, out);
    EXPECT_FALSE(d.holding()) << testing::PrintToString(begun);
    d.feed("y", 1000 + KeyDecoder::SEQUENCE_TIMEOUT_MS + 5, out);
    EXPECT_EQ(out, Events{C('y')}) << testing::PrintToString(begun);
  }
  struct Early {
    const char* bytes;
    Events decided;  // at the Esc time-out
  };
  for (const Early& e : {Early{"\x1b", {C(ESCAPE)}}, Early{"\x1b[", {KD}}, Early{"\x1b]", {KD}},
                         Early{"\x1bP", {E(25)}}, Early{"\x1bO", {E(24)}}}) {
    KeyDecoder d;
    Events out;
    d.feed(e.bytes, 1000, out);
    ASSERT_EQ(d.deadline(), 1000 + KeyDecoder::ESCAPE_TIMEOUT_MS) << testing::PrintToString(e.bytes);
    d.timeout(1000 + KeyDecoder::ESCAPE_TIMEOUT_MS, out);
    EXPECT_EQ(out, e.decided) << testing::PrintToString(e.bytes);
    // What comes after is typed.
    d.feed("4", 1250, out);
    Events expected = e.decided;
    expected.push_back(C('4'));
    EXPECT_EQ(out, expected) << testing::PrintToString(e.bytes);
  }
}

TEST(KeyDecoderTest, RedirectedLinesEndWithLineFeeds) {
  KeyDecoderOptions options;
  options.lineFeedIsEnter = true;
  EXPECT_EQ(Whole("a\nb\r\nc\r\r", options),
            (Events{C('a'), C(ENTER), C('b'), C(ENTER), C('c'), C(ENTER), C(ENTER)}));
  EXPECT_EQ(ByteByByte("y\r\n\n", options), (Events{C('y'), C(ENTER), C(ENTER)}));
}

}  // namespace
}  // namespace rs
