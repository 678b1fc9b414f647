// The fixture of the QUIC proxy protocols' end-to-end tests: a throw-away
// certificate the engine trusts, the engine with one outbound and its local
// SOCKS5 listener, and 1 MiB echoed through it.
#pragma once

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/tests/peers.h"
#include "protocol/tests/proxied_engine.h"
#include "testing/digest.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "testing/tun_client.h"
#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

// Empty when `got` is `expected` whole, else what differs: how much was
// sent, how much came back, the first offset where they part.
inline std::string echo_difference(const std::string& expected, size_t sent, const std::string& got,
                                   const char* how_it_ended) {
  if (sent == expected.size() && got == expected) return "";
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::string text = "sent " + std::to_string(sent) + " of " + std::to_string(expected.size()) + " bytes, got " +
                     std::to_string(got.size()) + " back (" + how_it_ended + ")";
  if (at < got.size()) text += ", first differing byte at offset " + std::to_string(at);
  return text;
}

class QuicProxyTest : public ProxiedEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare("vc-quicproxy", 20261217));
    ASSERT_TRUE(make_test_certificate(dir_)) << "openssl is needed (scripts/install-deps.sh)";
    setenv("SSL_CERT_FILE", (dir_ + "/server.pem").c_str(), 1);
  }
  void TearDown() override {
    engine_.stop();
    unsetenv("SSL_CERT_FILE");
  }

  // Echoes the bulk data through a flow: empty when all of it came back
  // unchanged, else what went wrong (see echo_difference). A loaded machine
  // is slow, not wrong: the socket time-outs only pace the waits, which go on
  // until `limit` has passed without the exchange being done.
  std::string echo_fault(int port, std::chrono::seconds limit = std::chrono::seconds(90)) {
    int fd = socks_connect(port);
    if (fd < 0) return "the SOCKS5 connect failed";
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto waiting = [&](ssize_t r) {
      return r < 0 && (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < deadline;
    };
    size_t sent = 0;
    std::thread writer([&] {
      while (sent < bulk_.size()) {
        ssize_t n = ::send(fd, bulk_.data() + sent, bulk_.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (!waiting(n)) return;
      }
    });
    std::string back;
    const char* ended = "all read";
    char buf[16384];
    while (back.size() < bulk_.size()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        back.append(buf, static_cast<size_t>(n));
      } else if (!waiting(n)) {
        ended = n == 0 ? "the stream ended" : errno == EAGAIN ? "nothing more came in time" : "a read error";
        break;
      }
    }
    ::shutdown(fd, SHUT_RDWR);  // a writer still waiting gives up
    writer.join();
    ::close(fd);
    return echo_difference(bulk_, sent, back, ended);
  }

  // Nine flows to the echo server at `port` held open at once, each carrying
  // `greeting` and its number both ways: a connection takes eight, so the
  // server counts two handshakes and `signed_in` two sign-ins. Closed, they
  // leave the bulk bytes a session that carries them whole.
  template <class Stats>
  void nine_flows_on_two_connections(CountingQuicServer<Stats>& server, const std::atomic<int>& signed_in, int port,
                                     const std::string& greeting) {
    std::vector<int> fds(9, -1);
    for (int i = 0; i < 9; ++i) ASSERT_NO_FATAL_FAILURE(open_echoed_flow(port, greeting + std::to_string(i), fds[i]));
    EXPECT_EQ(server.handshakes(), 2);
    EXPECT_EQ(signed_in.load(), 2);
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(echo_through(port), sha256(bulk_)) << engine_log();
  }
};

}  // namespace vc::testing
