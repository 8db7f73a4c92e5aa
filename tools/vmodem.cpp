// vmodem: a Hayes modem on a pseudo-terminal, for running the dialer on a
// machine without a modem. Each --link names a path that the dialer opens as
// its serial port; the modem shows every command line it receives and its
// answer, with a time stamp.
//
//   vmodem --link PATH [--link PATH ...] [--log FILE] [--exit-after-hangup]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "modem_emulator.h"

namespace rs {
namespace {

constexpr char USAGE[] =
    "usage: vmodem --link PATH [--link PATH ...] [--log FILE] [--exit-after-hangup]\n"
    "  --link PATH          make PATH a symbolic link to a new pseudo-terminal with a modem on it\n"
    "                       (one modem per link; an old symbolic link there is replaced)\n"
    "  --log FILE           write the log to FILE (truncated) instead of standard output\n"
    "  --exit-after-hangup  end once a hang-up command (ATH) has been answered\n"
    "Runs until SIGINT or SIGTERM; removes its links when it ends.\n";

// After the hang-up, how long the dialer may take to drain and close the port
// before the modem goes away under it.
constexpr int HANGUP_LINGER_MS = 2000;

struct Options {
  std::vector<std::string> links;
  std::string logPath;
  bool exitAfterHangup = false;
};

int signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class Log {
 public:
  void open(int fd) { fd_ = fd; }
  void line(std::string_view label, std::string_view mark, std::string_view text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03ld] ", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    std::string out = stamp;
    if (!label.empty()) out.append(label).append(" ");
    out.append(mark).append(" ").append(text).append("\n");
    // One write per line, so a reader following the file never sees half a line.
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody is reading the log any more; keep being a modem
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = STDOUT_FILENO;
};

// Only the speed is worth showing: a pseudo-terminal forces its character
// format to 8N1 whatever the dialer asks for, so 7E1 cannot be seen here.
std::string LineSpeed(const termios& t) {
  struct SpeedName {
    speed_t speed;
    const char* text;
  };
  static constexpr SpeedName SPEEDS[] = {
      {B50, "50"},       {B75, "75"},        {B110, "110"},   {B134, "134"},     {B150, "150"},
      {B200, "200"},     {B300, "300"},      {B600, "600"},   {B1200, "1200"},   {B1800, "1800"},
      {B2400, "2400"},   {B4800, "4800"},    {B9600, "9600"}, {B19200, "19200"}, {B38400, "38400"},
      {B57600, "57600"}, {B115200, "115200"}};
  for (const SpeedName& s : SPEEDS) {
    if (cfgetospeed(&t) == s.speed) return std::string("line set to ") + s.text + " bps";
  }
  return "line set to an unusual speed";
}

struct Port {
  std::string link;
  std::string label;
  std::string slavePath;
  int master = -1;
  int keptSlave = -1;  // our own slave descriptor: the dialer's close is then no hang-up
  bool linked = false;
  bool hungUp = false;
  termios lastSettings{};
  bool echoWarned = false;
  bool dropWarned = false;
  ModemEmulator modem;
};

bool Fail(const std::string& what) {
  std::fprintf(stderr, "vmodem: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool OpenPort(Port& port) {
  port.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (port.master < 0) return Fail("posix_openpt");
  if (grantpt(port.master) != 0 || unlockpt(port.master) != 0) return Fail("grantpt/unlockpt");
  const char* name = ptsname(port.master);
  if (name == nullptr) return Fail("ptsname");
  port.slavePath = name;
  fcntl(port.master, F_SETFD, FD_CLOEXEC);
  fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK);
  port.keptSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port.keptSlave < 0) return Fail(port.slavePath);
  // Raw until the dialer sets its own line: with the default echo, every
  // answer would come straight back to the modem as a new command.
  termios raw{};
  if (tcgetattr(port.keptSlave, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(port.keptSlave, TCSANOW, &raw);
    tcgetattr(port.master, &port.lastSettings);
  }
  return true;
}

bool LinkPort(Port& port) {
  struct stat st = {};
  if (lstat(port.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "vmodem: %s exists and is not a symbolic link; leaving it alone\n",
                   port.link.c_str());
      return false;
    }
    // Left over from a modem that did not end cleanly.
    if (unlink(port.link.c_str()) != 0) return Fail("removing old link " + port.link);
  }
  if (symlink(port.slavePath.c_str(), port.link.c_str()) != 0) return Fail("linking " + port.link);
  port.linked = true;
  return true;
}

void UnlinkPort(Port& port) {
  if (!port.linked) return;
  // Only our own link: a newer modem may have taken the name over since.
  char target[4096];
  const ssize_t n = readlink(port.link.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == port.slavePath) {
    unlink(port.link.c_str());
  }
  port.linked = false;
}

void ClosePort(Port& port) {
  UnlinkPort(port);
  if (port.keptSlave >= 0) close(port.keptSlave);
  if (port.master >= 0) close(port.master);
  port.keptSlave = port.master = -1;
}

void Answer(Port& port, Log& log, const std::string& reply) {
  if (reply.empty()) return;
  const ssize_t n = write(port.master, reply.data(), reply.size());
  if (n < static_cast<ssize_t>(reply.size()) && !port.dropWarned) {
    log.line(port.label, "--", "answer not delivered in full: nobody reads the port");
    port.dropWarned = true;
  }
}

// Returns false when the slave side is gone for good (only possible once our
// own slave descriptor is closed after a hang-up).
bool Receive(Port& port, Log& log) {
  char buffer[512];
  const ssize_t n = read(port.master, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;

  termios settings{};
  const bool haveSettings = tcgetattr(port.master, &settings) == 0;
  if (haveSettings && cfgetospeed(&settings) != cfgetospeed(&port.lastSettings)) {
    log.line(port.label, "--", LineSpeed(settings));
  }
  if (haveSettings) port.lastSettings = settings;

  const ModemOutput out = port.modem.receive(std::string_view(buffer, static_cast<std::size_t>(n)));
  // With echo on, the port would hand every answer back to us as if typed:
  // stay silent rather than talk to ourselves.
  const bool silent = haveSettings && (settings.c_lflag & ECHO);
  if (silent && !port.echoWarned)
    log.line(port.label, "--", "the port echoes what it receives: answers are not sent");
  port.echoWarned = silent;
  for (const ModemLogEntry& entry : out.log) {
    const char* mark = entry.kind == ModemLogEntry::Kind::Received   ? "<-"
                       : entry.kind == ModemLogEntry::Kind::Answered ? "->"
                                                                     : "--";
    log.line(port.label, mark, entry.text);
  }
  if (!silent) Answer(port, log, out.reply);
  if (out.hungUp) port.hungUp = true;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--link" || arg == "--log") && i + 1 < argc) {
      (arg == "--link" ? options.links.emplace_back() : options.logPath) = argv[++i];
    } else if (arg == "--exit-after-hangup") {
      options.exitAfterHangup = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else {
      std::fprintf(stderr, "vmodem: unknown or incomplete option %s\n", argv[i]);
      return false;
    }
  }
  if (options.links.empty()) std::fprintf(stderr, "vmodem: give at least one --link PATH\n");
  return !options.links.empty();
}

std::string LabelOf(const std::string& link) {
  const std::size_t slash = link.find_last_of('/');
  return slash == std::string::npos ? link : link.substr(slash + 1);
}

int Run(const Options& options) {
  Log log;
  if (!options.logPath.empty()) {
    const int fd = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(options.logPath), 1;
    log.open(fd);
  }

  if (pipe(signalPipe) != 0) return Fail("pipe"), 1;
  for (int fd : signalPipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<Port> ports(options.links.size());
  bool ready = true;
  for (std::size_t i = 0; i < ports.size() && ready; ++i) {
    ports[i].link = options.links[i];
    if (ports.size() > 1) ports[i].label = LabelOf(options.links[i]);
    ready = OpenPort(ports[i]) && LinkPort(ports[i]);
  }
  if (!ready) {
    for (Port& port : ports) ClosePort(port);
    return 1;
  }
  for (const Port& port : ports) {
    log.line(port.label, "--", "modem ready at " + port.link + " (" + port.slavePath + ")");
  }

  long long lingerUntil = -1;  // set once a hang-up has been answered with --exit-after-hangup
  Port* hungUpPort = nullptr;
  int exitSignal = 0;
  bool failed = false;
  while (exitSignal == 0 && !failed) {
    std::vector<pollfd> fds;
    fds.push_back({signalPipe[0], POLLIN, 0});
    for (const Port& port : ports) fds.push_back({port.master, POLLIN, 0});
    int timeout = -1;
    if (lingerUntil >= 0) timeout = static_cast<int>(std::max(0LL, lingerUntil - MonotonicMs()));

    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      failed = !Fail("poll");
      break;
    }
    if (fds[0].revents & POLLIN) {
      unsigned char number = 0;
      if (read(signalPipe[0], &number, 1) == 1) exitSignal = number;
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& port = ports[i];
      const short events = fds[i + 1].revents;
      bool open = true;
      if (events & POLLIN) open = Receive(port, log);
      if (!(events & POLLIN) && (events & (POLLHUP | POLLERR | POLLNVAL))) open = false;
      if (!open && &port == hungUpPort) {
        lingerUntil = 0;  // the dialer has closed the port after the hang-up
      } else if (!open) {
        // Cannot happen while we hold a slave descriptor; end rather than
        // have poll() report the same condition over and over.
        log.line(port.label, "--", "the pseudo-terminal failed; modem stopped");
        failed = true;
      }
      if (options.exitAfterHangup && port.hungUp && hungUpPort == nullptr) {
        // Let go of our own slave side, so that the master reports the
        // dialer's close, and give the dialer a moment to drain and close.
        hungUpPort = &port;
        close(port.keptSlave);
        port.keptSlave = -1;
        lingerUntil = MonotonicMs() + HANGUP_LINGER_MS;
      }
    }
    if (lingerUntil >= 0 && MonotonicMs() >= lingerUntil) break;
  }

  if (exitSignal != 0) log.line("", "--", std::string("stopped (") + strsignal(exitSignal) + ")");
  if (hungUpPort != nullptr) log.line(hungUpPort->label, "--", "hung up: modem done");
  for (Port& port : ports) ClosePort(port);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace rs

int main(int argc, char** argv) {
  rs::Options options;
  if (!rs::ParseOptions(argc, argv, options)) {
    std::fputs(rs::USAGE, stderr);
    return 2;
  }
  return rs::Run(options);
}
