// One HTTP/3 GET over the engine's QUIC transport (nghttp3 on top), driven
// by a poll loop on the calling thread: for tests against ngtcp2's example
// server and for the transport's benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "transport/quic/quic_transport.h"

namespace vc::testing {

struct H3GetResult {
  int status = -1;
  uint64_t body_bytes = 0;
  std::string body_sha256_hex;
  std::string error;              // empty on success
  uint64_t keep_alive_ms = 0;     // after the handshake
  bool datagram_1201_refused = false;
  double seconds = 0;             // from the first packet to the end of the body
  uint64_t longest_drive_us = 0;  // the longest single drive of the transport
};

// GET https://<authority><path> from host:port (an IPv4 or IPv6 literal).
H3GetResult h3_get(const std::string& host, int port, const std::string& path, const quic::TlsOptions& tls,
                   int timeout_ms);

}  // namespace vc::testing
