// Hysteria 2 framing after authentication (QUIC variable-length integers,
// RFC 9000):
//   TCP request   varint 0x401, varint address length, address "host:port"
//                 ("[v6]:port"), varint padding length, padding
//   TCP response  status (1 byte, 0 = OK), varint message length, message,
//                 varint padding length, padding
//   UDP message   session id (4), packet id (2), fragment id (1), fragment
//                 count (1), varint address length, address, data
// and the fragment reassembly of UDP messages. Pure codec: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/fragment_joiner.h"

namespace vc::hy2 {

size_t varint_size(uint64_t value);
void put_varint(std::vector<uint8_t>& out, uint64_t value);
// The varint's size (1, 2, 4 or 8), or 0 when more bytes are needed.
size_t read_varint(const uint8_t* p, size_t n, uint64_t* value);

// "host:port", or "[host]:port" when the host holds ':'.
std::string address_text(const std::string& host, uint16_t port);

// The request that opens a TCP flow, with `padding` bytes of padding.
std::vector<uint8_t> tcp_request(const std::string& address, size_t padding);

enum class Parse { kIncomplete, kDone, kBad };
struct TcpResponse {
  uint8_t status = 0;
  std::string message;
  size_t length = 0;  // bytes the response took
};
// Message and padding over 64 KiB are refused as bad.
Parse parse_tcp_response(const uint8_t* p, size_t n, TcpResponse* out);

struct UdpMessage {
  uint32_t session_id = 0;
  uint16_t packet_id = 0;
  uint8_t fragment_id = 0;
  uint8_t fragment_count = 0;
  std::string address;
  const uint8_t* data = nullptr;  // points into the parsed buffer
  size_t length = 0;
};
// False for a message shorter than its header, a fragment id not below the
// count, or an empty address.
bool parse_udp_message(const uint8_t* p, size_t n, UdpMessage* out);
std::vector<uint8_t> udp_message(uint32_t session_id, uint16_t packet_id, uint8_t fragment_id, uint8_t fragment_count,
                                 const std::string& address, const uint8_t* data, size_t length);
// Data bytes one fragment carries for an address of this length.
size_t udp_fragment_capacity(size_t address_length);
// The messages that carry one datagram (at most 255 fragments; empty when it
// needs more).
std::vector<std::vector<uint8_t>> udp_fragments(uint32_t session_id, uint16_t packet_id, const std::string& address,
                                                const uint8_t* data, size_t length);

// Joins fragments of one packet at a time: a new packet id (or count)
// restarts, and a packet whose pieces stop coming is dropped after kTimeoutMs.
class Reassembler : public FragmentJoiner {
 public:
  static constexpr uint64_t kTimeoutMs = 5000;
  Reassembler() : FragmentJoiner({.slots = 1, .timeout_ms = kTimeoutMs}) {}
};

// The authentication request's "hysteria-padding": 256 to 2047 characters of [A-Za-z0-9].
std::string auth_padding();

}  // namespace vc::hy2
