// A stream protocol's AEAD direction: AES-GCM (or another BoringSSL AEAD)
// with a 12-byte nonce that counts up as a little-endian number after every
// seal or open. Some protocols count in all 12 bytes, some in the first 8
// and leave the last 4 as they started. Beside it, the secret such a
// direction's key is derived from.
#pragma once

#include <openssl/aead.h>
#include <openssl/mem.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vc {

class CounterAead {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTag = 16;

  CounterAead() = default;
  ~CounterAead();
  CounterAead(const CounterAead&) = delete;
  CounterAead& operator=(const CounterAead&) = delete;

  // `counter_bytes` (1 to 12) of the nonce count; the key is wiped by the
  // caller once this returns.
  bool init(const EVP_AEAD* aead, const uint8_t* key, size_t key_len, const uint8_t nonce[kNonceSize],
            size_t counter_bytes);
  bool ready() const { return ready_; }
  // Appends the sealed bytes (len + 16) to out.
  bool seal(const uint8_t* in, size_t len, std::vector<uint8_t>& out);
  // out receives len - 16 bytes.
  bool open(const uint8_t* in, size_t len, uint8_t* out, size_t* out_len);

 private:
  void step();
  EVP_AEAD_CTX ctx_{};
  uint8_t nonce_[kNonceSize] = {};
  size_t counter_bytes_ = kNonceSize;
  bool ready_ = false;
};

// The password or pre-shared key a direction's key is derived from, with the
// salt (or nonce) that direction opens with; wiped when the direction goes.
class DirectionSecret {
 public:
  // Writes the derived key for salt; false when the derivation fails.
  using Derive = bool (*)(const uint8_t* secret, size_t len, const uint8_t* salt, uint8_t* key);

  DirectionSecret(const uint8_t* bytes, size_t len) : bytes_(bytes, bytes + len) {}
  ~DirectionSecret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  DirectionSecret(const DirectionSecret&) = delete;
  DirectionSecret& operator=(const DirectionSecret&) = delete;

  // Derives the kKeySize-byte key for salt and hands it to init (a callable
  // taking the key, true when the cipher took it); the key is wiped after.
  template <size_t kKeySize, class Init>
  bool key(Derive derive, const uint8_t* salt, Init init) const {
    uint8_t derived[kKeySize];
    bool ok = derive(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size(), salt, derived) && init(derived);
    OPENSSL_cleanse(derived, sizeof derived);
    return ok;
  }

 private:
  std::string bytes_;
};

}  // namespace vc
