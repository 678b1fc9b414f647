// UDP through the engine's UDP sessions over Snell, Brook (odd time value)
// and the gost relay's UDP flag: datagrams enter the tunnel end of a running
// engine, travel to the in-tree protocol peer and on to a socat UDP echo on
// loopback, and come back whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "testing/tun_client.h"

namespace {

using namespace vc::testing;

std::string all_of(const LogCapture& log) {
  std::string all;
  for (const auto& t : log.texts())
    if (t.rfind("[LOOP]", 0) != 0) all += t + "\n";
  return all;
}

// Starts the peer and reads the port it printed; 0 when it did not come up.
int start_peer(ChildProcess& peer, const std::string& kind, const std::string& secret, const std::string& out) {
  if (!peer.start({VINDLE_PROTOCOL_PEER, kind, secret}, ChildProcess::Options{.output = out, .truncate_output = true})) return 0;
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(out);
    int port = 0;
    if (in >> port && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

TEST(UdpRelay, DatagramsComeBackThroughEachProtocol) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  const std::string run = std::to_string(::getpid());
  struct Cleanup {
    std::string run;
    ~Cleanup() {
      for (const char* name : {"echo", "snell", "brook", "gost"})
        ::unlink(("/tmp/vindle-udp-relay-" + std::string(name) + "." + run).c_str());
    }
  } cleanup{run};
  int echo_port = free_port();
  ChildProcess echo;
  ASSERT_TRUE(echo.start({"socat", "UDP4-RECVFROM:" + std::to_string(echo_port) + ",bind=127.0.0.1,fork", "PIPE"},
                         ChildProcess::Options{.output = "/tmp/vindle-udp-relay-echo." + run, .truncate_output = true}))
      << "socat is needed";
  struct Case {
    const char* kind;
    const char* secret;
    const char* outbound;  // after the server and port
  };
  const Case cases[] = {
      {"snell", "snell-psk", R"("type":"snell","password":"snell-psk")"},
      {"brook", "brook-pw", R"("type":"brook","password":"brook-pw")"},
      {"gost", "unused",
       R"("type":"shadowsocks","password":"x","method":"aes-256-gcm","plugin":"gost","pluginOpts":{"mode":"relay"})"},
  };
  uint16_t client_port = 41000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ChildProcess peer;
    std::string out = "/tmp/vindle-udp-relay-" + std::string(c.kind) + "." + run;
    int port = start_peer(peer, c.kind, c.secret, out);
    ASSERT_GT(port, 0);
    LogCapture log;
    EngineRunner engine;
    ASSERT_TRUE(engine.start(R"({"outbound":{"server":"127.0.0.1","port":)" + std::to_string(port) + "," +
                                 c.outbound + R"(},"route":{"rules":[{"type":"final","action":"proxy"}]}})",
                             log));
    ASSERT_TRUE(log.wait_for("epoll event loop started"));
    TunClient client(engine.tun_fd());
    auto from = ipv4_endpoint("10.7.0.2", client_port++);
    auto to = ipv4_endpoint("127.0.0.1", static_cast<uint16_t>(echo_port));
    for (size_t size : {1u, 512u, 1400u, 2000u}) {
      std::string sent = random_bytes(size, static_cast<uint32_t>(size));
      std::optional<std::string> got;
      // The first datagram also opens the session and the peer's dial.
      for (int attempt = 0; attempt < 5 && !got; ++attempt) got = client.exchange(from, to, sent, 2000);
      ASSERT_TRUE(got.has_value()) << size << "\n" << all_of(log);
      EXPECT_TRUE(*got == sent) << size;
    }
    engine.stop();
  }
}

}  // namespace
