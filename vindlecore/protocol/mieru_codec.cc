#include "protocol/mieru_codec.h"

#include <openssl/digest.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <string.h>

#include <string>

#include "common/byte_order.h"

namespace vc::mieru {

bool derive_key(const char* user, const char* password, uint64_t unix_time, uint8_t key[kKeySize]) {
  std::string material(password != nullptr ? password : "");
  material.push_back('\0');
  if (user != nullptr) material += user;
  uint8_t hashed[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(material.data()), material.size(), hashed);
  OPENSSL_cleanse(material.data(), material.size());
  uint64_t rounded = unix_time / 120 * 120;
  uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(rounded >> (56 - 8 * i));
  uint8_t salt[SHA256_DIGEST_LENGTH];
  SHA256(be, sizeof be, salt);
  bool ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(hashed), sizeof hashed, salt, sizeof salt, 64,
                              EVP_sha256(), kKeySize, key) == 1;
  OPENSSL_cleanse(hashed, sizeof hashed);
  return ok;
}

Cipher::~Cipher() { sodium_memzero(key_, sizeof key_); }

void Cipher::init(const uint8_t key[kKeySize], const uint8_t nonce[kNonceSize]) {
  memcpy(key_, key, kKeySize);
  memcpy(nonce_, nonce, kNonceSize);
  ready_ = true;
  used_ = false;
}

void Cipher::step() {
  for (size_t i = kNonceSize; i-- > 0;)
    if (++nonce_[i] != 0) break;
}

bool Cipher::seal(const uint8_t* in, size_t len, std::vector<uint8_t>& out) {
  if (!ready_) return false;
  if (used_) step();
  used_ = true;
  size_t at = out.size();
  out.resize(at + len + kTag);
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + at, &n, in, len, nullptr, 0, nullptr, nonce_, key_) !=
      0) {
    out.resize(at);
    return false;
  }
  return true;
}

bool Cipher::open(const uint8_t* in, size_t len, uint8_t* out) {
  if (!ready_ || len < kTag) return false;
  if (used_) step();
  used_ = true;
  unsigned long long n = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &n, nullptr, in, len, nullptr, 0, nonce_, key_) == 0;
}

void draw_nonce(uint8_t nonce[kNonceSize]) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
  randombytes_buf(nonce, kNonceSize);
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(kAlphabet[nonce[i] % 64]);
}

Writer::~Writer() = default;

void Writer::begin(const uint8_t key[kKeySize], std::vector<uint8_t>& out) {
  uint8_t nonce[kNonceSize];
  draw_nonce(nonce);
  cipher_.init(key, nonce);
  out.insert(out.end(), nonce, nonce + kNonceSize);
}

namespace {
}  // namespace

bool Writer::segment(const SegmentFields& f, const uint8_t* payload, size_t len, std::vector<uint8_t>& out,
                     const char** why) {
  if (len > kMaxPayload) {
    *why = "payload encrypt failed";
    return false;
  }
  uint8_t m[kMetadata] = {};
  m[0] = f.type;
  store_be32(m + 2, f.minutes);
  store_be32(m + 6, f.session_id);
  store_be32(m + 10, f.seq);
  if (f.type >= 2 && f.type <= 5) {
    m[15] = static_cast<uint8_t>(len >> 8);
    m[16] = static_cast<uint8_t>(len);
  } else {
    store_be32(m + 14, f.ack);
    m[18] = 0xff;
    m[19] = 0xff;
    m[22] = static_cast<uint8_t>(len >> 8);
    m[23] = static_cast<uint8_t>(len);
  }
  size_t mark = out.size();
  if (!cipher_.seal(m, sizeof m, out)) {
    *why = "metadata encrypt failed";
    return false;
  }
  if (len > 0 && !cipher_.seal(payload, len, out)) {
    out.resize(mark);
    *why = "payload encrypt failed";
    return false;
  }
  return true;
}

Reader::Reader(const uint8_t key[kKeySize]) { memcpy(key_, key, kKeySize); }
Reader::~Reader() { sodium_memzero(key_, sizeof key_); }

Reader::Result Reader::next(uint8_t* type, std::vector<uint8_t>& payload) {
  payload.clear();
  if (!cipher_.ready()) {
    if (rx_.size() < kNonceSize) return Result::need_more;
    cipher_.init(key_, rx_.data());
    consume(kNonceSize);
  }
  if (!have_meta_) {
    if (rx_.size() < kSealedMetadata) return Result::need_more;
    if (!cipher_.open(rx_.data(), kSealedMetadata, meta_)) return fail("metadata decrypt failed");
    consume(kSealedMetadata);
    have_meta_ = true;
  }
  size_t prefix = 0, length = 0, suffix = 0;
  uint8_t t = meta_[0];
  if (t >= 2 && t <= 5) {
    length = (size_t{meta_[15]} << 8) | meta_[16];
    suffix = meta_[17];
  } else if (t >= 6 && t <= 9) {
    prefix = meta_[21];
    length = (size_t{meta_[22]} << 8) | meta_[23];
    suffix = meta_[24];
  } else {
    return fail("bad protocolType");
  }
  if (length > kMaxPayload) return fail("payload decrypt failed");
  size_t sealed = length > 0 ? length + kTag : 0;
  size_t whole = prefix + sealed + suffix;
  if (rx_.size() < whole) return Result::need_more;
  if (length > 0) {
    payload.resize(length);
    if (!cipher_.open(rx_.data() + prefix, sealed, payload.data())) {
      payload.clear();
      return fail("payload decrypt failed");
    }
  }
  consume(whole);
  have_meta_ = false;
  *type = t;
  return Result::segment;
}

}  // namespace vc::mieru
