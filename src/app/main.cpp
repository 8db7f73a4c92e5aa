// The ringsmith program: a text-mode telephone dialer.
#include "app/program.h"
#include "platform/serial_inventory.h"
#include "runtime/serial_port.h"

int main(int argc, char** argv) {
  // With argc 0 or 1 the span below has length 0, so argv is never read through it. With argc 3 it
  // starts at argv[1] and holds two arguments.
  const char* const* first = argc > 1 ? argv + 1 : argv;
  rs::ProgramBuild build;
  build.serial.com1 = RINGSMITH_COM1_DEVICE;
  build.serial.com2 = RINGSMITH_COM2_DEVICE;
  build.serial.lockDirectory = RINGSMITH_LOCK_DIRECTORY;
  build.configDirectory = RINGSMITH_CONFIG_DIRECTORY;
  build.inventory = {RINGSMITH_SYSFS_ROOT, RINGSMITH_DEV_ROOT};
  build.version = RINGSMITH_VERSION;
  return rs::ProgramMain(build, {first, static_cast<std::size_t>(argc > 1 ? argc - 1 : 0)});
}
