// The xHTTP layer on a real socket against the in-test server on loopback:
// a reader that does not keep up holds at most its stream window, and
// nothing is lost once it reads again.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>

#include <chrono>
#include <random>
#include <string>

#include "stream/socket_layers.h"
#include "testing/digest.h"
#include "testing/net_helpers.h"
#include "transport/tests/xhttp_server.h"
#include "transport/xhttp.h"

namespace {

using vc::testing::sha256;

// A VLESS request to 127.0.0.1:80 with an all-zero user id.
std::string vless_request() {
  std::string r(1, '\0');
  r += std::string(16, '\0');
  r += std::string("\x00\x01\x00\x50\x01\x7f\x00\x00\x01", 9);
  return r;
}

TEST(XhttpLoopback, SlowReaderHoldsAtMostItsWindowAndLosesNothing) {
  vc::testing::XhttpServer server;
  int fd = vc::testing::connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  vc_xhttp_opts_t o{"xhttp.test", "/slow/", 1, 0, 0, 0, nullptr};
  vc_stream_t* s = vc::xhttp::open(nullptr, vc_tcp_sock_stream_new(fd), nullptr, &o);
  ASSERT_NE(s, nullptr);

  std::mt19937 rng(29);
  std::string payload(6 << 20, '\0');
  for (char& c : payload) c = static_cast<char>(rng());
  std::string out = vless_request() + payload;
  size_t sent = 0;
  size_t most_held = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Write everything without reading: the server echoes into a download
  // that the client does not drain.
  while (sent < out.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(out.data()) + sent, out.size() - sent);
    ASSERT_GE(n, 0);
    sent += static_cast<size_t>(n);
    s->poll(s);
    vc::xhttp::StreamView v;
    ASSERT_TRUE(vc::xhttp::view_for_testing(s, &v));
    most_held = std::max(most_held, v.held);
    if (n == 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }
  ASSERT_EQ(sent, out.size());
  EXPECT_LE(most_held, 1048576u) << "the download stays within the stream window";
  EXPECT_GT(most_held, 500000u) << "the server filled the window it was given";

  std::string back;
  uint8_t buf[16384];
  while (back.size() < payload.size() + 2 && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = s->read(s, buf, sizeof buf);
    ASSERT_GE(n, 0);
    back.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    if (n == 0) {
      s->poll(s);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }
  ASSERT_EQ(back.size(), payload.size() + 2);
  EXPECT_EQ(back.substr(0, 2), std::string("\0\0", 2)) << "the VLESS response header";
  EXPECT_EQ(sha256(back.substr(2)), sha256(payload));
  s->close(s);
  EXPECT_EQ(server.paired(), 1);
}

}  // namespace
