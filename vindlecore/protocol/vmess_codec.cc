#include "protocol/vmess_codec.h"

#include <openssl/aes.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/mem.h>
#include <openssl/sha.h>
#include <string.h>

#include "common/fnv.h"

namespace vc::vmess {
namespace {

std::string sha256(const std::string& m) {
  uint8_t d[32];
  SHA256(reinterpret_cast<const uint8_t*>(m.data()), m.size(), d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

// HMAC at `level` over msg; level 0 is plain SHA-256 and level i an HMAC
// whose hash is level i-1, keyed with keys[i-1].
std::string level_hash(const std::vector<std::string>& keys, size_t level, const std::string& msg) {
  if (level == 0) return sha256(msg);
  std::string k = keys[level - 1];
  if (k.size() > 64) k = level_hash(keys, level - 1, k);
  k.resize(64, '\0');
  std::string ipad(64, '\0'), opad(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    ipad[i] = static_cast<char>(k[i] ^ 0x36);
    opad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  return level_hash(keys, level - 1, opad + level_hash(keys, level - 1, ipad + msg));
}

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The response header's length or header key and nonce, each from its label.
bool header_aead(const ResponseKeys& k, const char* key_label, const char* iv_label, const uint8_t* in, size_t n,
                 uint8_t* out, size_t* out_len, size_t out_cap, bool seal) {
  std::string key = kdf(bytes_of(k.key, 16), {key_label});
  std::string iv = kdf(bytes_of(k.iv, 16), {iv_label});
  bssl::ScopedEVP_AEAD_CTX ctx;
  if (!EVP_AEAD_CTX_init(ctx.get(), EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(key.data()), 16,
                         EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr))
    return false;
  const uint8_t* nonce = reinterpret_cast<const uint8_t*>(iv.data());
  return seal ? EVP_AEAD_CTX_seal(ctx.get(), out, out_len, out_cap, nonce, 12, in, n, nullptr, 0) == 1
              : EVP_AEAD_CTX_open(ctx.get(), out, out_len, out_cap, nonce, 12, in, n, nullptr, 0) == 1;
}

constexpr const char* kLenKey = "AEAD Resp Header Len Key";
constexpr const char* kLenIv = "AEAD Resp Header Len IV";
constexpr const char* kHeadKey = "AEAD Resp Header Key";
constexpr const char* kHeadIv = "AEAD Resp Header IV";

void chunk_nonce(uint16_t count, const uint8_t iv[16], uint8_t nonce[12]) {
  nonce[0] = static_cast<uint8_t>(count >> 8);
  nonce[1] = static_cast<uint8_t>(count & 0xff);
  memcpy(nonce + 2, iv + 2, 10);
}

bool chunk_ctx(bssl::ScopedEVP_AEAD_CTX& ctx, bool chacha, const uint8_t key[32]) {
  if (EVP_AEAD_CTX_aead(ctx.get()) != nullptr) return true;
  const EVP_AEAD* alg = chacha ? EVP_aead_chacha20_poly1305() : EVP_aead_aes_128_gcm();
  return EVP_AEAD_CTX_init(ctx.get(), alg, key, chacha ? 32 : 16, EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr) == 1;
}

}  // namespace

std::string kdf(const std::string& key, std::initializer_list<std::string> path) {
  std::vector<std::string> keys{"VMess AEAD KDF"};
  keys.insert(keys.end(), path.begin(), path.end());
  return level_hash(keys, keys.size(), key);
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void chunk_key(bool chacha, const uint8_t key[16], uint8_t out[32]) {
  memset(out, 0, 32);
  if (!chacha) {
    memcpy(out, key, 16);
    return;
  }
  MD5(key, 16, out);
  MD5(out, 16, out + 16);
}

ResponseKeys response_keys(const uint8_t request_key[16], const uint8_t request_iv[16], uint8_t v, bool chacha) {
  ResponseKeys k{};
  uint8_t d[32];
  SHA256(request_key, 16, d);
  memcpy(k.key, d, 16);
  SHA256(request_iv, 16, d);
  memcpy(k.iv, d, 16);
  k.v = v;
  k.chacha = chacha;
  OPENSSL_cleanse(d, sizeof d);
  return k;
}

size_t build_request_header(const RequestFields& f, uint8_t* out) {
  if (f.padding_len > 15 || f.address_len > 259) return 0;
  size_t i = 0;
  out[i++] = 1;
  memcpy(out + i, f.iv, 16);
  i += 16;
  memcpy(out + i, f.key, 16);
  i += 16;
  out[i++] = f.v;
  out[i++] = 0x01;
  out[i++] = static_cast<uint8_t>((f.padding_len << 4) | (f.chacha ? 4 : 3));
  out[i++] = 0;
  out[i++] = f.command;
  if (f.address != nullptr && f.address_len > 0) {
    memcpy(out + i, f.address, f.address_len);
    i += f.address_len;
  }
  if (f.padding_len > 0) {
    memcpy(out + i, f.padding, f.padding_len);
    i += f.padding_len;
  }
  uint32_t h = fnv1a32(out, i);
  out[i++] = static_cast<uint8_t>(h >> 24);
  out[i++] = static_cast<uint8_t>(h >> 16);
  out[i++] = static_cast<uint8_t>(h >> 8);
  out[i++] = static_cast<uint8_t>(h);
  return i;
}

void command_key(const uint8_t id[16], uint8_t out[16]) {
  uint8_t seed[16 + 36];
  memcpy(seed, id, 16);
  memcpy(seed + 16, "c48619fe-8f02-49e0-b9e9-edf763e17e21", 36);
  MD5(seed, sizeof seed, out);
}

bool seal_request_header(const uint8_t cmd_key[16], const uint8_t* header, size_t n, uint64_t now,
                         std::vector<uint8_t>& out) {
  if (n > 0xffff) return false;
  std::string cmd = bytes_of(cmd_key, 16);
  uint8_t auth[16];
  for (int k = 0; k < 8; ++k) auth[k] = static_cast<uint8_t>(now >> (56 - 8 * k));
  if (RAND_bytes(auth + 8, 4) != 1) return false;
  uint32_t c = crc32(auth, 12);
  auth[12] = static_cast<uint8_t>(c >> 24);
  auth[13] = static_cast<uint8_t>(c >> 16);
  auth[14] = static_cast<uint8_t>(c >> 8);
  auth[15] = static_cast<uint8_t>(c);
  std::string auth_key = kdf(cmd, {"AES Auth ID Encryption"});
  AES_KEY aes;
  if (AES_set_encrypt_key(reinterpret_cast<const uint8_t*>(auth_key.data()), 128, &aes) != 0) return false;
  uint8_t id[16];
  AES_encrypt(auth, id, &aes);
  OPENSSL_cleanse(&aes, sizeof aes);
  uint8_t conn_nonce[8];
  if (RAND_bytes(conn_nonce, 8) != 1) return false;
  std::string ids = bytes_of(id, 16), ns = bytes_of(conn_nonce, 8);
  uint8_t len_plain[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xff)};
  struct Part {
    const char* key_label;
    const char* nonce_label;
    const uint8_t* in;
    size_t n;
  };
  const Part parts[2] = {{"VMess Header AEAD Key_Length", "VMess Header AEAD Nonce_Length", len_plain, 2},
                         {"VMess Header AEAD Key", "VMess Header AEAD Nonce", header, n}};
  size_t start = out.size();
  out.insert(out.end(), id, id + 16);
  for (int p = 0; p < 2; ++p) {
    std::string key = kdf(cmd, {parts[p].key_label, ids, ns});
    std::string nonce = kdf(cmd, {parts[p].nonce_label, ids, ns});
    bssl::ScopedEVP_AEAD_CTX ctx;
    size_t at = out.size(), sealed = 0;
    out.resize(at + parts[p].n + 16);
    if (!EVP_AEAD_CTX_init(ctx.get(), EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(key.data()), 16,
                           EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr) ||
        EVP_AEAD_CTX_seal(ctx.get(), out.data() + at, &sealed, parts[p].n + 16,
                          reinterpret_cast<const uint8_t*>(nonce.data()), 12, parts[p].in, parts[p].n, id, 16) != 1) {
      out.resize(start);
      return false;
    }
    out.resize(at + sealed);
    if (p == 0) out.insert(out.end(), conn_nonce, conn_nonce + 8);
  }
  return true;
}

ChunkSealer::ChunkSealer(bool chacha, const uint8_t key[16], const uint8_t iv[16], uint32_t first_count)
    : chacha_(chacha), count_(first_count) {
  chunk_key(chacha, key, key_);
  memcpy(iv_, iv, 16);
}

ChunkSealer::~ChunkSealer() {
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(iv_, sizeof iv_);
}

bool ChunkSealer::seal(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  if (exhausted() || n + 16 > kMaxChunk || !chunk_ctx(ctx_, chacha_, key_)) return false;
  uint8_t nonce[12];
  chunk_nonce(static_cast<uint16_t>(count_), iv_, nonce);
  size_t at = out.size(), sealed = 0;
  out.resize(at + 2 + n + 16);
  if (EVP_AEAD_CTX_seal(ctx_.get(), out.data() + at + 2, &sealed, n + 16, nonce, 12, bytes, n, nullptr, 0) != 1) {
    out.resize(at);
    return false;
  }
  out[at] = static_cast<uint8_t>(sealed >> 8);
  out[at + 1] = static_cast<uint8_t>(sealed & 0xff);
  ++count_;
  return true;
}

ResponseReader::ResponseReader(const ResponseKeys& keys) : keys_(keys) { chunk_key(keys.chacha, keys.key, chunk_key_); }

ResponseReader::~ResponseReader() {
  OPENSSL_cleanse(&keys_, sizeof keys_);
  OPENSSL_cleanse(chunk_key_, sizeof chunk_key_);
}

size_t ResponseReader::want() const {
  switch (state_) {
    case 0: return 18;
    case 1: return header_len_ + 16u;
    case 2: return 2;
    default: return chunk_len_;
  }
}

ResponseReader::Result ResponseReader::fail(Error e) {
  error_ = e;
  state_ = -1;
  return Result::failed;
}

ResponseReader::Result ResponseReader::feed(const uint8_t* in, size_t n, size_t* used, uint8_t* room,
                                            size_t room_size) {
  *used = 0;
  plain_len_ = 0;
  plain_at_ = plain_;
  if (state_ < 0) return Result::failed;
  size_t need = want();
  if (recv_len_ == 0 && n >= need) {
    // The whole unit is in the input: it opens from there.
    *used = need;
    return unit_done(in, room, room_size);
  }
  size_t take = need - recv_len_ < n ? need - recv_len_ : n;
  memcpy(recv_ + recv_len_, in, take);
  recv_len_ += take;
  *used = take;
  if (recv_len_ < need) return Result::more;
  recv_len_ = 0;
  return unit_done(recv_, room, room_size);
}

ResponseReader::Result ResponseReader::unit_done(const uint8_t* unit, uint8_t* room, size_t room_size) {
  switch (state_) {
    case 0: {
      uint8_t plain[32];
      size_t len = 0;
      if (!header_aead(keys_, kLenKey, kLenIv, unit, 18, plain, &len, sizeof plain, false) || len < 2)
        return fail(Error::length_open);
      header_len_ = (static_cast<unsigned>(plain[0]) << 8) | plain[1];
      if (header_len_ < 4 || header_len_ > 128) return fail(Error::length_invalid);
      state_ = 1;
      return Result::more;
    }
    case 1: {
      uint8_t plain[160];
      size_t len = 0;
      if (!header_aead(keys_, kHeadKey, kHeadIv, unit, header_len_ + 16u, plain, &len, sizeof plain, false))
        return fail(Error::header_open);
      got_v_ = len == 0 ? -1 : plain[0];
      if (len < 4 || plain[0] != keys_.v) return fail(Error::header_mismatch);
      state_ = 2;
      return Result::header;
    }
    case 2: {
      size_t len = (static_cast<size_t>(unit[0]) << 8) | unit[1];
      if (len < 16 || len > kMaxChunk) return fail(Error::chunk_length);
      chunk_len_ = len;
      state_ = 3;
      return Result::more;
    }
    default: {
      uint8_t nonce[12];
      chunk_nonce(count_, keys_.iv, nonce);
      size_t len = 0;
      uint8_t* out = plain_;
      size_t out_size = sizeof plain_;
      if (room != nullptr && room_size >= chunk_len_ - 16) {
        out = room;
        out_size = room_size;
      }
      if (!chunk_ctx(ctx_, keys_.chacha, chunk_key_) ||
          EVP_AEAD_CTX_open(ctx_.get(), out, &len, out_size, nonce, 12, unit, chunk_len_, nullptr, 0) != 1)
        return fail(Error::chunk_open);
      ++count_;
      plain_at_ = out;
      plain_len_ = len;
      state_ = 2;
      return Result::chunk;
    }
  }
}

ResponseSealer::ResponseSealer(const ResponseKeys& keys) : keys_(keys) { chunk_key(keys.chacha, keys.key, chunk_key_); }

bool ResponseSealer::header(size_t header_len, std::vector<uint8_t>& out, int v_override) {
  if (header_len < 1 || header_len > 0xffff) return false;
  uint8_t len[2] = {static_cast<uint8_t>(header_len >> 8), static_cast<uint8_t>(header_len & 0xff)};
  uint8_t sealed_len[18];
  size_t n = 0;
  if (!header_aead(keys_, kLenKey, kLenIv, len, 2, sealed_len, &n, sizeof sealed_len, true)) return false;
  out.insert(out.end(), sealed_len, sealed_len + n);
  std::vector<uint8_t> head(header_len, 0);
  head[0] = v_override >= 0 ? static_cast<uint8_t>(v_override) : keys_.v;
  std::vector<uint8_t> sealed(header_len + 16);
  if (!header_aead(keys_, kHeadKey, kHeadIv, head.data(), head.size(), sealed.data(), &n, sealed.size(), true))
    return false;
  out.insert(out.end(), sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

bool ResponseSealer::chunk(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
  if (n + 16 > kMaxChunk) return false;
  bssl::ScopedEVP_AEAD_CTX ctx;
  if (!chunk_ctx(ctx, keys_.chacha, chunk_key_)) return false;
  uint8_t nonce[12];
  chunk_nonce(count_, keys_.iv, nonce);
  std::vector<uint8_t> sealed(n + 16);
  size_t len = 0;
  if (EVP_AEAD_CTX_seal(ctx.get(), sealed.data(), &len, sealed.size(), nonce, 12, bytes, n, nullptr, 0) != 1)
    return false;
  ++count_;
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len & 0xff));
  out.insert(out.end(), sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(len));
  return true;
}

}  // namespace vc::vmess
