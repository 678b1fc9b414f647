// Hysteria (version 1, protocol version 3) messages; integers big-endian:
//   client hello   version 3, send rate (8), receive rate (8), auth length (2), auth
//   server hello   ok (1, 0 = refused), two rates (8 each), message length (2), message
//   request        UDP flag (1), host length (2), host, port (2)
//   response       ok (1), UDP session id (4), message length (2), message
//   UDP message    session id (4), host length (2), host, port (2), message id (2),
//                  fragment id (1), fragment count (1), data length (2), data
// Pure codec: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::hy1 {

constexpr uint8_t kVersion = 3;
constexpr uint64_t kRate = 12500000;  // announced both ways, bytes per second

std::vector<uint8_t> client_hello(const std::string& auth);
// Host up to 65,535 bytes (UDP requests carry an empty host and port 0).
std::vector<uint8_t> request(bool udp, const std::string& host, uint16_t port);

enum class Parse { kIncomplete, kDone };
struct Answer {
  bool ok = false;
  uint32_t session_id = 0;  // responses only
  std::string message;
  size_t length = 0;  // bytes the message took
};
Parse parse_server_hello(const uint8_t* p, size_t n, Answer* out);
Parse parse_response(const uint8_t* p, size_t n, Answer* out);

struct UdpMessage {
  uint32_t session_id = 0;
  std::string host;
  uint16_t port = 0;
  uint16_t message_id = 0;
  uint8_t fragment_id = 0;
  uint8_t fragment_count = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
};
// False unless the length is exactly 14 + host + data and the fragment id is
// below the count.
bool parse_udp_message(const uint8_t* p, size_t n, UdpMessage* out);
// The messages carrying one payload: at most 1146 - host bytes of data each;
// empty for a host over 1145 bytes, an empty payload or more than 255 fragments.
std::vector<std::vector<uint8_t>> udp_fragments(uint32_t session_id, const std::string& host, uint16_t port,
                                                uint16_t message_id, const uint8_t* data, size_t length);

}  // namespace vc::hy1
