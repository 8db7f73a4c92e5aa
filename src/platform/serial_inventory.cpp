/*
 * Gathers what sysfs, the device folder, the lock directory and the group file say about this
 * machine's hardware serial ports, without opening a port. ListSerialDevices walks class/tty,
 * drops the entries with no hardware behind them, and has the helpers fill one SerialDeviceFacts
 * for each that remains. A second pass over the serial link folders then attaches links by tty
 * name, so it needs the finished list. A fact that cannot be read stays at its empty or false
 * default, so a device that vanishes midway does not stop the listing.
 */
#include "platform/serial_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/serial_device.h"

namespace rs {
namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no order. This one compares bytes, so ttyS10 comes before ttyS2.
  std::sort(names.begin(), names.end());
  return names;
}

// A small sysfs attribute (or lock file), without its line end; empty when
// it cannot be read. Opened without following a last link and without
// waiting, so that nothing but a plain file is ever read.
std::string SmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st = {};
  std::string text;
  // The check is made on the open descriptor, so the thing checked is the thing read even if the
  // path changes meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[256];
    ssize_t got;
    do {
      // One read is all there is: content past 256 bytes is cut off.
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string LastPart(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Gives the link's text as stored, often relative, such as "../../ttyUSB0"; callers keep only its
// last part. readlink adds no terminating zero, hence the explicit length.
std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

// lstat does not follow a last link, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The USB device a tty belongs to: the nearest folder above its device
// that holds idVendor, no higher than the sysfs root.
void FindUsbDevice(const std::string& sysRoot, const std::string& device, SerialDeviceFacts& facts) {
  // Entries under class/tty are reached through links, so both paths are resolved before one can
  // be tested as a prefix of the other. An unresolved path is empty and ends the loop at once.
  const std::string root = ResolvedPath(sysRoot);
  std::string folder = ResolvedPath(device);
  for (int depth = 0; depth < 16 && !root.empty() && folder.size() > root.size() &&
                      folder.compare(0, root.size(), root) == 0;
       ++depth) {
    // For a device at .../1-2/1-2:1.0/ttyUSB0, two steps up reach 1-2, the USB device's folder,
    // which holds idVendor.
    if (Exists(folder + "/idVendor")) {
      facts.usbMaker = SmallFile(folder + "/manufacturer");
      facts.usbProduct = SmallFile(folder + "/product");
      facts.usbId = SmallFile(folder + "/idVendor") + ":" + SmallFile(folder + "/idProduct");
      return;
    }
    folder = folder.substr(0, folder.rfind('/'));
  }
}

void ReadLock(const std::string& lockDirectory, SerialDeviceFacts& facts) {
  const std::string text = SmallFile(lockDirectory + "/LCK.." + facts.name);
  if (text.empty()) return;
  // SmallFile has cut the line feed that ends the ASCII form, so it is put back.
  facts.lockHolder = LockFilePid(text + "\n");
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
  // another user. The pid must be positive because 0 would address our own process group.
  if (facts.lockHolder > 0) facts.lockHolderRuns = ::kill(facts.lockHolder, 0) == 0 || errno == EPERM;
}

// The group's name from the group file, read directly: a static program has
// no NSS modules to ask. The number where the file does not name it.
std::string GroupName(gid_t gid) {
  const int fd = ::open("/etc/group", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  std::string text;
  if (fd >= 0) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1U << 20);)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  }
  std::string wanted = std::to_string(gid);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // name:password:gid:members
    const auto first = line.find(':');
    // A missing colon carries npos forward, so a short line fails the test on third and is
    // skipped.
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    const auto third = second == std::string_view::npos ? second : line.find(':', second + 1);
    // In "dialout:x:20:" the colons are at 7, 9 and 12, so the two characters from 10 are "20",
    // compared as text with the gid.
    if (third != std::string_view::npos && line.substr(second + 1, third - second - 1) == wanted)
      return std::string(line.substr(0, first));
  }
  return wanted;
}

void ReadNode(SerialDeviceFacts& facts) {
  struct stat st = {};
  if (::stat(facts.node.c_str(), &st) != 0) return;
  facts.nodeFound = true;
  facts.mayOpen = ::access(facts.node.c_str(), R_OK | W_OK) == 0;
  if (!facts.mayOpen) facts.groupName = GroupName(st.st_gid);
}

}  // namespace

std::vector<SerialDeviceFacts> ListSerialDevices(const InventoryRoots& roots,
                                                 const std::string& lockDirectory) {
  std::vector<SerialDeviceFacts> devices;
  const std::string classFolder = roots.sys + "/class/tty";
  for (const std::string& name : FolderNames(classFolder)) {
    std::string entry = classFolder;
    entry.append("/").append(name);
    // Virtual consoles and pseudo-terminals have no device behind them.
    if (!Exists(entry + "/device")) continue;
    SerialDeviceFacts facts;
    facts.name = name;
    facts.node = roots.dev + "/" + name;
    if (Exists(entry + "/type")) {
      facts.uartType = SmallFile(entry + "/type");
      // An unreadable type is treated like type 0, and the port is left out.
      if (facts.uartType.empty() || facts.uartType == "0") continue;
    }
    facts.driver = LastPart(LinkTarget(entry + "/device/driver"));
    FindUsbDevice(roots.sys, entry + "/device", facts);
    ReadNode(facts);
    ReadLock(lockDirectory, facts);
    devices.push_back(std::move(facts));
  }
  for (const char* kind : {"by-id", "by-path"}) {
    const std::string folder = roots.dev + "/serial/" + kind;
    for (const std::string& name : FolderNames(folder)) {
      std::string link = folder;
      link.append("/").append(name);
      const std::string target = LastPart(LinkTarget(link));
      // A link to a tty that was left out above matches nothing and is dropped.
      for (SerialDeviceFacts& facts : devices)
        if (facts.name == target) facts.links.push_back(link);
    }
  }
  return devices;
}

std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

int FolderTakesFiles(const std::string& folder) {
  struct stat st = {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Making a file takes write permission on the folder and search permission to reach names in it.
  // errno is read only after access has failed.
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace rs
