// The command side of a Hayes modem, as the virtual modem needs it: bytes
// from the computer go in, the command lines seen and the modem's answers
// come out. No I/O here, so the whole dialogue can be tested as a table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace rs {

struct ModemLogEntry {
  enum class Kind {
    Received,  // a command line as typed, control characters shown as ^X
    Answered,  // one answer line (result code or information text)
    Note,      // what the modem did, for the person watching
  };
  Kind kind;
  std::string text;

  bool operator==(const ModemLogEntry&) const = default;
};

struct ModemOutput {
  std::vector<ModemLogEntry> log;
  std::string reply;    // bytes the modem sends back: echo and answers
  bool hungUp = false;  // a hang-up command (ATH, ATH0) was carried out

  bool operator==(const ModemOutput&) const = default;
};

class ModemEmulator {
 public:
  // The longest command line kept; a real modem's buffer is shorter still.
  static constexpr std::size_t MAX_LINE = 255;

  ModemEmulator();

  // Takes bytes as they arrive from the serial line, in any split. Only the
  // low seven bits count: at 7E1 the eighth bit is the parity bit.
  ModemOutput receive(std::string_view bytes);

  bool offHook() const { return offHook_; }
  bool echo() const { return echo_; }

 private:
  enum class Result { Ok, NoCarrier, Error };

  void reset();
  void endLine(ModemOutput& out, std::string_view endedBy);
  void runCommandLine(std::string_view line, ModemOutput& out);
  void runCommands(std::string_view commands, ModemOutput& out);
  void answerText(std::string_view text, ModemOutput& out);
  void answerResult(Result result, ModemOutput& out);
  void note(std::string text, ModemOutput& out);
  char registerChar(int number) const { return static_cast<char>(registers_[number] & 0x7F); }

  std::array<int, 100> registers_{};
  std::string line_;
  bool overflow_ = false;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  bool offHook_ = false;
};

}  // namespace rs
