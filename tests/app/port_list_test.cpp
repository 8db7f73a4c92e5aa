// What --list-ports says of facts the made-up trees of the end-to-end test
// cannot show as any user: a device this user may not open, a stale lock
// file, and a lock folder that takes no lock file.
#include "app/port_list.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/port_map.h"

namespace rs {
namespace {

PortMap Map() {
  PortMap map;
  map.ports = {PortChoice{"/dev/ttyTEST0", "built in"}, PortChoice{"/dev/ttyTEST1", "RINGSMITH_COM2"}};
  return map;
}

TEST(DescribePorts, NamesTheGroupToJoinAStaleLockAndALockFolderThatTakesNoLockFile) {
  PortListFacts facts;
  SerialDeviceFacts s0;
  s0.name = "ttyTEST0";
  s0.node = "/nowhere/ttyTEST0";
  s0.uartType = "4";
  s0.nodeFound = true;
  s0.groupName = "dialout";
  s0.lockHolder = 4321;
  facts.devices = {s0};
  facts.resolved = {"/nowhere/ttyTEST0", ""};
  facts.lockDirectory = "/run/lock";
  facts.lockFolderError = EACCES;
  EXPECT_EQ(DescribePorts(facts, Map()),
            "Serial devices (found without opening any):\n"
            "\n"
            "/nowhere/ttyTEST0\n"
            "  driver:  ? (UART type 4)\n"
            "  access:  you may not open it: join the group dialout (sudo usermod -aG dialout $USER), then "
            "log in again\n"
            "  lock:    /run/lock/LCK..ttyTEST0 names process 4321, which has ended (a stale lock file)\n"
            "\n"
            "COM1: /dev/ttyTEST0 (built in)\n"
            "COM2: /dev/ttyTEST1 (RINGSMITH_COM2), which is not on this machine\n"
            "Lock folder: /run/lock, which takes no lock file (Permission denied): the ports are used under "
            "flock alone\n");
}

}  // namespace
}  // namespace rs
