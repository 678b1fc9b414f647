#include "protocol/snell_codec.h"

#include <sodium.h>
#include <string.h>

#include <algorithm>

namespace vc::snell {

bool derive_key(const uint8_t* psk, size_t psk_len, const uint8_t salt[kSaltSize], uint8_t key[kKeySize]) {
  static_assert(crypto_pwhash_SALTBYTES == kSaltSize);
  if (sodium_init() < 0) return false;
  uint8_t out[32];
  static const char kEmpty = 0;
  const char* pw = psk_len > 0 ? reinterpret_cast<const char*>(psk) : &kEmpty;
  bool ok = crypto_pwhash(out, sizeof out, pw, psk_len, salt, 3, 8192, crypto_pwhash_ALG_ARGON2ID13) == 0;
  if (ok) memcpy(key, out, kKeySize);
  sodium_memzero(out, sizeof out);
  return ok;
}

void mix_padding(uint8_t* padding, size_t padding_len, uint8_t* sealed, size_t sealed_len) {
  size_t n = std::min(padding_len, sealed_len);
  for (size_t i = 0; i < n; i += 2) std::swap(padding[i], sealed[i]);
}

bool Writer::begin(std::vector<uint8_t>& out) {
  uint8_t salt[kSaltSize];
  randombytes_buf(salt, sizeof salt);
  if (!psk_.key<kKeySize>(&derive_key, salt, [&](const uint8_t* key) { return cipher_.init(key); })) return false;
  if (first_padding_ == 0) first_padding_ = static_cast<uint16_t>(256 + randombytes_uniform(256));
  out.insert(out.end(), salt, salt + sizeof salt);
  return true;
}

bool Writer::frame(const uint8_t* chunk, size_t len, std::vector<uint8_t>& out) {
  if (len > kMaxChunk) return false;
  size_t mark = out.size();
  if (!cipher_.ready() && !begin(out)) return false;
  size_t padding = 0;
  if (!padded_) {
    padded_ = true;
    if (len > 0) padding = first_padding_;
  }
  uint8_t head[kHeaderSize] = {4, 0, 0, static_cast<uint8_t>(padding >> 8), static_cast<uint8_t>(padding),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  if (!cipher_.seal(head, sizeof head, out)) {
    out.resize(mark);
    return false;
  }
  if (len == 0) return true;
  if (padding == 0) {
    // No mixing: seal straight into the output.
    if (!cipher_.seal(chunk, len, out)) {
      out.resize(mark);
      return false;
    }
    return true;
  }
  std::vector<uint8_t> sealed;
  sealed.reserve(len + kTag);
  if (!cipher_.seal(chunk, len, sealed)) {
    out.resize(mark);
    return false;
  }
  if (padding > 0) {
    uint8_t pad[kMaxPadding];
    randombytes_buf(pad, padding);
    mix_padding(pad, padding, sealed.data(), sealed.size());
    out.insert(out.end(), pad, pad + padding);
  }
  out.insert(out.end(), sealed.begin(), sealed.end());
  return true;
}

bool Writer::frames(const uint8_t* bytes, size_t len, std::vector<uint8_t>& out) {
  if (len == 0) return frame(nullptr, 0, out);
  for (size_t at = 0; at < len; at += kMaxChunk)
    if (!frame(bytes + at, std::min(kMaxChunk, len - at), out)) return false;
  return true;
}

Reader::Result Reader::next(std::vector<uint8_t>& payload) {
  payload.clear();
  if (!cipher_.ready()) {
    if (rx_.size() < kSaltSize) return Result::need_more;
    if (!psk_.key<kKeySize>(&derive_key, rx_.data(), [&](const uint8_t* key) { return cipher_.init(key); }))
      return fail("subkey derivation failed");
    consume(kSaltSize);
  }
  if (!header_parsed_) {
    if (rx_.size() < kSealedHeader) return Result::need_more;
    uint8_t head[kSealedHeader];
    size_t n = 0;
    if (!cipher_.open(rx_.data(), kSealedHeader, head, &n) || n != kHeaderSize || head[0] != 4 || head[1] != 0 ||
        head[2] != 0)
      return fail("header decrypt failed");
    padding_ = (size_t{head[3]} << 8) | head[4];
    length_ = (size_t{head[5]} << 8) | head[6];
    consume(kSealedHeader);
    if (padding_ > kMaxPadding || length_ > kMaxChunk) return fail("invalid frame length");
    if (length_ == 0) return padding_ == 0 ? Result::end : fail("padding without payload");
    if (padding_ + length_ > kMaxFrameBody) return fail("invalid frame length");
    header_parsed_ = true;
  }
  size_t sealed = length_ + kTag;
  if (rx_.size() < padding_ + sealed) return Result::need_more;
  uint8_t* body = rx_.data();
  mix_padding(body, padding_, body + padding_, sealed);
  payload.resize(length_);
  size_t n = 0;
  if (!cipher_.open(body + padding_, sealed, payload.data(), &n) || n != length_) {
    payload.clear();
    return fail("payload decrypt failed");
  }
  consume(padding_ + sealed);
  header_parsed_ = false;
  return Result::payload;
}

}  // namespace vc::snell
