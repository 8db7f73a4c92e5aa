// This machine's serial devices as the kernel shows them in sysfs and
// /dev/serial, found without opening any: an open raises DTR, which takes
// a modem off hook or resets a board.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rs {

// The roots of the trees looked at; the build's are /sys and /dev, and the
// tests' are made-up trees.
struct InventoryRoots {
  std::string sys;
  std::string dev;
};

struct SerialDeviceFacts {
  std::string name;                         // ttyUSB0
  std::string node;                         // <dev>/ttyUSB0
  std::vector<std::string> links;           // <dev>/serial/by-id/... and by-path/... that lead to it
  std::string driver;                       // the driver's name in sysfs, where it has one
  std::string uartType;                     // a serial core port's UART type ("4"); empty for others
  std::string usbMaker, usbProduct, usbId;  // of the USB device it belongs to ("0572:1329")
  bool nodeFound = false;                   // the node exists under <dev>
  bool mayOpen = false;                     // read and write allowed to this user (access(2), no open)
  std::string groupName;                    // the node's group, by name where it has one
  pid_t lockHolder = 0;                     // the pid of the lock file's process, 0 for none
  bool lockHolderRuns = false;
};

// The tty devices with hardware behind them (a device link in sysfs),
// leaving out serial core lines whose UART the kernel did not find (type
// 0), in the order of their names. Lock files are looked for in
// lockDirectory.
std::vector<SerialDeviceFacts> ListSerialDevices(const InventoryRoots& roots,
                                                 const std::string& lockDirectory);

// Where path leads, links followed; empty where it leads nowhere.
std::string ResolvedPath(const std::string& path);

// Whether this user may make a file in the folder: 0, or why not (an errno).
int FolderTakesFiles(const std::string& folder);

}  // namespace rs
