#include "transport/quic/quic_obfs.h"

#include <sys/random.h>

#include <cstring>

#include "crypto/blake2.h"
#include "transport/quic/gnutls_library.h"

namespace vc::quic {

PacketObfs::PacketObfs(ObfsKind kind, const std::string& key) {
  std::string cut = key.substr(0, std::min(key.find('\0'), kMaxKey));
  if (kind == ObfsKind::kNone || cut.empty()) return;
  kind_ = kind;
  key_ = std::move(cut);
}

size_t PacketObfs::overhead() const {
  switch (kind_) {
    case ObfsKind::kXPlus: return 16;
    case ObfsKind::kSalamander: return 8;
    default: return 0;
  }
}

bool PacketObfs::pad(const uint8_t* salt, uint8_t out[32]) const {
  uint8_t input[kMaxKey + 16];
  size_t salt_len = overhead();
  std::memcpy(input, key_.data(), key_.size());
  std::memcpy(input + key_.size(), salt, salt_len);
  if (kind_ == ObfsKind::kSalamander) return vc_blake2b(out, 32, input, key_.size() + salt_len) == 0;
  return gnutls_library_sha256(input, key_.size() + salt_len, out);
}

size_t PacketObfs::wrap(const uint8_t* packet, size_t length, uint8_t* out, const uint8_t* salt) const {
  size_t head = overhead();
  if (length + head > kMaxDatagram) return 0;
  if (head == 0) {
    std::memmove(out, packet, length);
    return length;
  }
  if (salt != nullptr) {
    std::memcpy(out, salt, head);
  } else {
    for (size_t got = 0; got < head;) {
      ssize_t n = ::getrandom(out + got, head - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
  }
  uint8_t h[32];
  if (!pad(out, h)) return 0;
  for (size_t i = 0; i < length; ++i) out[head + i] = packet[i] ^ h[i % 32];
  return length + head;
}

size_t PacketObfs::unwrap(uint8_t* datagram, size_t length) const {
  size_t head = overhead();
  if (head == 0) return length;
  if (length <= head) return 0;
  uint8_t h[32];
  if (!pad(datagram, h)) return 0;
  size_t n = length - head;
  for (size_t i = 0; i < n; ++i) datagram[head + i] ^= h[i % 32];
  return n;
}

}  // namespace vc::quic
