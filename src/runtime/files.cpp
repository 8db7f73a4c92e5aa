#include "runtime/files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/disk.h"
#include "platform/stdio.h"
#include "platform/trace.h"
#include "runtime/errors.h"
#include "runtime/file_table.h"
#include "runtime/numbers.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

// How the disk's conditions become errors:
//
//   condition                     error
//   NotFound (reading)            FileNotFound
//   NotFound (writing),
//   PathNotFound                  PathNotFound
//   AccessDenied, NotThatKind     PathFileAccessError
//   ReadOnly, InUse               PermissionDenied (write-protected, or the sharing refusal)
//   TooManyFiles                  TooManyFiles
//   DiskFull                      DiskFull
//   NameTooLong                   BadFileName
//   DeviceUnavailable             DeviceUnavailable
//   OutOfMemory                   OutOfMemory
//   IoError                       DeviceIoError (FileNotFound when opening for reading)
enum class Stage { OpenInput, OpenOutput, Transfer };

// Never asked for Ok: a condition that is not one is no error.
Error DiskError(DiskCondition condition, Stage stage) {
  switch (condition) {
    case DiskCondition::NotFound:
      return stage == Stage::OpenInput ? Error::FileNotFound : Error::PathNotFound;
    case DiskCondition::PathNotFound: return Error::PathNotFound;
    case DiskCondition::AccessDenied:
    case DiskCondition::NotThatKind: return Error::PathFileAccessError;
    case DiskCondition::ReadOnly:
    case DiskCondition::InUse: return Error::PermissionDenied;
    case DiskCondition::TooManyFiles: return Error::TooManyFiles;
    case DiskCondition::DiskFull: return Error::DiskFull;
    case DiskCondition::NameTooLong: return Error::BadFileName;
    case DiskCondition::DeviceUnavailable: return Error::DeviceUnavailable;
    case DiskCondition::OutOfMemory: return Error::OutOfMemory;
    case DiskCondition::Ok:
    case DiskCondition::IoError: break;
  }
  return stage == Stage::OpenInput ? Error::FileNotFound : Error::DeviceIoError;
}

void RaiseOnFailure(DiskCondition condition, Stage stage) {
  if (condition != DiskCondition::Ok) RaiseError(DiskError(condition, stage));
}

constexpr int CTRL_Z = 26;
constexpr std::size_t MAX_NAME_LENGTH = 129;

using Entry = FileTable::Entry;

}  // namespace

void FileTable::abandonAll() {
  for (auto& slot : entries) {
    if (!slot) continue;
    std::unique_ptr<Entry> entry = std::move(slot);
    try {
      if (entry->serial) {
        entry->serial->close();
      } else if (entry->writer) {
        entry->writer->discard();
      }
    } catch (...) {
      // The program is ending; the port has been released all the same.
    }
  }
}

namespace {

std::unique_ptr<Entry>& Slot(FileTable& files, int number) {
  return files.entries[static_cast<std::size_t>(number)];
}

Disk& TheDisk(FileTable& files) { return *files.disk; }

int DirectoryDepth(const std::string& directory) {
  int depth = 0;
  for (const char* p = directory.c_str(); *p != '\0'; ++p) {
    if (*p == '/' && p[1] != '\0' && p[1] != '/') ++depth;
  }
  return depth;
}

// Checks a disk file name and makes it a POSIX path. A drive letter names
// the one tree there is; "\" separates like "/". The name is not upper-cased
// or cut to eight and three characters: names keep their case on disk, and
// the disk finds a file that an older copy stored in upper case.
// The length limit counts the name as given, not the working directory,
// which on POSIX systems is often longer than 129 characters by itself.
std::optional<Error> MakeDiskPath(FileTable& files, std::string_view name, std::string& path) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }
  if (rest.empty() || rest.size() + 3 > MAX_NAME_LENGTH) return Error::BadFileName;
  for (unsigned char c : rest) {
    if (c < 32) return Error::BadFileName;
    switch (c) {
      case '"':
      case '+':
      case ',':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '[':
      case ']':
      case '|':
      case '*':
      case '?': return Error::BadFileName;
      default: break;
    }
  }
  path.assign(rest);
  std::replace(path.begin(), path.end(), '\\', '/');
  const bool absolute = path.front() == '/';
  // The working directory counts only for a ".." that may climb out of it.
  const bool climbs = path.find("..") != std::string::npos;
  int depth = absolute || !climbs ? 0 : DirectoryDepth(TheDisk(files).currentDirectory());
  std::string component;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") {
      if (--depth < 0) return Error::BadFileName;  // above the root
    } else if (!component.empty() && component != ".") {
      if (std::count(component.begin(), component.end(), '.') > 1) return Error::BadFileName;
      ++depth;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The name must end in a file name, not a directory.
  if (component.empty() || component == "." || component == "..") return Error::BadFileName;
  return std::nullopt;
}

// Whether a disk file open under another number is at the place route led to.
bool PlaceIsOpen(FileTable& files, const DiskRoute& route, int except) {
  for (int n = 1; n <= MAX_FILE_NUMBER; ++n) {
    const auto& entry = Slot(files, n);
    if (n != except && entry && !entry->serial && SamePlace(entry->route, route)) return true;
  }
  return false;
}

// Where a name read led, found by the name the disk read it under, compared
// as the PC compares names, so that it is found whatever case it took.
const DiskTarget* PlaceWhenRead(FileTable& files, const std::string& name) {
  for (const DiskTarget& read : files.read) {
    if (SameIgnoringCase(read.name, name)) return &read;
  }
  return nullptr;
}

// Where the name led is kept for the save.
void OpenInput(FileTable& files, Entry& entry, const std::string& name) {
  DiskTarget target;
  RaiseOnFailure(TheDisk(files).openForReading(name, entry.reader, target), Stage::OpenInput);
  entry.route = target.route;
  entry.shown = target.shown;
  auto& read = files.read;
  read.erase(std::remove_if(read.begin(), read.end(),
                            [&](const DiskTarget& r) { return SameIgnoringCase(r.name, name); }),
             read.end());
  read.push_back(std::move(target));
}

// The file is not touched until it is closed: the disk puts the new
// contents in the old ones' place only at the commit, so a failure or a
// crash leaves the old settings whole. A name read before is saved where it
// led when it was read, and the disk refuses it where it leads elsewhere
// now; a name never read is found now.
void OpenOutput(FileTable& files, Entry& entry, const std::string& name, int number) {
  DiskTarget target;
  if (const DiskTarget* read = PlaceWhenRead(files, name)) {
    target = *read;
  } else {
    RaiseOnFailure(TheDisk(files).locateForWriting(name, target), Stage::OpenOutput);
  }
  entry.route = target.route;
  entry.shown = target.shown;
  if (PlaceIsOpen(files, entry.route, number)) RaiseError(Error::FileAlreadyOpen);
  RaiseOnFailure(TheDisk(files).openForWriting(target, entry.writer), Stage::OpenOutput);
  // The writer holds the file read open now, until its commit, and no longer.
  for (DiskTarget& read : files.read) {
    if (SameIgnoringCase(read.name, name)) read.held.reset();
  }
}

// Any failure while writing closes the file: it is discarded, and the error
// is raised with the number freed.
[[noreturn]] void FailOutput(FileTable& files, int number, DiskCondition condition) {
  std::unique_ptr<Entry> gone = std::move(Slot(files, number));
  gone->writer->discard();
  RaiseError(DiskError(condition, Stage::Transfer));
}

void FlushFullBuffers(FileTable& files, int number) {
  Entry& entry = *Slot(files, number);
  if (entry.pending.size() < FILE_BUFFER_SIZE) return;
  std::size_t whole = entry.pending.size() / FILE_BUFFER_SIZE * FILE_BUFFER_SIZE;
  const DiskCondition condition = entry.writer->write(std::string_view(entry.pending).substr(0, whole));
  if (condition != DiskCondition::Ok) FailOutput(files, number, condition);
  entry.pending.erase(0, whole);
}

void CommitOutput(FileTable& files, int number) {
  Entry& entry = *Slot(files, number);
  if (!entry.pending.empty()) {
    const DiskCondition condition = entry.writer->write(entry.pending);
    if (condition != DiskCondition::Ok) FailOutput(files, number, condition);
    entry.pending.clear();
  }
  const DiskCondition condition = entry.writer->commit();
  if (condition != DiskCondition::Ok) FailOutput(files, number, condition);
}

Entry& OpenEntry(FileTable& files, int number) {
  if (number < 1 || number > MAX_FILE_NUMBER || !Slot(files, number)) RaiseError(Error::BadFileNameOrNumber);
  return *Slot(files, number);
}

Entry& OutputEntry(FileTable& files, int number) {
  Entry& entry = OpenEntry(files, number);
  if (entry.mode != FileMode::Output) RaiseError(Error::BadFileMode);
  return entry;
}

void Write(FileTable& files, int number, std::string_view bytes) {
  Entry& entry = OutputEntry(files, number);
  if (entry.serial) {
    entry.serial->write(bytes);
    return;
  }
  entry.pending.append(bytes);
  FlushFullBuffers(files, number);
}

// The next byte of an input file, or -1 at its end. Inside a quoted text a
// Ctrl-Z is a character: a text holding one is written in quotes, so that
// the program reads back what it wrote.
int Peek(Entry& entry, bool inQuotes = false) {
  if (entry.atEnd) return -1;
  if (entry.position == entry.length) {
    std::size_t got = 0;
    RaiseOnFailure(entry.reader->read(entry.window.data(), entry.window.size(), got), Stage::Transfer);
    entry.position = 0;
    entry.length = got;
    if (got == 0) {
      entry.atEnd = true;
      return -1;
    }
  }
  auto byte = static_cast<unsigned char>(entry.window[entry.position]);
  if (byte == CTRL_Z && !inQuotes) {
    entry.atEnd = true;
    return -1;
  }
  return byte;
}

void Take(Entry& entry) { ++entry.position; }

// After a CR that ended a field a line feed belongs to it too.
void TakeLineEnd(Entry& entry) {
  Take(entry);
  if (Peek(entry) == '\n') Take(entry);
}

// After a closing quote or a blank that ended a number: blanks, then a
// comma or a line end is taken; anything else starts the next field.
void FinishField(Entry& entry) {
  while (Peek(entry) == ' ') Take(entry);
  int c = Peek(entry);
  if (c == ',') {
    Take(entry);
  } else if (c == '\r') {
    TakeLineEnd(entry);
  }
}

// The characters of one field; quoted is set for a text field in quotes.
std::string ReadField(FileTable& files, int number, bool numberField, bool& quoted) {
  Entry& entry = OpenEntry(files, number);
  if (entry.mode != FileMode::Input || entry.serial) RaiseError(Error::BadFileMode);
  quoted = false;
  while (Peek(entry) == ' ') Take(entry);
  if (Peek(entry) < 0) RaiseError(Error::InputPastEndOfFile);
  std::string chars;
  if (!numberField && Peek(entry) == '"') {
    quoted = true;
    Take(entry);
    for (;;) {
      int c = Peek(entry, true);
      if (c < 0) return chars;
      Take(entry);
      if (c != '"') {
        chars.push_back(static_cast<char>(c));
        continue;
      }
      // A doubled quote inside the quotes stands for one quote; any other
      // quote closes them. (A Ctrl-Z after it ends the file, as after any
      // closing quote.)
      if (Peek(entry) != '"') break;
      Take(entry);
      chars.push_back('"');
    }
    FinishField(entry);
    return chars;
  }
  for (;;) {
    int c = Peek(entry);
    if (c < 0) return chars;
    if (c == ',') {
      Take(entry);
      return chars;
    }
    if (c == '\r') {
      TakeLineEnd(entry);
      return chars;
    }
    if (c == ' ' && numberField) {
      FinishField(entry);
      return chars;
    }
    Take(entry);
    // A zero byte is dropped; a line feed ends nothing, and a text drops it.
    if (c == 0 || (c == '\n' && !numberField)) continue;
    chars.push_back(static_cast<char>(c));
  }
}

// How the trace tells the way a save put its file in place.
const char* SaveWayText(DiskSaveWay way) {
  switch (way) {
    case DiskSaveWay::Exchanged: return "exchanged with the file read in one step";
    case DiskSaveWay::RenamedAfterLook:
      return "renamed over the file read after a last look (this file system cannot exchange)";
    case DiskSaveWay::Created: return "made as a new file";
    case DiskSaveWay::RewrittenInPlace: return "rewritten in place";
    case DiskSaveWay::NotSaved: break;
  }
  return "in a way not told";
}

void CloseEntry(FileTable& files, int number) {
  Entry& entry = *Slot(files, number);
  if (entry.serial) {
    std::unique_ptr<Entry> gone = std::move(Slot(files, number));
    gone->serial->close();
  } else if (entry.mode == FileMode::Output) {
    if (Tracing()) Trace("file " + std::to_string(number) + ": saving " + TraceBytes(entry.shown));
    try {
      CommitOutput(files, number);
    } catch (const RuntimeError& error) {
      if (Tracing()) Trace("file " + std::to_string(number) + ": not saved: " + error.what());
      throw;
    }
    if (Tracing()) Trace("file " + std::to_string(number) + ": saved, " + SaveWayText(entry.writer->way()));
    Slot(files, number).reset();
  } else {
    Slot(files, number).reset();  // the reader's close gives up its lock
  }
}

}  // namespace

bool IsDeviceName(std::string_view name) {
  static constexpr std::string_view DEVICES[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') return false;
  for (std::string_view device : DEVICES) {
    if (SameIgnoringCase(name.substr(0, 4), device)) return true;
  }
  return false;
}

void OpenFile(FileTable& files, std::string_view name, FileMode mode, int number, Statement statement) try {
  if (number < 1 || number > MAX_FILE_NUMBER) RaiseError(Error::BadFileNameOrNumber);
  if (Slot(files, number)) RaiseError(Error::FileAlreadyOpen);
  if (name.empty()) RaiseError(Error::BadFileNameOrNumber);

  auto entry = std::make_unique<Entry>();
  entry->mode = mode;
  if (IsDeviceName(name)) {
    // Of the device names only the two serial ports are there to be opened;
    // the console, printer and pipe names give "Device unavailable".
    if (!SameIgnoringCase(name.substr(0, 3), "COM")) RaiseError(Error::DeviceUnavailable);
    const int port = name[3] - '0';
    for (const auto& open : files.entries) {
      if (open && open->serial && open->serial->port() == port) RaiseError(Error::FileAlreadyOpen);
    }
    // Text after the colon would be port options; the defaults always apply.
    if (files.serial == nullptr) RaiseError(Error::DeviceUnavailable);
    entry->serial = SerialPort::Open(*files.serial, port, *files.clock);
    Slot(files, number) = std::move(entry);
    return;
  }

  std::string path;
  if (auto error = MakeDiskPath(files, name, path)) RaiseError(*error);
  if (mode == FileMode::Input) {
    OpenInput(files, *entry, path);
  } else {
    OpenOutput(files, *entry, path, number);
  }
  if (Tracing()) {
    Trace("file " + std::to_string(number) + ": " + TraceBytes(name) + " opened for " +
          (mode == FileMode::Input ? "input" : "output") + "; the name leads to " + TraceBytes(entry->shown));
  }
  Slot(files, number) = std::move(entry);
} catch (RuntimeError& error) {
  if (Tracing())
    Trace("file " + std::to_string(number) + ": " + TraceBytes(name) + " not opened: " + error.what());
  error.placeAt(statement);
  throw;
}

void WriteText(FileTable& files, int number, std::string_view text, Statement statement) try {
  Write(files, number, text);
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

void WriteNumber(FileTable& files, int number, float value, Statement statement) try {
  OutputEntry(files, number);  // the number and mode are checked before the value is formatted
  Write(files, number, FormatNumber(value) + " ");
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

void EndLine(FileTable& files, int number, Statement statement) try {
  Entry& entry = OutputEntry(files, number);
  Write(files, number, entry.serial ? "\r" : "\r\n");
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

float ReadNumberField(FileTable& files, int number, Statement statement) try {
  bool quoted = false;
  std::string chars = ReadField(files, number, true, quoted);
  // Too big for single precision is an overflow too: an infinity would be
  // written back as "INF", which reads as 0.
  const float value = static_cast<float>(ParseNumber(chars));
  if (std::isinf(value)) RaiseError(Error::Overflow);
  return value;
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

std::string ReadTextField(FileTable& files, int number, Statement statement) try {
  bool quoted = false;
  std::string chars = ReadField(files, number, false, quoted);
  if (quoted) return chars;  // the text between the quotes, as it stands
  return ParseTextItem(chars).value;
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

std::string StoredText(std::string_view text) {
  if (text.empty()) return {};
  const char first = text.front();
  const bool needsQuotes = first == ' ' || first == '\t' || first == '\n' || first == '"' ||
                           text.back() == ' ' ||
                           // Unquoted, a Ctrl-Z would end the file when read.
                           text.find_first_of(std::string_view(",\r\n\0\x1a", 5)) != std::string_view::npos;
  if (!needsQuotes) return std::string(text);
  // Inside the quotes each quote of the text is doubled, so that it does not
  // end them.
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

void CloseFile(FileTable& files, int number, Statement statement) try {
  if (number < 1 || number > MAX_FILE_NUMBER || !Slot(files, number)) return;
  CloseEntry(files, number);
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

void CloseAllFiles(FileTable& files, Statement statement) try {
  // Every file is closed even when one fails; the first failure is raised.
  std::exception_ptr first;
  for (int number = 1; number <= MAX_FILE_NUMBER; ++number) {
    if (!Slot(files, number)) continue;
    try {
      CloseEntry(files, number);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

bool IsFileOpen(FileTable& files, int number) {
  return number >= 1 && number <= MAX_FILE_NUMBER && Slot(files, number) != nullptr;
}

void CheckFreeDescriptors(Statement statement) try {
  if (FreeDescriptors(RUN_DESCRIPTORS) < RUN_DESCRIPTORS) RaiseError(Error::TooManyFiles);
} catch (RuntimeError& error) {
  error.placeAt(statement);
  throw;
}

}  // namespace rs
