/*
 * Drives ModemEmulator with chunks of bytes and compares the echoed and answered bytes, the log
 * entries and the hook state with exact expectations. Tests send their input through Feed, which
 * calls receive once per chunk and merges the outputs, so a command can be split anywhere or
 * several commands can run against the state one modem keeps. Dialogues that need only input,
 * reply and log sit in a parameter table run by a single TEST_P; those that need the hook state, a
 * second modem or computed text are written out. Modems are made inside the tests, so echo,
 * registers and result format start from the defaults.
 */
#include "modem_emulator.h"

#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <string>
#include <vector>

namespace rs {
namespace {

using Kind = ModemLogEntry::Kind;

// The text is the line as the log shows it, after backspace editing and with control characters in
// ^X form, so it can differ from the bytes sent.
ModemLogEntry In(std::string text) { return {Kind::Received, std::move(text)}; }
ModemLogEntry Out(std::string text) { return {Kind::Answered, std::move(text)}; }
ModemLogEntry Note(std::string text) { return {Kind::Note, std::move(text)}; }

// Feeds the chunks one after the other, as separate reads from the line, and
// joins what came out.
ModemOutput Feed(ModemEmulator& modem, const std::vector<std::string>& chunks) {
  ModemOutput all;
  for (const std::string& chunk : chunks) {
    ModemOutput out = modem.receive(chunk);
    all.log.insert(all.log.end(), out.log.begin(), out.log.end());
    all.reply += out.reply;
    // Once a chunk has reported a hang-up the merged result keeps it, even if later chunks report
    // none.
    all.hungUp = all.hungUp || out.hungUp;
  }
  return all;
}

// Sets the even-parity bit of every byte, as a 7E1 line delivers them.
std::string WithEvenParity(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // An odd count of set bits gets bit 7 as well: "A" is 0x41 with two bits and stays, "T" is
    // 0x54 with three and becomes 0xD4. The unsigned copy is needed because std::popcount accepts
    // only unsigned types.
    out += static_cast<char>(std::popcount(byte) % 2 ? (byte | 0x80) : byte);
  }
  return out;
}

TEST(ModemEmulatorTest, DialAndHangUpAsTheDialerSendsThem) {
  ModemEmulator modem;
  ModemOutput dial = Feed(modem, {"ATDT5551234\r"});
  // Two carriage returns meet here: the first is the echo of the typed one, the second opens the
  // verbose answer, which is framed by CR LF on both sides.
  EXPECT_EQ(dial.reply, "ATDT5551234\r\r\nOK\r\n");
  EXPECT_EQ(dial.log, (std::vector{In("ATDT5551234"), Note("dialling 5551234 (tone), off hook"), Out("OK")}));
  EXPECT_FALSE(dial.hungUp);
  EXPECT_TRUE(modem.offHook());

  // No guard time around the escape: "+++" and the hang-up arrive as one line.
  ModemOutput hangUp = Feed(modem, {"+++ATH\r"});
  EXPECT_EQ(hangUp.reply, "+++ATH\r\r\nOK\r\n");
  // The escape prefix is cut off and the rest runs as an ordinary command line, so the two
  // together give one received line and a single OK.
  EXPECT_EQ(hangUp.log,
            (std::vector{In("+++ATH"), Note("escape sequence +++ taken at once: command mode"),
                         Note("hang up: on hook, the line is left to the telephone"), Out("OK")}));
  // ATH sets hungUp even when the modem was already on hook; offHook() is what shows that the
  // state changed.
  EXPECT_TRUE(hangUp.hungUp);
  EXPECT_FALSE(modem.offHook());
}

TEST(ModemEmulatorTest, ParityBitIsIgnoredAndLinesMaySpanReads) {
  ModemEmulator plain;
  ModemEmulator withParity;
  const ModemOutput expected = Feed(plain, {"ATDT123\r"});
  // The unfinished line is kept between receive calls, and the parity bit is dropped before the
  // echo. Comparing whole outputs therefore checks that the reply is seven-bit too, not only that
  // the command was understood.
  EXPECT_EQ(Feed(withParity,
                 {WithEvenParity("AT"), WithEvenParity("D"), WithEvenParity("T12"), WithEvenParity("3\r")}),
            expected);
}

// The reply and log cover all the chunks of a case together. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string reply;
  std::vector<ModemLogEntry> log;
};

// GoogleTest finds this overload by argument type and prints the short name instead of dumping the
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ModemLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ModemLineTest, AnswersLikeAModem) {
  ModemEmulator modem;
  const ModemOutput out = Feed(modem, GetParam().chunks);
  EXPECT_EQ(out.reply, GetParam().reply);
  EXPECT_EQ(out.log, GetParam().log);
}

// Each byte is echoed before it is acted on, so the line that switches echo off still appears in
// full. A changed setting already shapes the answer to its own line: ATS3=33 ends with CR, but its
// answer is "!\nOK!\n", and the next line must end with "!". After ATV0 a result is one digit and
// CR with nothing in front. In the CR LF case the LF is echoed after the answer and, finding an
// empty line, starts no second command. A backspace edits the logged line but stays in the echo.
INSTANTIATE_TEST_SUITE_P(
    Lines, ModemLineTest,
    testing::Values(
        LineCase{"BareAt", {"AT\r"}, "AT\r\r\nOK\r\n", {In("AT"), Out("OK")}},
        LineCase{"LowerCase",
                 {"atdt9\r"},
                 "atdt9\r\r\nOK\r\n",
                 {In("atdt9"), Note("dialling 9 (tone), off hook"), Out("OK")}},
        LineCase{"EmptyNumber",
                 {"ATDT\r"},
                 "ATDT\r\r\nOK\r\n",
                 {In("ATDT"), Note("off hook, nothing to dial"), Out("OK")}},
        LineCase{"PulseWithSeparators",
                 {"ATDP 555-12;\r"},
                 "ATDP 555-12;\r\r\nOK\r\n",
                 {In("ATDP 555-12;"), Note("dialling 55512 (pulse), off hook"), Out("OK")}},
        LineCase{"BareLineEndsAreNoCommands", {"\r\r\n"}, "\r\r\n", {}},
        LineCase{"CrLfIsOneLineEnd", {"AT\r\n"}, "AT\r\r\nOK\r\n\n", {In("AT"), Out("OK")}},
        LineCase{"LineFeedAloneEndsALineButIsPointedOut",
                 {"AT\n"},
                 "AT\n\r\nOK\r\n",
                 {In("AT"), Note("line ended by LF instead of CR"), Out("OK")}},
        LineCase{"BackspaceEdits",
                 {"ATDX\bT5\r"},
                 "ATDX\bT5\r\r\nOK\r\n",
                 {In("ATDT5"), Note("dialling 5 (tone), off hook"), Out("OK")}},
        LineCase{"UnknownCommand",
                 {"ATJ\r"},
                 "ATJ\r\r\nERROR\r\n",
                 {In("ATJ"), Note("unknown command J"), Out("ERROR")}},
        LineCase{"NoAtPrefix",
                 {"hello\r"},
                 "hello\r\r\nERROR\r\n",
                 {In("hello"), Note("not a command: a command line starts with AT"), Out("ERROR")}},
        LineCase{"ControlCharactersShown",
                 {"AT\x01\r"},
                 "AT\x01\r\r\nERROR\r\n",
                 {In("AT^A"), Note("unknown command ^A"), Out("ERROR")}},
        LineCase{"OutOfRangeArgument", {"ATE2\r"}, "ATE2\r\r\nERROR\r\n", {In("ATE2"), Out("ERROR")}},
        LineCase{"EscapeAlone",
                 {"+++\r"},
                 "+++\r\r\nOK\r\n",
                 {In("+++"), Note("escape sequence +++ taken at once: command mode"), Out("OK")}},
        LineCase{"HangUpWhenOnHook",
                 {"ATH0\r"},
                 "ATH0\r\r\nOK\r\n",
                 {In("ATH0"), Note("hang up: already on hook"), Out("OK")}},
        LineCase{"SeveralCommandsOneResult",
                 {"ATL1M0X4&C1\r"},
                 "ATL1M0X4&C1\r\r\nOK\r\n",
                 {In("ATL1M0X4&C1"), Out("OK")}},
        LineCase{"ReadRegister",
                 {"ATS3?\r"},
                 "ATS3?\r\r\n013\r\n\r\nOK\r\n",
                 {In("ATS3?"), Out("013"), Out("OK")}},
        LineCase{"LineEndCharacterMustBeSevenBit",
                 {"ATS3=200\r"},
                 "ATS3=200\r\r\nERROR\r\n",
                 {In("ATS3=200"), Out("ERROR")}},
        LineCase{"EchoOffTakesEffectAfterItsOwnLine",
                 {"ATE0\r", "AT\r"},
                 "ATE0\r\r\nOK\r\n\r\nOK\r\n",
                 {In("ATE0"), Note("echo off"), Out("OK"), In("AT"), Out("OK")}},
        LineCase{"NumericResults",
                 {"ATV0\r", "ATJ\r"},
                 "ATV0\r0\rATJ\r4\r",
                 {In("ATV0"), Out("0 (OK)"), In("ATJ"), Note("unknown command J"), Out("4 (ERROR)")}},
        LineCase{"QuietSendsNoResult", {"ATQ1\r"}, "ATQ1\r", {In("ATQ1"), Note("quiet: OK not sent")}},
        LineCase{"ChangedLineEndCharacter",
                 {"ATS3=33\r", "AT!"},
                 "ATS3=33\r!\nOK!\nAT!!\nOK!\n",
                 {In("ATS3=33"), Out("OK"), In("AT"), Out("OK")}},
        LineCase{"ResetRestoresEcho",
                 {"ATE0\r", "ATZ\r", "AT\r"},
                 "ATE0\r\r\nOK\r\n\r\nOK\r\nAT\r\r\nOK\r\n",
                 {In("ATE0"), Note("echo off"), Out("OK"), In("ATZ"), Note("reset: stored settings, on hook"),
                  Out("OK"), In("AT"), Out("OK")}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ModemEmulatorTest, OverlongLineIsRefusedAndTheNextOneWorks) {
  ModemEmulator modem;
  // With MAX_LINE at 255 this is 257 characters before the CR: "AT" and the first 253 digits are
  // kept, and the last two only set the overflow mark.
  const std::string longLine = "AT" + std::string(ModemEmulator::MAX_LINE, '1') + "\r";
  const ModemOutput out = Feed(modem, {longLine, "ATDT1\r"});
  // Three entries for each line: received, note, answer. This is an ASSERT because the indexing
  // below would run past the end of a shorter log.
  ASSERT_EQ(out.log.size(), 6u);
  EXPECT_EQ(out.log[0], In("AT" + std::string(ModemEmulator::MAX_LINE - 2, '1')));
  EXPECT_EQ(out.log[2], Out("ERROR"));
  // The overflow mark is cleared when the long line ends, so it does not spoil this one.
  EXPECT_EQ(out.log[3], In("ATDT1"));
  EXPECT_EQ(out.log[5], Out("OK"));
}

}  // namespace
}  // namespace rs
