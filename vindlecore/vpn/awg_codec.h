// How WireGuard messages are disguised on the wire, with no I/O: AmneziaWG
// (junk datagrams before an initiation, random padding in front of each
// message, the type field replaced by a configured value, mac1 recomputed)
// or header obfuscation (the first 16 bytes XORed with a key derived from a
// text, empty mac2 fields filled with random bytes). Never both.
//
// The receive filter checks an AmneziaWG handshake message's mac1 over the
// disguised bytes with our own key before it restores anything, so no
// unauthenticated datagram reaches the tunnel's Diffie-Hellman work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/outbound.h"

namespace vc::vpn {

class AwgCodec {
 public:
  // Where encoded datagrams go (junk first, then the message).
  using Emit = void (*)(void* ctx, const uint8_t* datagram, size_t length);

  // Reads the options of a WireGuard outbound. own_private and peer_public
  // are the raw keys (for the mac1 keys). Logs what it switched on.
  void configure(const vc_outbound_t& outbound, const uint8_t own_private[32], const uint8_t peer_public[32]);

  bool header_obfuscation() const { return header_obfs_; }
  bool amnezia() const { return awg_; }

  // The header value for a message type: the type's configured value, or a
  // random one from its range (the maximum excluded). The tunnel calls it
  // for handshake messages before computing their MACs, so mac1, mac2 and
  // the mac1 a cookie reply names are those of the bytes on the wire.
  uint32_t pick_header(uint8_t type) const;
  static uint32_t pick(void* ctx, uint8_t type) { return static_cast<const AwgCodec*>(ctx)->pick_header(type); }

  // Encodes one message as the engine produced it (handshake messages with
  // their header already picked). Returns false when the message could not
  // be encoded (too long for the codec's buffer).
  bool encode(const uint8_t* msg, size_t length, Emit emit, void* ctx) const;

  // Restores one received datagram in place: the plain message's length,
  // or -1 to drop it.
  long decode(uint8_t* buffer, size_t length) const;

  // The label in front of the key text in the header-obfuscation key
  // derivation; a peer must use the same one.
  static constexpr char kObfsLabel[11] = "vindle-obf";

 private:
  bool header_obfs_ = false;
  uint8_t xor_key_[16] = {};
  bool awg_ = false;
  uint16_t jc_ = 0, jmin_ = 0, jmax_ = 0;
  uint16_t s_[4] = {};
  uint32_t hmin_[4] = {1, 2, 3, 4};
  uint32_t hmax_[4] = {1, 2, 3, 4};
  uint8_t own_mac1_key_[32] = {};
};

}  // namespace vc::vpn
