// The key strings of the terminal's terminfo entry, by capability name.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/key_event.h"
#include "terminal/key_tables.h"

namespace rs {
namespace {

using namespace key_decoding;

// The capabilities of the keys the decoder takes by name; kf1-kf24 follow.
struct NamedKey {
  std::string_view name;
  Id id;
  unsigned mods;
};
constexpr std::array<NamedKey, 21> NAMED_KEYS = {{
    {"kich1", Id::Ins, 0},     {"kdch1", Id::Del, 0},      {"khome", Id::Home, 0},
    {"kend", Id::End, 0},      {"kpp", Id::PgUp, 0},       {"knp", Id::PgDn, 0},
    {"kcuu1", Id::Up, 0},      {"kcud1", Id::Down, 0},     {"kcub1", Id::Left, 0},
    {"kcuf1", Id::Right, 0},   {"kIC", Id::Ins, SHIFT},    {"kDC", Id::Del, SHIFT},
    {"kHOM", Id::Home, SHIFT}, {"kEND", Id::End, SHIFT},   {"kPRV", Id::PgUp, SHIFT},
    {"kNXT", Id::PgDn, SHIFT}, {"kri", Id::Up, SHIFT},     {"kind", Id::Down, SHIFT},
    {"kLFT", Id::Left, SHIFT}, {"kRIT", Id::Right, SHIFT}, {"kcbt", Id::Tab, SHIFT},
}};
constexpr int FUNCTION_KEYS = 24;

// The key a terminfo capability names, if the decoder takes it. decLayout:
// kf13-kf20 are DEC's F13-F20, which the Linux console and rxvt send for
// Shift-F3 to Shift-F10 (Shift-F1 and F2 being F11 and F12); otherwise, as
// on xterm, kf13-kf24 are Shift-F1 to Shift-F12.
std::optional<Key> KeyOfCapability(std::string_view name, bool decLayout) {
  for (const NamedKey& n : NAMED_KEYS) {
    if (n.name == name) return Key{n.id, 0, 0, n.mods};
  }
  if (name.size() < 3 || name.substr(0, 2) != "kf") return std::nullopt;
  int n = 0;
  for (char c : name.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n >= 1 && n <= 12) return Key{Id::Function, 0, n, 0};
  if (decLayout) {
    if (n >= 13 && n <= 22) return Key{Id::Function, 0, n - 10, SHIFT};
    return std::nullopt;
  }
  if (n >= 13 && n <= FUNCTION_KEYS) return Key{Id::Function, 0, n - 12, SHIFT};
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& KeyDecoder::KeyCapabilities() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    all.reserve(NAMED_KEYS.size() + FUNCTION_KEYS);
    for (const NamedKey& n : NAMED_KEYS) all.emplace_back(n.name);
    for (int n = 1; n <= FUNCTION_KEYS; ++n) all.push_back("kf" + std::to_string(n));
    return all;
  }();
  return names;
}

void KeyDecoder::setKeyStrings(const std::vector<KeyString>& keys) {
  keyStrings_.clear();
  bool decLayout = false;
  for (const KeyString& k : keys) {
    if (k.name == "kf13") decLayout = k.bytes == "\x1b[25~";
  }
  for (const KeyString& k : keys) {
    // Single bytes (Backspace, Tab) are the built-in table's; only sequences here.
    if (k.bytes.size() < 2 || k.bytes[0] != '\x1b') continue;
    const auto key = KeyOfCapability(k.name, decLayout);
    if (!key) continue;
    const bool known = std::any_of(keyStrings_.begin(), keyStrings_.end(),
                                   [&](const KnownKey& e) { return e.bytes == k.bytes; });
    if (known) continue;
    std::vector<KeyEvent> events;
    Emit(*key, events);
    // The key itself is kept, so that held modifiers can still be added to it.
    if (events.size() == 1)
      keyStrings_.push_back(KnownKey{k.bytes, static_cast<std::uint8_t>(key->id), key->fn, key->mods});
  }
}

}  // namespace rs
