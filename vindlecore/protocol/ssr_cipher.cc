#include "protocol/ssr_cipher.h"

#include <openssl/md5.h>
#include <sodium.h>
#include <string.h>

namespace vc::ssr {

namespace {
const CipherSpec kCiphers[] = {
    {"aes-128-cfb", CipherKind::cfb, 16, 16},     {"aes-192-cfb", CipherKind::cfb, 24, 16},
    {"aes-256-cfb", CipherKind::cfb, 32, 16},     {"aes-128-ctr", CipherKind::ctr, 16, 16},
    {"aes-192-ctr", CipherKind::ctr, 24, 16},     {"aes-256-ctr", CipherKind::ctr, 32, 16},
    {"rc4-md5", CipherKind::rc4_md5, 16, 16},     {"chacha20", CipherKind::chacha20, 32, 8},
};
}  // namespace

const CipherSpec* find_cipher(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& c : kCiphers)
    if (strcmp(name, c.name) == 0) return &c;
  return nullptr;
}

void bytes_to_key(const char* password, uint8_t* key, size_t key_len) {
  size_t plen = strlen(password);
  uint8_t block[MD5_DIGEST_LENGTH];
  size_t have = 0;
  bool first = true;
  while (have < key_len) {
    MD5_CTX c;
    MD5_Init(&c);
    if (!first) MD5_Update(&c, block, sizeof block);
    MD5_Update(&c, password, plen);
    MD5_Final(block, &c);
    first = false;
    size_t n = key_len - have < sizeof block ? key_len - have : sizeof block;
    memcpy(key + have, block, n);
    have += n;
  }
  memset(block, 0, sizeof block);
}

StreamCipher::~StreamCipher() {
  sodium_memzero(&aes_, sizeof aes_);
  sodium_memzero(&rc4_, sizeof rc4_);
  sodium_memzero(chacha_key_, sizeof chacha_key_);
}

bool StreamCipher::init(const CipherSpec& spec, const uint8_t* key, const uint8_t* iv, bool encrypt) {
  kind_ = spec.kind;
  encrypt_ = encrypt;
  switch (kind_) {
    case CipherKind::cfb:
    case CipherKind::ctr:
      memcpy(iv_, iv, 16);
      return AES_set_encrypt_key(key, static_cast<unsigned>(spec.key_len * 8), &aes_) == 0;
    case CipherKind::rc4_md5: {
      uint8_t material[32];
      memcpy(material, key, 16);
      memcpy(material + 16, iv, 16);
      uint8_t k[MD5_DIGEST_LENGTH];
      MD5(material, sizeof material, k);
      RC4_set_key(&rc4_, sizeof k, k);
      sodium_memzero(k, sizeof k);
      return true;
    }
    case CipherKind::chacha20:
      memcpy(chacha_key_, key, 32);
      memcpy(chacha_iv_, iv, 8);
      return sodium_init() >= 0;
  }
  return false;
}

void StreamCipher::apply(uint8_t* p, size_t n) {
  if (n == 0) return;
  switch (kind_) {
    case CipherKind::cfb:
      AES_cfb128_encrypt(p, p, n, &aes_, iv_, &cfb_num_, encrypt_ ? AES_ENCRYPT : AES_DECRYPT);
      break;
    case CipherKind::ctr:
      AES_ctr128_encrypt(p, p, n, &aes_, iv_, ecount_, &num_);
      break;
    case CipherKind::rc4_md5:
      RC4(&rc4_, n, p, p);
      break;
    case CipherKind::chacha20: {
      // The keystream runs in 64-byte blocks: a position inside a block is
      // reached by padding the input in front.
      size_t pad = static_cast<size_t>(position_ % 64);
      uint8_t buf[4096 + 64];
      size_t done = 0;
      while (done < n) {
        size_t take = n - done < 4096 ? n - done : 4096;
        memset(buf, 0, pad);
        memcpy(buf + pad, p + done, take);
        crypto_stream_chacha20_xor_ic(buf, buf, pad + take, chacha_iv_, position_ / 64, chacha_key_);
        memcpy(p + done, buf + pad, take);
        position_ += take;
        done += take;
        pad = static_cast<size_t>(position_ % 64);
      }
      break;
    }
  }
}

}  // namespace vc::ssr
