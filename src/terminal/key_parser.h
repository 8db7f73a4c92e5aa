// The decoder's byte parser: reads one key, one answer or one sequence to
// drop from the front of the bytes held, or says that more must come.
// Not for use outside the key decoder.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

namespace rs {
struct KeyEvent;
}  // namespace rs

namespace rs::key_decoding {

struct Step {
  bool complete = true;
  std::size_t used = 0;
  bool committed = false;
  std::size_t limit = 0;  // incomplete: hold at most this much and the last byte (0: all)
};

// What the parser reads besides the bytes, and where it writes.
struct ParseState {
  const KeyDecoderOptions& options;
  const std::function<HeldModifiers()>& heldModifiers;
  TerminalAnswers& answers;
  bool& afterCr;
  std::vector<KeyEvent>& out;
  const std::vector<KeyDecoder::KnownKey>& keyStrings;
};

// One step at the front of `bytes`; `final`: no more bytes will come for it.
Step ParseStep(std::string_view bytes, bool final, const ParseState& state);

}  // namespace rs::key_decoding
