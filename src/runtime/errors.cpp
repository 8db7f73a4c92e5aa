#include "runtime/errors.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace rs {
namespace {

constexpr bool InOrderOfNumbers() {
  for (std::size_t i = 1; i < std::size(ERROR_TABLE); ++i) {
    if (ErrorNumber(ERROR_TABLE[i - 1].error) >= ErrorNumber(ERROR_TABLE[i].error)) return false;
  }
  return true;
}
static_assert(InOrderOfNumbers(), "each error once, in the order of its number");

// CRC-16/CCITT, one byte more.
std::uint16_t AddToHash(std::uint16_t hash, unsigned char byte) {
  hash ^= static_cast<std::uint16_t>(byte << 8);
  for (int bit = 0; bit < 8; ++bit) {
    hash = static_cast<std::uint16_t>((hash & 0x8000) ? (hash << 1) ^ 0x1021 : hash << 1);
  }
  return hash;
}

}  // namespace

const char* ErrorText(int number) {
  for (const ErrorEntry& entry : ERROR_TABLE) {
    if (ErrorNumber(entry.error) == number) return entry.text;
  }
  return "Unprintable error";
}

ErrorAddress AddressOf(const Statement& statement) {
  // The offset is the statement's line; the segment a hash of its file's
  // base name (the same whatever directory the program was built in) and
  // its column, which tells apart two statements on one line.
  std::string_view file = statement.file;
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint16_t hash = 0xFFFF;
  for (unsigned char c : file) hash = AddToHash(hash, c);
  hash = AddToHash(hash, static_cast<unsigned char>(statement.column >> 8));
  hash = AddToHash(hash, static_cast<unsigned char>(statement.column));
  return {hash, static_cast<std::uint16_t>(statement.line)};
}

std::string FormatAddress(ErrorAddress address) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
  return text;
}

void RaiseError(Error error) { throw RuntimeError(error); }

void RaiseErrorWithNote(Error error, std::string note) { throw RuntimeError(error, std::move(note)); }

void EndProgram() { throw NormalEnd{}; }

void BreakProgram() { throw BreakEnd{}; }

}  // namespace rs
