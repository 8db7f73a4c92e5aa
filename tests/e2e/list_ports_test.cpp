// ringsmith --list-ports against made-up sysfs and /dev trees (the test
// program reads ./sys and ./dev in its directory): the devices with
// hardware behind them, their links, driver, USB maker and product, access
// and lock, and where COM1 and COM2 lead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/support/program_run.h"
#include "e2e/support/scratch_dir.h"

namespace rs::e2e {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first, so a caller can name a file deep in a tree that does not
// exist yet. Folders already there are no error, so files that share one can be written in any
// order.
void Write(const ScratchDir& dir, const std::string& name, const std::string& text) {
  fs::create_directories((dir / name).parent_path());
  dir.writeFile(name, text);
}
// The target is stored as given and resolved from the link's own folder, not from the test's
// directory. It need not exist: the driver links below dangle, and only their last part names the
// driver. A second link of the same name throws.
void Link(const ScratchDir& dir, const std::string& name, const std::string& target) {
  fs::create_directories((dir / name).parent_path());
  fs::create_symlink(target, dir / name);
}

// A USB serial adapter (ttyUSB0), a UART the kernel found (ttyTEST0), a
// serial line with no UART (ttyTEST1) and a virtual console (tty1), laid out
// as sysfs lays them out.
void MakeMachine(const ScratchDir& dir) {
  const std::string usb = "sys/devices/pci0000:00/usb1/1-2";
  Write(dir, usb + "/idVendor", "0403\n");
  Write(dir, usb + "/idProduct", "6001\n");
  Write(dir, usb + "/manufacturer", "FTDI\n");
  Write(dir, usb + "/product", "USB Modem\n");
  const std::string port = usb + "/1-2:1.0/ttyUSB0";
  // Six steps up from the ttyUSB0 folder lead to sys, so this ends at
  // sys/bus/usb-serial/drivers/ftdi_sio.
  Link(dir, port + "/driver", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
  // Three steps up from tty/ttyUSB0 reach 1-2:1.0, so the link leads back to the port folder that
  // holds the driver link.
  Link(dir, port + "/tty/ttyUSB0/device", "../../../ttyUSB0");
  Link(dir, "sys/class/tty/ttyUSB0", "../../devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
  for (const char* line : {"ttyTEST0", "ttyTEST1"}) {
    const std::string folder = std::string("sys/devices/platform/serial8250/tty/") + line;
    // The std::string makes this compare the text, not two pointers. Type 0 is what keeps ttyTEST1
    // out of the expected list.
    Write(dir, folder + "/type", line == std::string("ttyTEST0") ? "4\n" : "0\n");
    Link(dir, folder + "/device", "../../../serial8250");
    Link(dir, std::string("sys/class/tty/") + line,
         std::string("../../devices/platform/serial8250/tty/") + line);
  }
  // Both lines' device links lead to this folder, so one driver link serves the two.
  Link(dir, "sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
  // Unlike the others, tty1 gets no device link.
  Write(dir, "sys/devices/virtual/tty/tty1/dev", "4:1\n");
  Link(dir, "sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
  // Plain empty files stand in for the nodes. All four exist, so a missing node cannot be why
  // ttyTEST1 and tty1 go unlisted.
  for (const char* node : {"dev/ttyUSB0", "dev/ttyTEST0", "dev/ttyTEST1", "dev/tty1"}) Write(dir, node, "");
  Link(dir, "dev/serial/by-id/usb-FTDI_USB_Modem_A1-if00-port0", "../../ttyUSB0");
  Link(dir, "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");
}

// Overrides the arguments and both streams in its own copy of the options. The streams go to a
// separate directory, which keeps them out of the tree under test.
std::string ListPorts(const ScratchDir& dir, ProgramOptions o = {}) {
  ScratchDir streams;
  o.args = {"--list-ports"};
  o.stdoutFile = streams / "out";
  o.stderrFile = streams / "err";
  ProgramRun run(dir, o);
  EXPECT_EQ(run.waitForExit(), ExitStatus::Exited(0));
  EXPECT_EQ(streams.readFile("err"), "");
  EXPECT_EQ(run.output(), "") << "the program wrote to its terminal";
  // A missing file gives "?", which cannot pass for empty output.
  return streams.readFile("out").value_or("?");
}

TEST(ListPorts, ShowsTheDevicesTheKernelShowsAndWhereThePortsLead) {
  ScratchDir dir;
  MakeMachine(dir);
  const std::string at = dir.path().string();
  // COM1 names the by-id link, yet is expected beside ./dev/ttyUSB0, so the link has to be
  // followed. COM2 is left out and falls back to the built-in path.
  Write(dir, ".config/ringsmith/ports",
        "COM1 = " + at + "/dev/serial/by-id/usb-FTDI_USB_Modem_A1-if00-port0\n");
  // A live lock file: this test's own process holds it.
  dir.writeFile("LCK..ttyTEST0", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(ListPorts(dir),
            "Serial devices (found without opening any):\n"
            "\n"
            "./dev/ttyTEST0\n"
            "  driver:  serial8250 (UART type 4)\n"
            "  access:  you may open it\n"
            "  lock:    ./LCK..ttyTEST0 is held by process " +
                std::to_string(::getpid()) +
                "\n"
                "\n"
                "./dev/ttyUSB0  COM1\n"
                "  link:    ./dev/serial/by-id/usb-FTDI_USB_Modem_A1-if00-port0\n"
                "  link:    ./dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
                "  driver:  ftdi_sio\n"
                "  USB:     FTDI USB Modem (0403:6001)\n"
                "  access:  you may open it\n"
                "\n"
                "COM1: " +
                at +
                "/dev/serial/by-id/usb-FTDI_USB_Modem_A1-if00-port0 (~/.config/ringsmith/ports line 1)\n" +
                "COM2: ./com2 (built in), which is not on this machine\n"
                "Lock folder: .\n");
}

// With no map file, both ports fall back to their built-in paths.
TEST(ListPorts, SaysSoWhereTheKernelShowsNoSerialDevice) {
  ScratchDir dir;
  Write(dir, "sys/devices/virtual/tty/tty1/dev", "4:1\n");
  Link(dir, "sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
  EXPECT_EQ(ListPorts(dir),
            "No serial device is shown by the kernel on this machine.\n"
            "\n"
            "COM1: ./com1 (built in), which is not on this machine\n"
            "COM2: ./com2 (built in), which is not on this machine\n"
            "Lock folder: .\n");
}

}  // namespace
}  // namespace rs::e2e
