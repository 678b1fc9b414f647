// An in-test Hysteria (version 1) server on the QUIC test harness, written
// from the published protocol for tests only: ALPN "hysteria", XPlus, the
// hello on the first stream, TCP requests relayed to loopback, UDP sessions
// relayed through UDP sockets with fragments.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

struct Hy1ServerStats {
  std::atomic<int> hello_ok{0};
  std::atomic<int> hello_refused{0};
  std::atomic<int> tcp_requests{0};
  std::atomic<int> udp_fragments_in{0};
  std::atomic<int> udp_packets_in{0};
};

class Hy1TestServer : public CountingQuicServer<Hy1ServerStats> {
 public:
  Hy1TestServer(const std::string& dir, const std::string& auth, const std::string& xplus_key);
};

}  // namespace vc::testing
