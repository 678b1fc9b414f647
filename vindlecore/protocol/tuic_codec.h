// TUIC version 5 and Juicity commands (pure codec, no I/O).
//
// TUIC v5: version 5, then a command byte:
//   0 Authenticate  UUID (16), token (32: TLS exporter, label = UUID, context = password)
//   1 Connect       address
//   2 Packet        association id (2), packet id (2), fragment total (1),
//                   fragment id (1), payload size (2), address, payload
//   3 Dissociate    association id (2)
//   4 Heartbeat
// Address: type 0xff none | 0x00 name (length byte + name) | 0x01 IPv4 |
// 0x02 IPv6, then the port (big-endian) except for none.
//
// Juicity: version 0, command 0 authenticates as TUIC does; a flow's stream
// starts with its network (1 TCP, 3 UDP) and the target in SOCKS form
// (1 IPv4, 3 name, 4 IPv6, then the port); UDP packets inside that stream
// are SOCKS address, port, 2-byte length and payload, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/fragment_joiner.h"
#include "stream/stream.h"

namespace vc::tuic {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kJuicityVersion = 0;
enum Command : uint8_t { kAuthenticate = 0, kConnect = 1, kPacket = 2, kDissociate = 3, kHeartbeat = 4 };

// 32 hex digits, hyphens anywhere; false otherwise.
bool parse_uuid(const char* text, uint8_t out[16]);

// The address in TUIC form with its port; false for a name not 1..255 bytes.
bool put_address(std::vector<uint8_t>& out, const vc_target_t& target);
// The same in SOCKS form (Juicity).
bool put_socks_address(std::vector<uint8_t>& out, const vc_target_t& target);
// A's length: the address in TUIC form without its port.
size_t address_length(const vc_target_t& target);

std::vector<uint8_t> authenticate(uint8_t version, const uint8_t uuid[16], const uint8_t token[32]);
// false for an address the protocol cannot carry.
bool connect_request(const vc_target_t& target, std::vector<uint8_t>* out);
bool juicity_request(uint8_t network, const vc_target_t& target, std::vector<uint8_t>* out);
std::vector<uint8_t> dissociate(uint16_t assoc_id);

// The Packet commands that carry one datagram (first fragment with the full
// address, later ones with address none); empty when payload + A > 292,994.
std::vector<std::vector<uint8_t>> packet_fragments(uint16_t assoc_id, uint16_t packet_id, const vc_target_t& target,
                                                   const uint8_t* payload, size_t length);

enum class Parse { kIncomplete, kDone, kBad };
struct Packet {
  uint16_t assoc_id = 0;
  uint16_t packet_id = 0;
  uint8_t fragment_total = 0;
  uint8_t fragment_id = 0;
  uint8_t address_type = 0xff;
  const uint8_t* payload = nullptr;
  size_t length = 0;
  size_t size = 0;  // the whole command
};
// One Packet command at the front of p (a datagram, or a unidirectional
// stream's bytes). Bad: not version 5 command 2, a fragment total of 0 or a
// fragment id not below it, an unknown address type, or a later fragment
// with an address.
Parse parse_packet(const uint8_t* p, size_t n, Packet* out);

// One Juicity UDP frame at the front of p: *size the frame, payload inside it.
Parse parse_juicity_frame(const uint8_t* p, size_t n, size_t* size, const uint8_t** payload, size_t* length);

// Joins fragmented packets: at most 8 packets at once per association (the
// oldest is evicted for a ninth).
class Reassembly : public FragmentJoiner {
 public:
  static constexpr size_t kEntries = 8;
  Reassembly() : FragmentJoiner({.slots = kEntries}) {}
  bool add(const Packet& p, std::vector<uint8_t>* whole) {
    return FragmentJoiner::add(p.packet_id, p.fragment_id, p.fragment_total, p.payload, p.length, 0, whole);
  }
};

}  // namespace vc::tuic
