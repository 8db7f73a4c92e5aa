/*
 * Builds the --list-ports answer in two stages. ListPortsText collects the facts: the serial
 * devices, the resolved path of each mapped port and the state of the lock folder. DescribePorts
 * then lays them out, one block for each device followed by the port map and the lock folder.
 * Devices and ports are matched by resolved path, not by the name they were given.
 */
#include "app/port_list.h"

#include <cstring>

#include "app/program.h"
#include "runtime/port_map.h"
#include "runtime/serial_port.h"

namespace rs {
namespace {

std::string PortsOf(const SerialDeviceFacts& device, const PortListFacts& facts) {
  std::string ports;
  const std::string node = ResolvedPath(device.node);
  for (std::size_t i = 0; i < facts.resolved.size(); ++i) {
    // An empty path means nothing was found, and two empty paths must not count as a match. Both
    // ports may lead to the same device, which then shows "  COM1  COM2".
    if (!node.empty() && facts.resolved[i] == node) ports += "  COM" + std::to_string(i + 1);
  }
  return ports;
}

std::string Access(const SerialDeviceFacts& device) {
  // A missing node is reported first, since advice on groups would not help there.
  if (!device.nodeFound) return "no node " + device.node;
  if (device.mayOpen) return "you may open it";
  return "you may not open it: join the group " + device.groupName + " (sudo usermod -aG " +
         device.groupName + " $USER), then log in again";
}

}  // namespace

std::string DescribePorts(const PortListFacts& facts, const PortMap& map) {
  std::string text;
  if (facts.devices.empty()) {
    text += "No serial device is shown by the kernel on this machine.\n";
  } else {
    text += "Serial devices (found without opening any):\n";
  }
  for (const SerialDeviceFacts& device : facts.devices) {
    text += "\n" + device.node + PortsOf(device, facts) + "\n";
    for (const std::string& link : device.links) text += "  link:    " + link + "\n";
    if (!device.driver.empty() || !device.uartType.empty()) {
      // The line appears when either fact is known; a UART type without a driver shows "?" in the
      // driver's place.
      text += "  driver:  " + (device.driver.empty() ? std::string("?") : device.driver);
      if (!device.uartType.empty()) text += " (UART type " + device.uartType + ")";
      text += "\n";
    }
    if (!device.usbId.empty()) {
      // Maker and product are joined by a space only when both are there. With neither, the line
      // holds just the id in brackets.
      std::string usb = device.usbMaker;
      if (!device.usbProduct.empty()) usb += (usb.empty() ? "" : " ") + device.usbProduct;
      text += "  USB:     " + (usb.empty() ? std::string() : usb + " ") + "(" + device.usbId + ")\n";
    }
    text += "  access:  " + Access(device) + "\n";
    // A holder of 0 or below gives no lock line.
    if (device.lockHolder > 0) {
      const std::string lock = facts.lockDirectory + "/LCK.." + device.name;
      text += "  lock:    " + lock +
              (device.lockHolderRuns ? " is held by process " + std::to_string(device.lockHolder)
                                     : " names process " + std::to_string(device.lockHolder) +
                                           ", which has ended (a stale lock file)") +
              "\n";
    }
  }
  text += "\n";
  for (std::size_t i = 0; i < map.ports.size(); ++i) {
    text += "COM" + std::to_string(i + 1) + ": " + map.ports[i].device + " (" + map.ports[i].origin + ")";
    // facts.resolved runs parallel to map.ports: the same index must mean the same port in both.
    if (facts.resolved[i].empty()) text += ", which is not on this machine";
    text += "\n";
  }
  text += "Lock folder: " + facts.lockDirectory;
  // Holds an errno value, with 0 for a folder that takes files.
  if (facts.lockFolderError == 0) {
    text += "\n";
  } else {
    text += ", which takes no lock file (" + std::string(std::strerror(facts.lockFolderError)) +
            "): the ports are used under flock alone\n";
  }
  return text;
}

std::string ListPortsText(const PortMap& map, const ProgramBuild& build) {
  PortListFacts facts;
  facts.devices = ListSerialDevices(build.inventory, build.serial.lockDirectory);
  // Has to be filled before DescribePorts, which reads an empty entry as a device that is absent.
  for (std::size_t i = 0; i < map.ports.size(); ++i) facts.resolved[i] = ResolvedPath(map.ports[i].device);
  facts.lockDirectory = build.serial.lockDirectory;
  facts.lockFolderError = FolderTakesFiles(build.serial.lockDirectory);
  return DescribePorts(facts, map);
}

}  // namespace rs
