/*
 * Holds a program at a chosen step through a Unix socket. The gate listens before the program
 * starts, and environment() gives the program the preload and the socket's path. While the run
 * waits, it calls onReadable(), which accepts the connection and reads the program's byte;
 * release() answers with one byte and drops the connection, ready for another stop.
 */
#include "e2e/support/pause_gate.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace rs::e2e {

namespace {
constexpr int ANSWER_MS = 3000;
}  // namespace

PauseGate::PauseGate(const std::filesystem::path& socket) : path_(socket) {
  listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The address was zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (!listening_ ||
      ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening_.get(), 1) != 0) {
    ADD_FAILURE() << "cannot listen on " << path_ << ": " << std::strerror(errno);
  }
}

std::vector<std::string> PauseGate::environment(const std::string& preload,
                                                std::vector<std::string> more) const {
  std::vector<std::string> environment = {"LD_PRELOAD=" + preload, "ASAN_OPTIONS=verify_asan_link_order=0",
                                          "RINGSMITH_PAUSE_SOCKET=" + path_.string()};
  for (std::string& setting : more) environment.push_back(std::move(setting));
  return environment;
}

void PauseGate::release() {
  const char byte = 'g';
  if (paused_) {
    EXPECT_EQ(::write(stopped_.get(), &byte, 1), 1);
  }
  stopped_.reset();
  paused_ = false;
}

void PauseGate::onReadable() {
  stopped_.reset(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!stopped_) return;
  // The program sends its byte right after connecting.
  pollfd entry{stopped_.get(), POLLIN, 0};
  char byte = 0;
  // Counts as paused only when the byte has come; a connection silent for ANSWER_MS does not.
  paused_ = ::poll(&entry, 1, ANSWER_MS) == 1 && ::read(stopped_.get(), &byte, 1) == 1;
}

}  // namespace rs::e2e
