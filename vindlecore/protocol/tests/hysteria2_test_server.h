// An in-test Hysteria 2 server on the QUIC test harness: HTTP/3
// authentication (233 for the right password, 404 otherwise), TCP requests
// relayed to loopback destinations, UDP messages (with fragments) relayed
// through UDP sockets. Written from the published protocol for tests only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

struct Hy2ServerStats {
  std::atomic<int> auth_ok{0};
  std::atomic<int> auth_refused{0};
  std::atomic<int> tcp_requests{0};
  std::atomic<int> udp_fragments_in{0};
  std::atomic<int> udp_packets_in{0};
  std::atomic<size_t> largest_datagram{0};
  std::mutex mutex;
  std::vector<std::string> addresses;  // TCP request addresses, in order
  std::vector<std::string> auth_paddings;
};

class Hy2TestServer : public CountingQuicServer<Hy2ServerStats> {
 public:
  Hy2TestServer(const std::string& dir, const std::string& password, const std::string& salamander_key = "",
                bool ipv6 = false);
};

}  // namespace vc::testing
