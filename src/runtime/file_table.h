// The open files and the disk they are on, kept in the runtime. The file
// rules (runtime/files.cpp) are the only ones to work on the entries.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/disk.h"
#include "runtime/files.h"
#include "runtime/serial_port.h"

namespace rs {

class FileTable {
 public:
  // One open file.
  struct Entry {
    FileMode mode = FileMode::Input;
    std::unique_ptr<SerialPort> serial;  // set for COM1 and COM2, else a disk file
    DiskRoute route;                     // where a disk file's name led: two opens of one file meet there
    std::string shown;                   // that place, for the trace

    // Input: a window on the file, refilled as fields are read.
    std::unique_ptr<DiskReader> reader;
    std::array<char, FILE_BUFFER_SIZE> window{};
    std::size_t position = 0;
    std::size_t length = 0;
    bool atEnd = false;  // the physical end or a Ctrl-Z: from there on always the end

    // Output: the new contents, which take the old ones' place only when the
    // file is closed; the buffer goes to the disk in whole buffers.
    std::unique_ptr<DiskWriter> writer;
    std::string pending;
  };

  std::array<std::unique_ptr<Entry>, MAX_FILE_NUMBER + 1> entries;
  // Each name read in this run (by its name) and where it led then, which a
  // save of that name goes to: the disk refuses it where the name no longer
  // leads there (its MayWriteInsteadOf). Each holds the file read open until
  // a save of it takes it over.
  std::vector<DiskTarget> read;
  // Where disk files go (the runtime's real disk). Tests stand a disk with
  // faults in and keep it alive while files are open on it.
  Disk* disk = nullptr;
  // How COM1 and COM2 are reached (none: neither exists) and the clock the
  // ports' waits go by.
  const SerialSetup* serial = nullptr;
  Clock* clock = &SystemClock();

  // The termination step for every end of the program: closes every file,
  // releasing the serial port, but an output disk file still open is thrown
  // away, the old file left as it was, since the statement writing it was
  // abandoned. Never raises.
  void abandonAll();
};

}  // namespace rs
