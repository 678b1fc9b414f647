// The socket relay between two socket pairs: the test holds the outer ends,
// the relay the inner ones.

#include "flow/socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace vc {
namespace {

struct Pair {
  UniqueFd outer, inner;  // inner is non-blocking
};
Pair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads until the end of the stream, giving up after 10 s without a byte.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return out + "<timed out>";
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool ended_in_time(std::future<void>& ended) { return ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

TEST(SocketRelays, EachEndOfStreamReachesTheOtherSideAfterItsBytes) {
  SocketRelays relays({});
  Pair a = socket_pair(), b = socket_pair();
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  ASSERT_TRUE(relays.add(a.inner, b.inner, [&] { ended.set_value(); }));
  EXPECT_FALSE(a.inner.valid());
  EXPECT_EQ(relays.count(), 1u);

  ::send(a.outer.get(), "to b", 4, 0);
  ::shutdown(a.outer.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(b.outer.get()), "to b");
  // The other way still runs after the first one ended.
  ::send(b.outer.get(), "to a", 4, 0);
  ::shutdown(b.outer.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(a.outer.get()), "to a");
  ASSERT_TRUE(ended_in_time(ended_future));
  EXPECT_EQ(relays.count(), 0u);
}

TEST(SocketRelays, ASideThatTakesNothingEndsThePairAfterTheStallLimit) {
  SocketRelays relays({.buffer = 4096, .stall_limit = std::chrono::milliseconds(200)});
  Pair a = socket_pair(), b = socket_pair();
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  ASSERT_TRUE(relays.add(a.inner, b.inner, [&] { ended.set_value(); }));
  // b's outer end never reads: the relay fills b's socket and waits.
  std::string chunk(65536, 'x');
  ::fcntl(a.outer.get(), F_SETFL, ::fcntl(a.outer.get(), F_GETFL) | O_NONBLOCK);
  while (ended_future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (::send(a.outer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended_in_time(ended_future));
}

TEST(SocketRelays, PairsStillRelayingEndWithTheRelays) {
  Pair a = socket_pair(), b = socket_pair();
  bool ended = false;
  {
    SocketRelays relays({});
    ASSERT_TRUE(relays.add(a.inner, b.inner, [&] { ended = true; }));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(read_to_end(a.outer.get()), "");  // closed
}

}  // namespace
}  // namespace vc
