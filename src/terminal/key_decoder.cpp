/*
 * Buffers incoming bytes and cuts them into steps with ParseStep, which is handed the event list.
 * feed() leaves an unfinished tail in held_, and deadline() says when it falls due. timeout() or
 * finish() then decodes it with final set.
 */
#include "terminal/key_decoder.h"

#include "terminal/key_parser.h"

namespace rs {

void KeyDecoder::decode(bool final, std::vector<KeyEvent>& out) {
  std::size_t pos = 0;
  committed_ = false;
  while (pos < held_.size()) {
    const key_decoding::Step step =
        key_decoding::ParseStep(std::string_view(held_).substr(pos), final,
                                {options_, heldModifiers_, answers_, afterCr_, out, keyStrings_});
    // With a limit of 256 and 300 bytes left, 43 are erased and 257 stay.
    if (!step.complete) {
      committed_ = step.committed;
      // Of an over-long sequence the middle goes: the length past the limit
      // and the last byte are all that decide it.
      if (step.limit > 0 && held_.size() - pos > step.limit + 1)
        held_.erase(pos + step.limit, held_.size() - pos - step.limit - 1);
      break;
    }
    pos += step.used;
  }
  held_.erase(0, pos);
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs, std::vector<KeyEvent>& out) {
  if (bytes.empty()) return;
  held_.append(bytes);
  lastByteMs_ = nowMs;
  decode(false, out);
}

std::optional<std::int64_t> KeyDecoder::deadline() const {
  if (held_.empty()) return std::nullopt;
  // Counted from the last byte, so each arrival restarts the wait: a byte at 1000 gives 1020, or
  // 2000 once committed.
  return lastByteMs_ + (committed_ ? SEQUENCE_TIMEOUT_MS : ESCAPE_TIMEOUT_MS);
}

void KeyDecoder::timeout(std::int64_t nowMs, std::vector<KeyEvent>& out) {
  const auto due = deadline();
  if (due && nowMs >= *due) decode(true, out);
}

void KeyDecoder::finish(std::vector<KeyEvent>& out) {
  if (!held_.empty()) decode(true, out);
}

}  // namespace rs
