// Any bytes from the terminal, arriving in any chunks at any pace: every
// event the decoder gives is one the PC keyboard delivers, a held sequence
// is always decided by its deadline or at the end, and how the bytes were
// split up does not matter as long as no time passes between them.
//
// Input: an options byte, a byte placing the split of the second check, then
// records of a control byte and its chunk: the low four bits are the chunk's
// length, the high four pick the time that passes after it.
#include <array>
#include <clocale>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/locale_charset.h"
#include "terminal/key_decoder.h"
#include "terminal/key_event.h"
#include "terminal/pc_keys.h"

namespace rs::fuzz {
namespace {

// Around both time-outs, and far beyond them.
constexpr std::array<int, 16> STEPS = {0,  0,   0,   1,    5,    19,   20,   21,
                                       50, 250, 999, 1000, 1001, 2000, 5000, 100000};

bool IsLetterScan(int scan) {
  using namespace scan_code;
  return (scan >= ALT_Q && scan < ALT_Q + 10) || (scan >= ALT_A && scan < ALT_A + 9) ||
         (scan >= ALT_Z && scan <= ALT_M);
}

// The extended keys the PC keyboard delivers.
bool IsDeliveredScan(int scan) {
  using namespace scan_code;
  if (scan >= F1 && scan <= F10) return true;
  if (scan >= SHIFT_F1 && scan <= ALT_F10) return true;  // Shift, Ctrl, Alt with F1-F10
  if (scan >= F11 && scan <= ALT_F12) return true;       // F11, F12 and with Shift, Ctrl, Alt
  if (IsLetterScan(scan)) return true;                   // Alt with a letter
  if (scan >= ALT_1 && scan <= ALT_EQUALS) return true;  // Alt with a digit row key
  switch (scan) {
    case UP:
    case DOWN:
    case LEFT:
    case RIGHT:
    case HOME:
    case END:
    case PG_UP:
    case PG_DN:
    case INS:
    case DEL:
    case CTRL_LEFT:
    case CTRL_RIGHT:
    case CTRL_END:
    case CTRL_PG_DN:
    case CTRL_HOME:
    case CTRL_PG_UP:
    case SHIFT_TAB:
    case CTRL_2:
    case CTRL_PRT_SC: return true;
    default: return false;
  }
}

void CheckEvents(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEvent::Kind::Character:
        FUZZ_CHECK(e.code != 0 && e.code != key_char::NEVER_TYPED, "character %d delivered", e.code);
        break;
      case KeyEvent::Kind::Extended:
        FUZZ_CHECK(IsDeliveredScan(e.code), "extended key %d delivered", e.code);
        break;
      case KeyEvent::Kind::Break:
      case KeyEvent::Kind::KeyDown:
      case KeyEvent::Kind::Unmappable:
        FUZZ_CHECK(e.code == 0, "code %d with kind %d", e.code, int(e.kind));
        break;
      default: FUZZ_CHECK(false, "event of kind %d", int(e.kind));
    }
  }
}

void CheckDeadline(const KeyDecoder& decoder, std::int64_t lastFeed) {
  const auto deadline = decoder.deadline();
  FUZZ_CHECK(deadline.has_value() == decoder.holding(), "deadline without a held sequence, or none with one");
  if (deadline) {
    FUZZ_CHECK(*deadline > lastFeed && *deadline <= lastFeed + KeyDecoder::SEQUENCE_TIMEOUT_MS,
               "deadline %lld after bytes at %lld", static_cast<long long>(*deadline),
               static_cast<long long>(lastFeed));
  }
}

std::string Describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) s += std::to_string(int(e.kind)) + ":" + std::to_string(e.code) + " ";
  return s;
}

bool SameAnswers(const TerminalAnswers& a, const TerminalAnswers& b) {
  return a.deviceAttributes == b.deviceAttributes && a.keyboardFlags == b.keyboardFlags &&
         a.cursorStyleAnswered == b.cursorStyleAnswered && a.cursorStyle == b.cursorStyle;
}

}  // namespace
}  // namespace rs::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The locale encoding is then a multibyte one, as on most systems.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rs;
  using namespace rs::fuzz;
  ByteReader in(data, size);
  const std::uint8_t flags = in.byte();
  KeyDecoderOptions options;
  options.decodeText = (flags & 1) ? DecodeLocaleText : DecodeUtf8;
  options.lineFeedIsEnter = (flags & 2) != 0;
  options.eightBitMeta = (flags & 4) == 0;
  const std::uint8_t splitAt = in.byte();

  // Chunks with time passing between them, as a terminal's bytes arrive.
  KeyDecoder paced(options);
  std::vector<KeyEvent> events;
  std::string all;
  std::int64_t now = 1000;
  std::int64_t lastFeed = now;
  while (!in.empty()) {
    const std::uint8_t control = in.byte();
    const std::string_view chunk = in.bytes(control & 15);
    all += chunk;
    if (!chunk.empty()) {
      paced.feed(chunk, now, events);
      lastFeed = now;
    }
    CheckDeadline(paced, lastFeed);
    now += STEPS[control >> 4];
    const auto deadline = paced.deadline();
    paced.timeout(now, events);
    // Once its deadline has passed, nothing is held any longer.
    FUZZ_CHECK(!deadline || now < *deadline || !paced.holding(), "still held after the deadline");
    CheckDeadline(paced, lastFeed);
  }
  paced.finish(events);
  FUZZ_CHECK(!paced.holding(), "still held after finish()");
  CheckEvents(events);

  // The same bytes at one moment: in one chunk, or in two.
  KeyDecoder whole(options);
  std::vector<KeyEvent> wholeEvents;
  whole.feed(all, now, wholeEvents);
  whole.finish(wholeEvents);
  CheckEvents(wholeEvents);

  const std::size_t cut = all.size() * splitAt / 256;
  KeyDecoder split(options);
  std::vector<KeyEvent> splitEvents;
  split.feed(std::string_view(all).substr(0, cut), now, splitEvents);
  split.feed(std::string_view(all).substr(cut), now, splitEvents);
  split.finish(splitEvents);
  FUZZ_CHECK(splitEvents == wholeEvents, "split at %zu of %zu:\n whole %s\n split %s", cut, all.size(),
             Describe(wholeEvents).c_str(), Describe(splitEvents).c_str());
  FUZZ_CHECK(SameAnswers(split.answers(), whole.answers()), "answers differ when split at %zu", cut);
  return 0;
}
