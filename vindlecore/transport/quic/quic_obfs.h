// Packet wrappings that keep QUIC from looking like QUIC on the wire. Both
// prefix a random salt and XOR the packet with a 32-byte pad derived from the
// shared key and the salt:
//   XPlus       16-byte salt, pad = SHA-256(key || salt)
//   Salamander   8-byte salt, pad = BLAKE2b-256(key || salt)
// Pure codec: no I/O, no state beyond the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vc::quic {

enum class ObfsKind { kNone, kXPlus, kSalamander };

class PacketObfs {
 public:
  static constexpr size_t kMaxDatagram = 2048;
  static constexpr size_t kMaxKey = 256;

  PacketObfs() = default;
  // The key is cut to its first kMaxKey bytes; an empty key leaves packets as they are.
  PacketObfs(ObfsKind kind, const std::string& key);

  ObfsKind kind() const { return kind_; }
  bool active() const { return kind_ != ObfsKind::kNone; }
  size_t key_length() const { return key_.size(); }
  size_t overhead() const;

  // Wraps packet into out (capacity kMaxDatagram) with the given salt (of
  // overhead() bytes; null draws a random one). The datagram's length, or 0
  // when it would exceed kMaxDatagram.
  size_t wrap(const uint8_t* packet, size_t length, uint8_t* out, const uint8_t* salt = nullptr) const;
  // Unwraps a datagram in place: the packet's length (its bytes start at
  // datagram + overhead()), or 0 for a datagram too short to carry one byte.
  size_t unwrap(uint8_t* datagram, size_t length) const;

 private:
  bool pad(const uint8_t* salt, uint8_t out[32]) const;

  ObfsKind kind_ = ObfsKind::kNone;
  std::string key_;
};

}  // namespace vc::quic
