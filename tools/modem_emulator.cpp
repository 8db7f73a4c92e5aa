#include "modem_emulator.h"

#include <cctype>

namespace rs {
namespace {

// Register defaults of a Hayes modem: S2 escape character "+", S3 line end
// CR, S4 line feed, S5 backspace; the others are times the emulator ignores.
constexpr std::array<int, 13> DEFAULT_REGISTERS = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Shown(std::string_view line) {
  std::string shown;
  for (char c : line) {
    if (c == 127) {
      shown += "^?";
    } else if (static_cast<unsigned char>(c) < 32) {
      shown += '^';
      shown += static_cast<char>(c + 64);
    } else {
      shown += c;
    }
  }
  return shown;
}

// Reads the decimal digits at s[i...]; a command without digits means 0.
int ReadNumber(std::string_view s, std::size_t& i, bool& present) {
  int value = 0;
  present = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    if (value < 100000) value = value * 10 + (s[i] - '0');
    present = true;
    ++i;
  }
  return value;
}

// What the modem's log says of a dial command.
std::string DialNote(const std::string& number, const std::string& method) {
  if (number.empty()) return "off hook, nothing to dial";
  return "dialling " + number + " (" + method + "), off hook";
}

}  // namespace

ModemEmulator::ModemEmulator() { reset(); }

void ModemEmulator::reset() {
  registers_.fill(0);
  for (std::size_t n = 0; n < DEFAULT_REGISTERS.size(); ++n) registers_[n] = DEFAULT_REGISTERS[n];
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  offHook_ = false;
}

ModemOutput ModemEmulator::receive(std::string_view bytes) {
  ModemOutput out;
  for (char byte : bytes) {
    const char c = static_cast<char>(byte & 0x7F);
    if (echo_) out.reply += c;
    if (c == registerChar(3)) {
      endLine(out, "");
    } else if (c == registerChar(4)) {
      // A line feed after the carriage return is the usual CR LF pair; one
      // that ends a line on its own is worth pointing out.
      if (!line_.empty() || overflow_) endLine(out, "LF");
    } else if (c == registerChar(5)) {
      if (!line_.empty()) line_.pop_back();
    } else if (line_.size() < MAX_LINE) {
      line_ += c;
    } else {
      overflow_ = true;
    }
  }
  return out;
}

void ModemEmulator::endLine(ModemOutput& out, std::string_view endedBy) {
  const std::string line = std::move(line_);
  line_.clear();
  const bool overflow = overflow_;
  overflow_ = false;
  if (line.empty() && !overflow) return;  // a bare line end is no command

  out.log.push_back({ModemLogEntry::Kind::Received, Shown(line)});
  if (!endedBy.empty()) note("line ended by " + std::string(endedBy) + " instead of CR", out);
  if (overflow) {
    note("line longer than " + std::to_string(MAX_LINE) + " characters", out);
    answerResult(Result::Error, out);
    return;
  }
  runCommandLine(line, out);
}

void ModemEmulator::runCommandLine(std::string_view line, ModemOutput& out) {
  // The dialer sends "+++" and ATH with no guard time around the escape; a
  // real modem would wait a second on each side, this one takes it at once.
  const std::string escape(3, registerChar(2));
  if (line.starts_with(escape)) {
    note("escape sequence " + escape + " taken at once: command mode", out);
    line.remove_prefix(escape.size());
    if (line.empty()) {
      answerResult(Result::Ok, out);
      return;
    }
  }
  if (line.size() < 2 || Upper(line[0]) != 'A' || Upper(line[1]) != 'T') {
    note("not a command: a command line starts with AT", out);
    answerResult(Result::Error, out);
    return;
  }
  line.remove_prefix(2);
  runCommands(line, out);
}

void ModemEmulator::runCommands(std::string_view s, ModemOutput& out) {
  std::size_t i = 0;
  bool present = false;
  while (i < s.size()) {
    const char command = Upper(s[i++]);
    if (command == ' ') continue;
    if (command == 'D') {
      // The dial string is the rest of the line. T and P choose tone or
      // pulse; a closing ";" keeps the modem in command mode (voice call).
      const std::string_view dial = s.substr(i);
      std::string number;
      std::string method = "tone";
      for (char d : dial) {
        const char u = Upper(d);
        if (u == 'T') {
          method = "tone";
        } else if (u == 'P') {
          method = "pulse";
        } else if (std::isdigit(static_cast<unsigned char>(u)) || u == '*' || u == '#' ||
                   (u >= 'A' && u <= 'D')) {
          number += u;
        }
      }
      offHook_ = true;
      note(DialNote(number, method), out);
      // A voice call has no carrier to wait for: the modem answers once it
      // has dialled and leaves the line to the telephone.
      answerResult(Result::Ok, out);
      return;
    }
    if (command == '&') {
      const char what = i < s.size() ? Upper(s[i++]) : '\0';
      const int value = ReadNumber(s, i, present);
      if (what == 'F' && value == 0) {
        reset();
        note("factory settings", out);
      } else if ((what == 'C' && value <= 1) || (what == 'D' && value <= 3) || (what == 'K' && value <= 6) ||
                 (what == 'W' && value <= 1) || (what == 'Y' && value <= 1)) {
        // Line and profile options: accepted, nothing to do on a pseudo-terminal.
      } else {
        note("unknown command &" + Shown(std::string(1, what)), out);
        answerResult(Result::Error, out);
        return;
      }
      continue;
    }
    if (command == 'S') {
      const int number = ReadNumber(s, i, present);
      if (!present || number >= static_cast<int>(registers_.size()) || i >= s.size()) {
        note("S needs a register number and = or ?", out);
        answerResult(Result::Error, out);
        return;
      }
      if (s[i] == '?') {
        ++i;
        std::string value = std::to_string(registers_[number]);
        value.insert(0, 3 - std::min<std::size_t>(3, value.size()), '0');
        answerText(value, out);
      } else if (s[i] == '=') {
        ++i;
        const int value = ReadNumber(s, i, present);
        if (value > 255 || (number >= 2 && number <= 5 && value > 127)) {
          answerResult(Result::Error, out);
          return;
        }
        registers_[number] = value;
      } else {
        answerResult(Result::Error, out);
        return;
      }
      continue;
    }

    const int value = ReadNumber(s, i, present);
    bool ok = true;
    switch (command) {
      case 'E':
        ok = value <= 1;
        if (ok && echo_ != (value == 1)) note(value ? "echo on" : "echo off", out);
        if (ok) echo_ = value == 1;
        break;
      case 'V':
        ok = value <= 1;
        if (ok) verbose_ = value == 1;
        break;
      case 'Q':
        ok = value <= 1;
        if (ok) quiet_ = value == 1;
        break;
      case 'H':
        ok = value <= 1;
        if (ok && value == 0) {
          note(offHook_ ? "hang up: on hook, the line is left to the telephone" : "hang up: already on hook",
               out);
          offHook_ = false;
          out.hungUp = true;
        } else if (ok) {
          offHook_ = true;
          note("off hook", out);
        }
        break;
      case 'Z':
        ok = value <= 1;
        if (ok) {
          reset();
          note("reset: stored settings, on hook", out);
          answerResult(Result::Ok, out);
          return;  // a modem ignores what follows Z on the same line
        }
        break;
      case 'I':
        ok = value <= 9;
        if (ok) answerText("ringsmith virtual modem", out);
        break;
      case 'A':
        note("no call to answer", out);
        answerResult(Result::NoCarrier, out);
        return;
      case 'O':
        note("no connection to go back to", out);
        answerResult(Result::NoCarrier, out);
        return;
      case 'B':
      case 'N': ok = value <= 1; break;
      case 'L':
      case 'M': ok = value <= 3; break;
      case 'X': ok = value <= 4; break;
      case 'P':
      case 'T': ok = !present; break;
      default:
        note(std::string("unknown command ") + Shown(std::string(1, command)), out);
        ok = false;
        break;
    }
    if (!ok) {
      answerResult(Result::Error, out);
      return;
    }
  }
  answerResult(Result::Ok, out);
}

void ModemEmulator::answerText(std::string_view text, ModemOutput& out) {
  const std::string lineEnd{registerChar(3), registerChar(4)};
  out.reply += verbose_ ? lineEnd + std::string(text) + lineEnd : std::string(text) + lineEnd;
  out.log.push_back({ModemLogEntry::Kind::Answered, std::string(text)});
}

void ModemEmulator::answerResult(Result result, ModemOutput& out) {
  struct Code {
    const char* text;
    char digit;
  };
  const Code code = result == Result::Ok          ? Code{"OK", '0'}
                    : result == Result::NoCarrier ? Code{"NO CARRIER", '3'}
                                                  : Code{"ERROR", '4'};
  if (quiet_) {
    note(std::string("quiet: ") + code.text + " not sent", out);
    return;
  }
  const std::string lineEnd{registerChar(3), registerChar(4)};
  if (verbose_) {
    out.reply += lineEnd + code.text + lineEnd;
    out.log.push_back({ModemLogEntry::Kind::Answered, code.text});
  } else {
    out.reply += code.digit;
    out.reply += registerChar(3);
    out.log.push_back({ModemLogEntry::Kind::Answered, std::string(1, code.digit) + " (" + code.text + ")"});
  }
}

void ModemEmulator::note(std::string text, ModemOutput& out) {
  out.log.push_back({ModemLogEntry::Kind::Note, std::move(text)});
}

}  // namespace rs
