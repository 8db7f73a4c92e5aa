#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/fake_clock.h"

namespace rs {
namespace {

class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    // A small pipe fills with little data.
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    closeRead();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void nonBlocking() { ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK); }
  void closeRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  std::size_t capacity() const { return static_cast<std::size_t>(::fcntl(fds_[1], F_GETPIPE_SZ)); }
  // Reads until count bytes have come or the writer is gone.
  std::string drain(std::size_t count) const {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(WriteAllTest, ABlockingDescriptorTakesEverythingThroughPartialWrites) {
  Pipe pipe;
  const std::string bytes = Pattern(pipe.capacity() * 8);
  std::string got;
  std::thread reader([&] { got = pipe.drain(bytes.size()); });
  const WriteResult result = WriteAll(pipe.write(), bytes);
  reader.join();
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.written, bytes.size());
  EXPECT_EQ(got, bytes);
}

TEST(WriteAllTest, ANonBlockingDescriptorIsWaitedForWhileItTakesMore) {
  Pipe pipe;
  pipe.nonBlocking();
  const std::string bytes = Pattern(pipe.capacity() * 4);
  std::string got;
  // The reader starts late, so the writer finds the pipe full and waits; it
  // passes whenever the reader comes.
  std::thread reader([&] {
    SleepMilliseconds(30);
    got = pipe.drain(bytes.size());
  });
  const WriteResult result = WriteAll(pipe.write(), bytes, 10000);
  reader.join();
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(got, bytes);
}

TEST(WriteAllTest, AStalledDescriptorIsGivenUpAfterTheLimitOrAtOnce) {
  Pipe pipe;
  pipe.nonBlocking();
  const std::string bytes = Pattern(pipe.capacity() * 2);
  const std::int64_t start = MonotonicMilliseconds();
  const WriteResult waited = WriteAll(pipe.write(), bytes, 50);
  EXPECT_GE(MonotonicMilliseconds() - start, 50);
  EXPECT_EQ(waited.error, EAGAIN);
  EXPECT_GT(waited.written, 0u) << "what fitted was written";
  EXPECT_LT(waited.written, bytes.size());

  const WriteResult atOnce = WriteAll(pipe.write(), "x", 0);
  EXPECT_EQ(atOnce.error, EAGAIN);
  EXPECT_EQ(atOnce.written, 0u);
}

// On a given clock: the limit runs from the last byte taken, not from the
// start of the write.
TEST(WriteAllTest, OnAClockTheStallLimitRunsFromTheLastProgress) {
  Pipe pipe;
  pipe.nonBlocking();
  testing::FakeClock clock;
  const std::int64_t start = clock.now;
  int reads = 0;
  clock.duringWait = [&](int) {
    if (reads++ > 0) return;  // after one pipeful the reader stops
    clock.now += 3000;
    EXPECT_EQ(pipe.drain(pipe.capacity()).size(), pipe.capacity());
  };
  const std::string bytes = Pattern(pipe.capacity() * 3);
  const WriteResult result = WriteAll(pipe.write(), bytes, 5000, clock);
  EXPECT_TRUE(result.stalled());
  EXPECT_EQ(result.error, EAGAIN);
  EXPECT_GT(result.written, pipe.capacity());
  EXPECT_LT(result.written, bytes.size());
  EXPECT_EQ(clock.waits, (std::vector<int>{5000, 5000}));
  EXPECT_EQ(clock.now - start, 3000 + 5000);
}

TEST(WriteAllTest, AReaderThatIsGoneEndsTheWriteWithItsError) {
  // As the program does: a vanished reader is an error, not a signal.
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.closeRead();
  const WriteResult result = WriteAll(pipe.write(), "abc", 1000);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(result.error, EPIPE);
  EXPECT_EQ(result.written, 0u);
}

}  // namespace
}  // namespace rs
