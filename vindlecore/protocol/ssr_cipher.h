// The stream ciphers of ShadowsocksR (and of classic Shadowsocks): the key
// from the password by the MD5 BytesToKey rule, a random IV in front of the
// first ciphertext of each direction.
#pragma once

#include <openssl/aes.h>
#include <openssl/rc4.h>
#include <stddef.h>
#include <stdint.h>

namespace vc::ssr {

enum class CipherKind { cfb, ctr, rc4_md5, chacha20 };

struct CipherSpec {
  const char* name;
  CipherKind kind;
  size_t key_len, iv_len;
};

// The cipher of a method name, or null for a name this client does not
// speak (never a silent stand-in).
const CipherSpec* find_cipher(const char* name);

// OpenSSL's BytesToKey with MD5, no salt, one round.
void bytes_to_key(const char* password, uint8_t* key, size_t key_len);

// One direction of a stream cipher.
class StreamCipher {
 public:
  StreamCipher() = default;
  ~StreamCipher();
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;
  bool init(const CipherSpec& spec, const uint8_t* key, const uint8_t* iv, bool encrypt);
  // Transforms n bytes in place.
  void apply(uint8_t* p, size_t n);

 private:
  CipherKind kind_ = CipherKind::ctr;
  bool encrypt_ = true;
  AES_KEY aes_{};
  uint8_t iv_[16]{};
  uint8_t ecount_[16]{};
  unsigned num_ = 0;
  int cfb_num_ = 0;
  RC4_KEY rc4_{};
  uint8_t chacha_key_[32]{};
  uint8_t chacha_iv_[8]{};
  uint64_t position_ = 0;
};

}  // namespace vc::ssr
