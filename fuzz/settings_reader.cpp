// transfer.set holding any bytes at all: LoadSettings either reads four
// values or raises one of the errors a damaged file gives, and whatever it
// read, SaveSettings writes so that it reads back the same.
//
// The same holds for four values made up from the input, as the settings
// entry could give them, except for what cannot read back by design:
// - An infinity or NaN, stored as "INF" or "NAN"; reading a file never gives
//   one.
// - A number beyond seven significant digits: the number item has seven, so
//   the value read back is the nearest seven-digit one. It must be that one
//   exactly, and the same again after any further save.
// Every text reads back, double quotes and all.
//
// The file is on the tests' disk in memory: the file rules are what is
// fuzzed, and a real disk would sync a file for every input. Every file is
// closed again after each input.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "runtime/errors.h"
#include "runtime/fake_disk.h"
#include "runtime/files.h"
#include "runtime/numbers.h"
#include "settings/settings.h"
#include "state/run_state.h"
#include "state/statements.h"

namespace rs::fuzz {
namespace {

rs::testing::FakeDisk gDisk;

void CheckAllClosed() {
  FUZZ_CHECK(gDisk.openReaders == 0 && gDisk.openWriters == 0, "%d readers and %d writers left open",
             gDisk.openReaders, gDisk.openWriters);
  gDisk.writes.clear();  // what the rules wrote is not looked at; it would only grow
}

// Errors that a file with the wrong content gives: too few fields, a number
// too big for a double, a type mark the number does not fit.
bool IsContentError(Error error) {
  return error == Error::InputPastEndOfFile || error == Error::Overflow || error == Error::TypeMismatch;
}

bool CanStore(const Settings& s) { return std::isfinite(s.baudRate) && std::isfinite(s.comPort); }

// The value the number item of x stands for, rounded to single precision as
// a number field is.
float ItemValue(float x) { return static_cast<float>(ParseNumber(FormatNumber(x))); }

void CheckNumber(const char* field, float before, float after) {
  FUZZ_CHECK(after == ItemValue(before), "%s %.9g read back as %.9g", field, double(before), double(after));
  // Seven significant digits: half a unit of the seventh, and the single rounding.
  FUZZ_CHECK(std::fabs(double(after) - double(before)) <= 6e-7 * std::fabs(double(before)) + FLT_TRUE_MIN,
             "%s %.9g read back as %.9g", field, double(before), double(after));
}

void CheckText(const char* field, const std::string& before, const std::string& after) {
  FUZZ_CHECK(after == before, "%s of %zu bytes read back as %zu bytes (stored as %zu)", field, before.size(),
             after.size(), StoredText(before).size());
}

// Saves the values and reads them back.
void CheckRoundTrip(const Settings& values) {
  CurrentRunState().settings = values;
  try {
    stmt::SaveSettings();
    CurrentRunState().settings = Settings{};
    stmt::LoadSettings();
  } catch (const RuntimeError& e) {
    FUZZ_CHECK(false, "saving and reading back raised error %d", e.number());
  }
  const Settings& again = CurrentRunState().settings;
  CheckNumber("baudRate", values.baudRate, again.baudRate);
  CheckText("phoneNumber", values.phoneNumber, again.phoneNumber);
  CheckText("userName", values.userName, again.userName);
  CheckNumber("comPort", values.comPort, again.comPort);
}

// The input as four values: two numbers from its first bytes, then the two
// texts, split where its first byte says.
Settings MadeUp(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  Settings s;
  const std::uint8_t split = in.byte();
  const std::string_view baud = in.bytes(sizeof(float));
  const std::string_view port = in.bytes(sizeof(float));
  std::memcpy(&s.baudRate, baud.data(), baud.size());
  std::memcpy(&s.comPort, port.data(), port.size());
  const std::string_view texts = in.rest();
  const std::size_t cut = texts.size() * split / 256;
  s.phoneNumber = texts.substr(0, cut);
  s.userName = texts.substr(cut);
  return s;
}

}  // namespace
}  // namespace rs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rs;
  using namespace rs::fuzz;
  RunState runtime;
  runtime.files.disk = &gDisk;
  const CurrentRunStateScope current(runtime);
  const Settings madeUp = MadeUp(data, size);
  if (CanStore(madeUp)) CheckRoundTrip(madeUp);

  gDisk.put(SETTINGS_FILE, std::string(reinterpret_cast<const char*>(data), size));
  CurrentRunState().settings = Settings{};
  try {
    stmt::LoadSettings();
  } catch (const RuntimeError& e) {
    FUZZ_CHECK(IsContentError(e.error()), "LoadSettings raised error %d", e.number());
    // A failed load leaves file 1 open; the end of the program closes it.
    stmt::AbandonAllFiles();
    CheckAllClosed();
    return 0;
  }
  FUZZ_CHECK(!stmt::IsFileOpen(1), "LoadSettings left file 1 open");
  const Settings loaded = CurrentRunState().settings;
  FUZZ_CHECK(CanStore(loaded), "a file gave values that cannot be stored");
  CheckRoundTrip(loaded);
  CheckAllClosed();
  return 0;
}
