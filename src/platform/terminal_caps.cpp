#include "platform/terminal_caps.h"

#include <term.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"

// term.h defines its capabilities as macros of these names.
#undef bell
#undef lines
#undef columns

namespace rs {
namespace {

// A terminfo string, or "" for one that is absent or cancelled.
std::string StringCap(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  // terminfo marks a cancelled capability with the address -1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
  return value;
}

bool FlagCap(const char* name) { return ::tigetflag(const_cast<char*>(name)) > 0; }

// An extension some entries give as a flag and others as a string or a
// number (RGB is any of the three).
bool AnyCap(const char* name) {
  if (FlagCap(name)) return true;
  if (!StringCap(name).empty()) return true;
  return ::tigetnum(const_cast<char*>(name)) > 0;
}

// A terminfo string without its padding ($<5>, $<2/>): the program writes
// to terminals that need none.
std::string WithoutPadding(std::string value) {
  for (std::size_t at = value.find("$<"); at != std::string::npos; at = value.find("$<", at)) {
    const std::size_t end = value.find('>', at);
    if (end == std::string::npos) break;
    value.erase(at, end - at + 1);
  }
  return value;
}

std::vector<KeyString> KeyStrings() {
  std::vector<KeyString> keys;
  for (const std::string& name : KeyDecoder::KeyCapabilities()) {
    std::string bytes = StringCap(name.c_str());
    if (!bytes.empty()) keys.push_back(KeyString{name, std::move(bytes)});
  }
  return keys;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

TerminalFacts ReadTerminalFacts(int fd) {
  TerminalFacts facts;
  if (const char* term = std::getenv("TERM"); term != nullptr) facts.term = term;
  if (const char* colorterm = std::getenv("COLORTERM"); colorterm != nullptr) facts.colorterm = colorterm;
  facts.tmuxSet = EnvSet("TMUX");
  facts.stySet = EnvSet("STY");
  if (!facts.term || facts.term->empty()) return facts;

  // With an error pointer setupterm neither prints nor exits; it writes
  // nothing to the terminal.
  int error = 0;
  if (::setupterm(facts.term->c_str(), fd, &error) != 0 || error != 1) return facts;
  facts.entryFound = true;
  facts.cup = StringCap("cup");
  facts.bce = FlagCap("bce");
  facts.ech = !StringCap("ech").empty();
  facts.rep = !StringCap("rep").empty();
  facts.rgb = AnyCap("RGB") || AnyCap("Tc");
  facts.xt = FlagCap("XT");
  facts.colors = ::tigetnum(const_cast<char*>("colors"));
  facts.smkx = WithoutPadding(StringCap("smkx"));
  facts.rmkx = WithoutPadding(StringCap("rmkx"));
  facts.keys = KeyStrings();
  facts.acsc = StringCap("acsc");
  facts.smacs = WithoutPadding(StringCap("smacs"));
  facts.rmacs = WithoutPadding(StringCap("rmacs"));
  facts.enacs = WithoutPadding(StringCap("enacs"));
  TERMINAL* loaded = ::set_curterm(nullptr);
  if (loaded != nullptr) ::del_curterm(loaded);
  return facts;
}

}  // namespace rs
