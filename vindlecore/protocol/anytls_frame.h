// AnyTLS frames without I/O: command (1 byte), stream id (4, big-endian),
// payload length (2, big-endian), payload. The client opens a TLS session
// with SHA-256(password), a 2-byte padding length (0) and a settings frame;
// each stream is a SYN, a PSH carrying the SOCKS-form target, then PSH data
// frames and a FIN.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "stream/stream.h"

namespace vc::anytls {

enum Command : uint8_t {
  kWaste = 0,
  kSyn = 1,
  kPsh = 2,
  kFin = 3,
  kSettings = 4,
  kAlert = 5,
  kUpdatePadding = 6,
  kSynAck = 7,
  kHeartRequest = 8,
  kHeartResponse = 9,
  kServerSettings = 10,
};

inline constexpr size_t kHeader = 7;
inline constexpr size_t kMaxPsh = 16384;
inline constexpr size_t kReceiveBuffer = 69631;
inline constexpr size_t kAuthSize = 110;

struct FrameHeader {
  uint8_t command;
  uint32_t stream_id;
  uint16_t length;
};

void put_frame(uint8_t command, uint32_t stream_id, const uint8_t* payload, size_t length, std::vector<uint8_t>& out);
// The header at p (kHeader bytes).
FrameHeader read_header(const uint8_t* p);
// The authentication block for a password hash (kAuthSize bytes).
void put_auth(const uint8_t hash[32], std::vector<uint8_t>& out);
// The SYN and target PSH of a stream; false when the target cannot be sent.
bool put_open(uint32_t stream_id, const vc_target_t& target, std::vector<uint8_t>& out);
// "server|port|" and the first 8 bytes of the hash in hex, cut to 299 characters.
std::string pool_key(const char* server, int port, const uint8_t hash[32]);

}  // namespace vc::anytls
