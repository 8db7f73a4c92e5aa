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
#include <utility>
#include <vector>

#include "terminal/character_set.h"

namespace rs {

struct KeyEvent;

struct KeyDecoderOptions {
  // How typed text above ASCII is read: the terminal's character set.
  TextDecoder decodeText = DecodeUtf8;
  // Redirected input holds lines ended by LF (or CR LF) rather than the CR a
  // terminal sends for Enter: LF is then Enter, and LF right after CR is skipped.
  bool lineFeedIsEnter = false;
  // A byte with the high bit set that cannot be text in the character set
  // (invalid UTF-8, say) is Alt with the byte's low seven bits: the 8-bit
  // meta form of a terminal on which metaSendsEscape could not be enabled.
  // Valid text always wins, so a Latin-1 character set never sees 8-bit
  // meta. When off, such bytes are unmappable characters.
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
  std::optional<int> keyboardFlags;  // the progressive keyboard protocol's flags (CSI ? flags u), the latest
  int keyboardFlagsAnswers = 0;      // how many such answers came
  bool cursorStyleAnswered = false;  // a DECRQSS answer for the cursor style came
  std::optional<int> cursorStyle;    // its DECSCUSR Ps, when the request was valid
  // The DECRQM answer for xterm's metaSendsEscape (mode 1036): 0 not known,
  // 1 set, 2 reset, 3 permanently set, 4 permanently reset.
  std::optional<int> metaSendsEscapeMode;
  bool paletteAnswered = false;  // an answer to the palette query for entry 255 (OSC 4)
};

// A key's bytes as the terminfo entry for TERM gives them, by the name of
// its capability (one of KeyDecoder::KeyCapabilities()).
struct KeyString {
  std::string name;
  std::string bytes;
};

class KeyDecoder {
 public:
  // A lone Esc is told from the start of a sequence by this much silence.
  static constexpr int ESCAPE_TIMEOUT_MS = 20;
  // Once a sequence is unmistakably under way (ESC [ or ESC ] and a
  // parameter, a device control string), the rest gets a second: a
  // terminal's answer split by a slow link or a retransmission comes
  // together, and one that never ends is dropped whole when it is up.
  static constexpr int SEQUENCE_TIMEOUT_MS = 1000;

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

  // The terminfo capabilities of the keys the decoder takes, in the order
  // in which they count: the editing and cursor keys, their shifted forms,
  // and kf1-kf24 (F1-F12 and the shifted ones).
  static const std::vector<std::string>& KeyCapabilities();

  // The key strings of the terminal's terminfo entry: they are decoded
  // before the built-in forms, which serve types this machine does not know
  // (and the names it does not list). Names the decoder does not take are
  // left out; of two names with the same bytes the first counts.
  void setKeyStrings(const std::vector<KeyString>& keys);

  // A key string of the terminfo entry and the key it stands for (the
  // decoder's own key id, function number and modifiers).
  struct KnownKey {
    std::string bytes;
    std::uint8_t id;
    int fn;
    unsigned mods;
  };

 private:
  void decode(bool final, std::vector<KeyEvent>& out);

  KeyDecoderOptions options_;
  std::function<HeldModifiers()> heldModifiers_;
  std::string held_;
  std::int64_t lastByteMs_ = 0;
  bool committed_ = false;
  bool afterCr_ = false;
  TerminalAnswers answers_;
  std::vector<KnownKey> keyStrings_;
};

}  // namespace rs
