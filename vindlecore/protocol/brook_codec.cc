#include "protocol/brook_codec.h"

#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/rand.h>
#include <string.h>

#include <algorithm>

#include "common/target_codec.h"

namespace vc::brook {

bool derive_key(const uint8_t* password, size_t len, const uint8_t nonce[kNonceSize], uint8_t key[kKeySize]) {
  static const uint8_t kInfo[] = {'b', 'r', 'o', 'o', 'k'};
  return HKDF(key, kKeySize, EVP_sha256(), password, len, nonce, kNonceSize, kInfo, sizeof kInfo) == 1;
}

uint32_t time_value(uint64_t now_seconds, bool datagram) {
  auto t = static_cast<uint32_t>(now_seconds);
  if (datagram) return t | 1u;
  return (t & 1u) != 0 ? t + 1 : t;
}

size_t destination(const vc_target_t& t, uint32_t time, uint8_t out[4 + 1 + 1 + 255 + 2]) {
  out[0] = static_cast<uint8_t>(time >> 24);
  out[1] = static_cast<uint8_t>(time >> 16);
  out[2] = static_cast<uint8_t>(time >> 8);
  out[3] = static_cast<uint8_t>(time);
  if (t.addr_type == VC_ADDR_DOMAIN) {
    size_t n = strnlen(reinterpret_cast<const char*>(t.addr), sizeof t.addr);
    if (n == 0 || n > 254) return 0;
  } else if (t.addr_type != VC_ADDR_IPV4 && t.addr_type != VC_ADDR_IPV6) {
    return 0;
  }
  size_t a = encode_target(kSocksAddress, t, out + 4);
  return a == 0 ? 0 : 4 + a;
}

bool Writer::begin(std::vector<uint8_t>& out) {
  uint8_t nonce[kNonceSize];
  RAND_bytes(nonce, sizeof nonce);
  bool ok = password_.key<kKeySize>(&derive_key, nonce, [&](const uint8_t* key) { return cipher_.init(key, nonce); });
  if (ok) out.insert(out.end(), nonce, nonce + sizeof nonce);
  return ok;
}

bool Writer::fragment(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out, const char** why) {
  if (len == 0 || len > kMaxFragment) {
    *why = "invalid payload length";
    return false;
  }
  size_t mark = out.size();
  const uint8_t head[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  if (!cipher_.seal(head, 2, out)) {
    *why = "length encrypt failed";
    return false;
  }
  if (!cipher_.seal(bytes, len, out)) {
    out.resize(mark);
    *why = "payload encrypt failed";
    return false;
  }
  return true;
}

bool Writer::fragments(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out, const char** why) {
  for (size_t at = 0; at < len; at += kMaxFragment)
    if (!fragment(bytes + at, std::min(kMaxFragment, len - at), out, why)) return false;
  return true;
}

Reader::Result Reader::next(std::vector<uint8_t>& payload) {
  payload.clear();
  if (!cipher_.ready()) {
    if (rx_.size() < kNonceSize) return Result::need_more;
    const uint8_t* nonce = rx_.data();
    if (!password_.key<kKeySize>(&derive_key, nonce, [&](const uint8_t* key) { return cipher_.init(key, nonce); }))
      return fail("server key derivation failed");
    consume(kNonceSize);
  }
  if (pending_ == 0) {
    if (rx_.size() < kSealedLength) return Result::need_more;
    uint8_t head[kSealedLength];
    size_t n = 0;
    if (!cipher_.open(rx_.data(), kSealedLength, head, &n) || n != 2) return fail("length decrypt failed");
    size_t len = (size_t{head[0]} << 8) | head[1];
    if (len == 0 || len > kMaxFragment) return fail("invalid payload length");
    consume(kSealedLength);
    pending_ = len;
  }
  if (rx_.size() < pending_ + kTag) return Result::need_more;
  payload.resize(pending_);
  size_t n = 0;
  if (!cipher_.open(rx_.data(), pending_ + kTag, payload.data(), &n) || n != pending_) {
    payload.clear();
    return fail("payload decrypt failed");
  }
  consume(pending_ + kTag);
  pending_ = 0;
  return Result::payload;
}

}  // namespace vc::brook
