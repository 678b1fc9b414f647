#include "protocol/ssr_auth.h"

#include <openssl/aes.h>
#include <openssl/base64.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "common/byte_order.h"
#include "protocol/ssr_cipher.h"

namespace vc::ssr {
namespace {

constexpr size_t kFirstData = 1200;   // data bytes beside the authentication block
constexpr size_t kUnit = 8100;        // data bytes of a later packet
constexpr size_t kMaxPacket = 8191;   // a packet's length field
constexpr size_t kStageCap = 65536;

uint32_t random32() {
  uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v) != 1) return 0;
  return v;
}

uint16_t random16() { return static_cast<uint16_t>(random32()); }

void put_le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

ClientIdentity fresh_identity() { return ClientIdentity{random32(), (random32() & 0xFFFFFF) + 1}; }

}  // namespace

ClientIdentity ClientIds::next(const uint8_t* key, size_t key_len) {
  if (key_len > sizeof key_) key_len = sizeof key_;
  std::lock_guard<std::mutex> lock(mu_);
  if (seen_ && key_len_ == key_len && memcmp(key_, key, key_len) == 0) {
    last_.connection_id += 1;
    if (last_.connection_id > 0xFF000000u) {
      last_.client_id = random32();
      last_.connection_id = random32() & 0xFFFFFF;
    }
  } else {
    memcpy(key_, key, key_len);
    key_len_ = key_len;
    seen_ = true;
    last_ = fresh_identity();
  }
  return last_;
}

AuthAes128::AuthAes128(bool sha1, const uint8_t* key, size_t key_len, const char* protocol_param, ClientIds* ids)
    : sha1_(sha1), key_len_(key_len > 32 ? 32 : key_len), user_key_len_(key_len_) {
  memcpy(key_, key, key_len_);
  memcpy(user_key_, key, key_len_);
  const char* colon = protocol_param != nullptr ? strchr(protocol_param, ':') : nullptr;
  if (colon != nullptr && colon > protocol_param && colon[1] != '\0' && colon - protocol_param <= 31) {
    std::string id(protocol_param, static_cast<size_t>(colon - protocol_param));
    user_id_ = static_cast<uint32_t>(strtoul(id.c_str(), nullptr, 10));
    // The user's key is hashed with the protocol's own digest, as the
    // server does when it looks the user id up.
    const uint8_t* secret = reinterpret_cast<const uint8_t*>(colon + 1);
    if (sha1_) {
      SHA1(secret, strlen(colon + 1), user_key_);
      user_key_len_ = 20;
    } else {
      MD5(secret, strlen(colon + 1), user_key_);
      user_key_len_ = 16;
    }
  } else {
    user_id_ = random32();
  }
  ident_ = ids != nullptr ? ids->next(key_, key_len_) : fresh_identity();
}

AuthAes128::~AuthAes128() {
  sodium_memzero(key_, sizeof key_);
  sodium_memzero(user_key_, sizeof user_key_);
  if (!plain_in_.empty()) sodium_memzero(plain_in_.data(), plain_in_.size());
}

void AuthAes128::mac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len, uint8_t* out) const {
  uint8_t full[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(sha1_ ? EVP_sha1() : EVP_md5(), key, key_len, data, len, full, &n);
  memcpy(out, full, 6);
}

// One data packet: length, its 2-byte tag, padding, data, 4-byte tag over
// everything before, keyed with the user key and the packet number.
bool AuthAes128::pack(const uint8_t* data, size_t len, size_t remaining, std::vector<uint8_t>& out) {
  size_t pad = random16() & (remaining < 901 ? 511 : 63);
  size_t pad_head = pad > 127 ? 3 : 1;
  size_t total = 4 + pad_head + pad + len + 4;
  if (len + pad + pad_head + 4 > 8187 || total > kMaxPacket || out.size() + total > kStageCap) return false;
  uint8_t mac_key[36];
  memcpy(mac_key, user_key_, user_key_len_);
  store_le32(mac_key + user_key_len_, ++pack_id_);
  size_t at = out.size();
  put_le16(out, static_cast<uint32_t>(total));
  uint8_t tag[6];
  mac(mac_key, user_key_len_ + 4, out.data() + at, 2, tag);
  out.insert(out.end(), tag, tag + 2);
  if (pad_head == 3) {
    out.push_back(0xff);
    put_le16(out, static_cast<uint32_t>(pad + 3));
  } else {
    out.push_back(static_cast<uint8_t>(pad + 1));
  }
  size_t pad_at = out.size();
  out.resize(pad_at + pad);
  RAND_bytes(out.data() + pad_at, pad);
  out.insert(out.end(), data, data + len);
  mac(mac_key, user_key_len_ + 4, out.data() + at, out.size() - at, tag);
  out.insert(out.end(), tag, tag + 4);
  return true;
}

bool AuthAes128::wrap(const uint8_t* data, size_t len, const uint8_t* send_iv, size_t iv_len,
                      std::vector<uint8_t>& out) {
  size_t pos = 0;
  if (!header_sent_) {
    size_t first = len < kFirstData ? len : kFirstData;
    size_t rnd_len = random16() & (len < 401 ? 1023 : 511);
    size_t total = 7 + 4 + 16 + 4 + first + rnd_len + 4;
    // Time, client id, connection id, packet length and padding length, as
    // one AES-128 block keyed from the user key and the protocol's name.
    uint8_t block[16];
    store_le32(block, static_cast<uint32_t>(time(nullptr)));
    store_le32(block + 4, ident_.client_id);
    store_le32(block + 8, ident_.connection_id);
    block[12] = static_cast<uint8_t>(total);
    block[13] = static_cast<uint8_t>(total >> 8);
    block[14] = static_cast<uint8_t>(rnd_len);
    block[15] = static_cast<uint8_t>(rnd_len >> 8);
    size_t b64_len = 0;
    EVP_EncodedLength(&b64_len, user_key_len_);
    std::string password(b64_len, '\0');
    size_t n = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(password.data()), user_key_, user_key_len_);
    password.resize(n);
    password += sha1_ ? "auth_aes128_sha1" : "auth_aes128_md5";
    uint8_t aes_key[16];
    bytes_to_key(password.c_str(), aes_key, 16);
    sodium_memzero(password.data(), password.size());
    AES_KEY aes;
    AES_set_encrypt_key(aes_key, 128, &aes);
    sodium_memzero(aes_key, sizeof aes_key);
    uint8_t encrypted[16];
    AES_encrypt(block, encrypted, &aes);
    sodium_memzero(&aes, sizeof aes);

    uint8_t mac_key[64];
    memcpy(mac_key, send_iv, iv_len);
    memcpy(mac_key + iv_len, key_, key_len_);
    size_t mac_key_len = iv_len + key_len_;
    size_t at = out.size();
    uint8_t tag[6];
    out.push_back(0);
    RAND_bytes(&out[at], 1);
    mac(mac_key, mac_key_len, out.data() + at, 1, tag);
    out.insert(out.end(), tag, tag + 6);
    size_t uid_at = out.size();
    out.resize(uid_at + 4);
    store_le32(out.data() + uid_at, user_id_);
    out.insert(out.end(), encrypted, encrypted + 16);
    mac(mac_key, mac_key_len, out.data() + uid_at, 20, tag);
    out.insert(out.end(), tag, tag + 4);
    size_t pad_at = out.size();
    out.resize(pad_at + rnd_len);
    RAND_bytes(out.data() + pad_at, rnd_len);
    out.insert(out.end(), data, data + first);
    mac(user_key_, user_key_len_, out.data() + at, out.size() - at, tag);
    out.insert(out.end(), tag, tag + 4);
    sodium_memzero(mac_key, sizeof mac_key);
    header_sent_ = true;
    pos = first;
  }
  while (pos < len) {
    size_t take = len - pos < kUnit ? len - pos : kUnit;
    if (!pack(data + pos, take, len - pos, out)) return false;
    pos += take;
  }
  return out.size() <= kStageCap;
}

bool AuthAes128::unwrap(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  if (plain_in_.size() + len > kStageCap) return false;
  plain_in_.insert(plain_in_.end(), data, data + len);
  size_t at = 0;
  bool ok = true;
  while (plain_in_.size() - at > 4) {
    const uint8_t* p = plain_in_.data() + at;
    uint8_t mac_key[36];
    memcpy(mac_key, user_key_, user_key_len_);
    store_le32(mac_key + user_key_len_, recv_id_);
    uint8_t tag[6];
    mac(mac_key, user_key_len_ + 4, p, 2, tag);
    size_t length = p[0] | (p[1] << 8);
    if (memcmp(tag, p + 2, 2) != 0 || length < 7 || length > kMaxPacket) {
      ok = false;
      break;
    }
    if (plain_in_.size() - at < length) break;
    mac(mac_key, user_key_len_ + 4, p, length - 4, tag);
    if (memcmp(tag, p + length - 4, 4) != 0) {
      ok = false;
      break;
    }
    size_t start = p[4] < 255 ? p[4] + 4u : (p[5] | (p[6] << 8)) + 4u;
    if (start > length - 4) {
      ok = false;
      break;
    }
    out.insert(out.end(), p + start, p + length - 4);
    ++recv_id_;
    at += length;
  }
  plain_in_.erase(plain_in_.begin(), plain_in_.begin() + static_cast<std::ptrdiff_t>(at));
  return ok;
}

}  // namespace vc::ssr
