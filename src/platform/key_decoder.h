// Turns the bytes a terminal sends for key presses into PC key events, and
// picks out the terminal's answers to the keyboard layer's queries so that
// they never reach the program as keys. No I/O: bytes and the time go in,
// events come out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_event.h"

namespace rs {

// How typed text above ASCII is encoded.
enum class TextEncoding : std::uint8_t {
  Utf8,    // decoded here, independent of the C library's locale
  Locale,  // through mbrtowc in the current locale's character set
};

struct KeyDecoderOptions {
  TextEncoding encoding = TextEncoding::Utf8;
  // Redirected input holds lines ended by LF (or CR LF) rather than the CR a
  // terminal sends for Enter: LF is then Enter, and LF right after CR is skipped.
  bool lineFeedIsEnter = false;
  // A byte with the high bit set that cannot be text in the encoding (not
  // valid UTF-8, or invalid in the locale's character set) is Alt with the
  // byte's low seven bits: the 8-bit meta form of a terminal on which
  // metaSendsEscape could not be enabled. Valid text always wins, so a
  // Latin-1 locale never sees 8-bit meta. When off, such bytes are
  // unmappable characters.
  bool eightBitMeta = true;
};

// Modifier keys held down, as told by something other than the key's bytes.
struct HeldModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// What the terminal has said in reply to the start-up queries.
struct TerminalAnswers {
  bool deviceAttributes = false;     // the primary device attributes answer (CSI ? ... c)
  std::optional<int> keyboardFlags;  // the progressive keyboard protocol's flags (CSI ? flags u)
  bool cursorStyleAnswered = false;  // a DECRQSS answer for the cursor style came
  std::optional<int> cursorStyle;    // its DECSCUSR Ps, when the request was valid
};

class KeyDecoder {
 public:
  // A lone Esc is told from the start of a sequence by this much silence.
  static constexpr int ESCAPE_TIMEOUT_MS = 20;
  // Once a sequence is unmistakably under way (ESC [ and a parameter, a
  // device control string), a slow link gets longer to deliver the rest.
  static constexpr int SEQUENCE_TIMEOUT_MS = 200;

  explicit KeyDecoder(KeyDecoderOptions options = {}) : options_(options) {}

  const KeyDecoderOptions& options() const { return options_; }

  // Asked when a cursor key (an arrow, Home, End, PgUp, PgDn, Ins, Del)
  // arrives whose bytes carry no modifier: the Linux console sends the same
  // bytes for Ctrl-Left as for Left. Without it such keys are unmodified.
  void setHeldModifiers(std::function<HeldModifiers()> probe) { heldModifiers_ = std::move(probe); }

  // Decodes bytes that arrived at nowMs; complete keys are appended to out.
  void feed(std::string_view bytes, std::int64_t nowMs, std::vector<KeyEvent>& out);
  // When an incomplete sequence is held: the time at which it is decided
  // with what has arrived. None when nothing is held.
  std::optional<std::int64_t> deadline() const;
  // Decides a held sequence whose deadline has passed by nowMs.
  void timeout(std::int64_t nowMs, std::vector<KeyEvent>& out);
  // The input has ended: whatever is held is decided now.
  void finish(std::vector<KeyEvent>& out);

  bool holding() const { return !held_.empty(); }
  const TerminalAnswers& answers() const { return answers_; }

 private:
  void decode(bool final, std::vector<KeyEvent>& out);

  KeyDecoderOptions options_;
  std::function<HeldModifiers()> heldModifiers_;
  std::string held_;
  std::int64_t lastByteMs_ = 0;
  bool committed_ = false;
  bool afterCr_ = false;
  TerminalAnswers answers_;
};

}  // namespace rs
