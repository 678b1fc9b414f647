#include "transport/mkcp_codec.h"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>
#include <strings.h>

#include "common/byte_order.h"
#include "common/fnv.h"

namespace vc::mkcp {

int header_type(const char* name) {
  if (name == nullptr) return 0;
  static const char* const kNames[] = {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};
  for (int i = 0; i < 6; ++i)
    if (strcasecmp(name, kNames[i]) == 0) return i;
  return 0;
}

size_t header_size(int type) {
  static const size_t kSizes[] = {0, 4, 4, 13, 13, 4};
  return type >= 0 && type <= 5 ? kSizes[type] : 0;
}

void write_header(int type, uint8_t* out) {
  size_t n = header_size(type);
  if (n == 0) return;
  RAND_bytes(out, n);
  switch (type) {
    case 1: out[0] = 0x80; out[1] = 0x60; break;
    case 2: out[0] = 0x41; break;
    case 3: out[0] = 0xA1; out[1] = 0x08; break;
    case 4: out[0] = 0x14; out[1] = 0xFE; out[2] = 0xFF; break;
    case 5: out[0] = 0x04; out[1] = out[2] = out[3] = 0; break;
    default: break;
  }
}

Seal::Seal(const char* seed) {
  if (seed == nullptr) return;
  aead_ = true;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(seed), strlen(seed), digest);
  ready_ = EVP_AEAD_CTX_init(&ctx_, EVP_aead_aes_128_gcm(), digest, 16, 16, nullptr) == 1;
  memset(digest, 0, sizeof digest);
}

Seal::~Seal() {
  if (ready_) EVP_AEAD_CTX_cleanup(&ctx_);
}

size_t Seal::seal(const uint8_t* plain, size_t n, uint8_t* out) const {
  if (aead_) {
    if (!ready_) return 0;
    RAND_bytes(out, 12);
    size_t len = 0;
    if (EVP_AEAD_CTX_seal(&ctx_, out + 12, &len, n + 16, out, 12, plain, n, nullptr, 0) != 1) return 0;
    return 12 + len;
  }
  if (n > 0xFFFF) return 0;
  store_be16(out + 4, static_cast<uint32_t>(n));
  memcpy(out + 6, plain, n);
  store_be32(out, fnv1a32(out + 4, n + 2));
  size_t total = n + 6;
  // XOR forward over the block padded to a multiple of 4: padding bytes
  // only ever follow the sent ones, so they need not exist.
  for (size_t i = 4; i < total; ++i) out[i] ^= out[i - 4];
  return total;
}

long Seal::open(const uint8_t* in, size_t n, uint8_t* out) const {
  if (aead_) {
    if (!ready_ || n < 29 || n > kMaxDatagram + kAeadOverhead) return -1;
    size_t len = 0;
    if (EVP_AEAD_CTX_open(&ctx_, out, &len, n, in, 12, in + 12, n - 12, nullptr, 0) != 1) return -1;
    return static_cast<long>(len);
  }
  if (n < kSimpleOverhead) return -1;
  uint8_t block[kMaxDatagram];
  if (n > sizeof block) return -1;
  memcpy(block, in, n);
  for (size_t i = n - 1; i >= 4; --i) block[i] ^= block[i - 4];
  if (load_be16(block + 4) != n - kSimpleOverhead) return -1;
  if (load_be32(block) != fnv1a32(block + 4, n - 4)) return -1;
  memcpy(out, block + 6, n - kSimpleOverhead);
  return static_cast<long>(n - kSimpleOverhead);
}

size_t parse(const uint8_t* p, size_t n, Segment& s) {
  if (n < 4) return 0;
  s.conv = static_cast<uint16_t>(load_be16(p));
  s.command = p[2];
  s.option = p[3];
  // The fixed part of each command: the head's three numbers, then a data
  // length (2 bytes) or an acknowledgement count (1 byte).
  size_t fixed = 0;
  switch (s.command) {
    case kData: fixed = 18; break;
    case kAck: fixed = 17; break;
    case kTerminate:
    case kPing: fixed = 16; break;
    default: return 0;
  }
  if (n < fixed) return 0;
  s.a = load_be32(p + 4);
  s.b = load_be32(p + 8);
  s.c = load_be32(p + 12);
  if (s.command == kData) {
    s.length = static_cast<uint16_t>(load_be16(p + 16));
    if (n < 18u + s.length) return 0;
    s.payload = p + 18;
    return 18u + s.length;
  }
  if (s.command == kAck) {
    s.count = p[16];
    if (n < 17u + 4u * s.count) return 0;
    s.numbers = p + 17;
    return 17u + 4u * s.count;
  }
  return 16;
}

uint32_t ack_number(const Segment& s, size_t i) { return load_be32(s.numbers + 4 * i); }

namespace {

// The 16 bytes every segment starts with: conversation, command, option and
// three numbers whose meaning the command gives.
size_t encode_head(uint8_t* out, uint16_t conv, uint8_t command, uint8_t option, uint32_t a, uint32_t b, uint32_t c) {
  store_be16(out, conv);
  out[2] = command;
  out[3] = option;
  store_be32(out + 4, a);
  store_be32(out + 8, b);
  store_be32(out + 12, c);
  return 16;
}

}  // namespace

size_t encode_data(uint8_t* out, uint16_t conv, uint8_t option, uint32_t ts, uint32_t number, uint32_t sending_next,
                   const uint8_t* payload, uint16_t length) {
  encode_head(out, conv, kData, option, ts, number, sending_next);
  store_be16(out + 16, length);
  if (length > 0) memcpy(out + 18, payload, length);
  return 18u + length;
}

size_t encode_ack(uint8_t* out, uint16_t conv, uint8_t option, uint32_t window, uint32_t receiving_next, uint32_t ts,
                  const uint32_t* numbers, uint8_t count) {
  encode_head(out, conv, kAck, option, window, receiving_next, ts);
  out[16] = count;
  for (size_t i = 0; i < count; ++i) store_be32(out + 17 + 4 * i, numbers[i]);
  return 17u + 4u * count;
}

size_t encode_command(uint8_t* out, uint16_t conv, uint8_t command, uint8_t option, uint32_t sending_next,
                      uint32_t receiving_next, uint32_t rto) {
  return encode_head(out, conv, command, option, sending_next, receiving_next, rto);
}

}  // namespace vc::mkcp
