#pragma once

// A DNS-over-QUIC server for tests only (Debian ships none), on the in-test
// QUIC server (ngtcp2 with GnuTLS on a loopback UDP port, one thread). Each
// stream's query is forwarded to a plain resolver; the server can also stay
// silent, announce length 0 or end the answer early. It records the
// identifiers it saw on the wire.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vc::testing {
class QuicServer;
}

namespace vindle::dns::testing {

class DoQTestServer {
 public:
  enum class Mode { forward, silent, zeroLength, endEarly };

  // `upstreamPort`: the plain resolver on 127.0.0.1. Nothing started when the
  // certificate cannot be loaded (`why`).
  DoQTestServer(const std::string& certFile, const std::string& keyFile, int upstreamPort, Mode mode);
  ~DoQTestServer();

  bool ready() const { return port_ != 0; }
  int port() const { return port_; }
  const std::string& why() const { return why_; }
  std::vector<std::uint16_t> idsSeen();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<vc::testing::QuicServer> server_;
  int port_ = 0;
  std::string why_;
};

}  // namespace vindle::dns::testing
