// An in-test TUIC v5 / Juicity server on the QUIC test harness, written from
// the published protocols for tests only: exporter-token authentication (a
// wrong UUID or token closes the connection), Connect streams relayed to
// loopback TCP, UDP packets (datagrams, unidirectional streams, or inside a
// Juicity stream) relayed through UDP sockets.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

struct TuicServerStats {
  std::atomic<int> auth_ok{0};
  std::atomic<int> auth_refused{0};
  std::atomic<int> tcp_requests{0};
  std::atomic<int> packets_by_datagram{0};
  std::atomic<int> packets_by_stream{0};
  std::atomic<int> udp_payloads{0};
  std::atomic<int> dissociated{0};
};

class TuicTestServer : public CountingQuicServer<TuicServerStats> {
 public:
  // uuid: 16 raw bytes.
  TuicTestServer(const std::string& dir, const std::string& uuid, const std::string& password, bool juicity);
};

}  // namespace vc::testing
