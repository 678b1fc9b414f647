#include "transport/tls13_client.h"

#include <arpa/inet.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "common/byte_order.h"
#include "common/held_bytes.h"
#include "common/log.h"

namespace vc::tls13 {
namespace {

constexpr uint8_t kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// Offered signature algorithms, in order.
constexpr uint16_t kSigAlgs[] = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201, 0x0807};
constexpr uint16_t kTls12Suites[] = {0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8,
                                     0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
constexpr size_t kMaxRecord = 16384;
constexpr size_t kMaxHandshake = 65536;

enum : uint8_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kAppData = 23 };
enum : uint8_t {
  kServerHello = 2,
  kNewSessionTicket = 4,
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateRequest = 13,
  kCertificateVerify = 15,
  kFinished = 20,
  kKeyUpdate = 24,
};

void put8(std::vector<uint8_t>& v, unsigned x) { v.push_back(static_cast<uint8_t>(x)); }
void put24(std::vector<uint8_t>& v, size_t x) {
  v.push_back(static_cast<uint8_t>(x >> 16));
  append_be16(v, static_cast<unsigned>(x & 0xffff));
}
void put_bytes(std::vector<uint8_t>& v, const uint8_t* b, size_t n) { v.insert(v.end(), b, b + n); }
size_t get24(const uint8_t* p) { return (static_cast<size_t>(p[0]) << 16) | load_be16(p + 1); }

uint16_t grease_value(uint8_t seed) {
  unsigned n = (seed & 0xf0) | 0x0a;
  return static_cast<uint16_t>((n << 8) | n);
}

struct Extension {
  uint16_t type;
  std::vector<uint8_t> body;
};

bool is_ip_literal(const char* s) {
  uint8_t a[16];
  return inet_pton(AF_INET, s, a) == 1 || inet_pton(AF_INET6, s, a) == 1;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The server's CertificateVerify signature over `content` with the leaf's key.
bool verify_signature(const std::vector<uint8_t>& leaf, uint16_t scheme, const uint8_t* content, size_t content_len,
                      const uint8_t* sig, size_t sig_len) {
  const uint8_t* p = leaf.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(leaf.size())));
  if (!cert) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(cert.get()));
  if (!key) return false;
  if (scheme == 0x0807) {
    uint8_t pub[32];
    size_t pub_len = sizeof pub;
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 || !EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len) ||
        pub_len != 32 || sig_len != 64)
      return false;
    return ED25519_verify(content, content_len, sig, pub) == 1;
  }
  const EVP_MD* md = nullptr;
  bool pss = false;
  switch (scheme) {
    case 0x0403: md = EVP_sha256(); break;
    case 0x0503: md = EVP_sha384(); break;
    case 0x0804:
      md = EVP_sha256();
      pss = true;
      break;
    case 0x0805:
      md = EVP_sha384();
      pss = true;
      break;
    case 0x0806:
      md = EVP_sha512();
      pss = true;
      break;
    default: return false;  // PKCS#1 and SHA-1 schemes are not allowed in TLS 1.3
  }
  int id = EVP_PKEY_id(key.get());
  if ((pss && id != EVP_PKEY_RSA) || (!pss && id != EVP_PKEY_EC)) return false;
  bssl::ScopedEVP_MD_CTX ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  if (!EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get())) return false;
  if (pss &&
      (!EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) || !EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, -1)))
    return false;
  return EVP_DigestVerify(ctx.get(), sig, sig_len, content, content_len) == 1;
}

}  // namespace

bool expand_label(const EVP_MD* hash, const uint8_t* secret, const char* label, const uint8_t* context,
                  size_t context_len, uint8_t* out, size_t out_len) {
  std::vector<uint8_t> info;
  append_be16(info, static_cast<unsigned>(out_len));
  size_t label_len = 6 + strlen(label);
  put8(info, static_cast<unsigned>(label_len));
  put_bytes(info, reinterpret_cast<const uint8_t*>("tls13 "), 6);
  put_bytes(info, reinterpret_cast<const uint8_t*>(label), strlen(label));
  put8(info, static_cast<unsigned>(context_len));
  if (context_len > 0) put_bytes(info, context, context_len);
  return HKDF_expand(out, out_len, hash, secret, EVP_MD_size(hash), info.data(), info.size()) == 1;
}

bool extract(const EVP_MD* hash, const uint8_t* salt, const uint8_t* ikm, size_t ikm_len, uint8_t* out) {
  size_t out_len = 0;
  return HKDF_extract(out, &out_len, hash, ikm, ikm_len, salt, EVP_MD_size(hash)) == 1;
}

bool derive_secret(const EVP_MD* hash, const uint8_t* secret, const char* label, const uint8_t* transcript_hash,
                   uint8_t* out) {
  size_t n = EVP_MD_size(hash);
  return expand_label(hash, secret, label, transcript_hash, n, out, n);
}

bool handshake_secrets(const EVP_MD* hash, const uint8_t* shared, size_t shared_len, const uint8_t* hello_hash,
                       HandshakeSecrets& out) {
  size_t n = EVP_MD_size(hash);
  uint8_t zeros[48] = {}, early[48], empty_hash[48], derived[48];
  unsigned empty_len = 0;
  if (!EVP_Digest(nullptr, 0, empty_hash, &empty_len, hash, nullptr)) return false;
  bool ok = extract(hash, zeros, zeros, n, early) && derive_secret(hash, early, "derived", empty_hash, derived) &&
            extract(hash, derived, shared, shared_len, out.handshake) &&
            derive_secret(hash, out.handshake, "c hs traffic", hello_hash, out.client) &&
            derive_secret(hash, out.handshake, "s hs traffic", hello_hash, out.server) &&
            derive_secret(hash, out.handshake, "derived", empty_hash, derived) &&
            extract(hash, derived, zeros, n, out.master);
  OPENSSL_cleanse(early, sizeof early);
  OPENSSL_cleanse(derived, sizeof derived);
  return ok;
}

bool traffic_keys(const EVP_MD* hash, const EVP_AEAD* aead, const uint8_t* secret, TrafficKeys& out) {
  out.key_len = EVP_AEAD_key_length(aead);
  return expand_label(hash, secret, "key", nullptr, 0, out.key, out.key_len) &&
         expand_label(hash, secret, "iv", nullptr, 0, out.iv, 12);
}

Client::Client(vc_sock_io_t* io, const HelloOptions& options, Hooks* hooks, const char* tag)
    : io_(io), hooks_(hooks), options_(options), tag_(tag) {
  EVP_AEAD_CTX_zero(&read_ctx_);
  EVP_AEAD_CTX_zero(&write_ctx_);
}

Client::~Client() {
  EVP_AEAD_CTX_cleanup(&read_ctx_);
  EVP_AEAD_CTX_cleanup(&write_ctx_);
  if (transcript_ != nullptr) EVP_MD_CTX_free(transcript_);
  OPENSSL_cleanse(x25519_private_, sizeof x25519_private_);
  OPENSSL_cleanse(&secrets_, sizeof secrets_);
  OPENSSL_cleanse(client_secret_, sizeof client_secret_);
  OPENSSL_cleanse(server_secret_, sizeof server_secret_);
  OPENSSL_cleanse(in_, sizeof in_);
  if (!plain_.empty()) OPENSSL_cleanse(plain_.data(), plain_.size());
  out_.wipe();
  early_.wipe();
}

int Client::fail(const char* what) {
  if (state_ != State::kFailed) vc_logf(4, "%s error: %s", tag_, what);
  state_ = State::kFailed;
  return -1;
}

bool Client::build_hello() {
  uint32_t fp = options_.fingerprint;
  bool firefox = fp == 1;
  bool grease = !firefox;
  bool permute = fp == 0 || fp == 4 || fp == 5;
  uint8_t seeds[8];
  RAND_bytes(seeds, sizeof seeds);
  RAND_bytes(random_, sizeof random_);
  RAND_bytes(session_id_, sizeof session_id_);
  uint8_t pub[32];
  X25519_keypair(pub, x25519_private_);

  std::vector<Extension> ext;
  if (options_.server_name != nullptr && options_.server_name[0] != '\0' && !is_ip_literal(options_.server_name) &&
      strlen(options_.server_name) <= 255) {
    std::vector<uint8_t> b;
    size_t n = strlen(options_.server_name);
    append_be16(b, static_cast<unsigned>(n + 3));
    put8(b, 0);
    append_be16(b, static_cast<unsigned>(n));
    put_bytes(b, reinterpret_cast<const uint8_t*>(options_.server_name), n);
    ext.push_back({0x0000, b});
  }
  ext.push_back({0x0017, {}});
  ext.push_back({0xff01, {0}});
  {
    std::vector<uint8_t> b;
    append_be16(b, grease ? 8 : 6);
    if (grease) append_be16(b, grease_value(seeds[1]));
    append_be16(b, 0x001d);
    append_be16(b, 0x0017);
    append_be16(b, 0x0018);
    ext.push_back({0x000a, b});
  }
  ext.push_back({0x000b, {1, 0}});
  ext.push_back({0x0023, {}});
  if (!options_.alpn.empty()) {
    std::vector<uint8_t> b;
    append_be16(b, static_cast<unsigned>(options_.alpn.size()));
    put_bytes(b, options_.alpn.data(), options_.alpn.size());
    ext.push_back({0x0010, b});
  }
  ext.push_back({0x0005, {1, 0, 0, 0, 0}});
  std::vector<uint8_t> sig;
  append_be16(sig, sizeof kSigAlgs);
  for (uint16_t s : kSigAlgs) append_be16(sig, s);
  std::vector<uint8_t> share;
  {
    size_t len = 36 + (grease ? 5 : 0);
    append_be16(share, static_cast<unsigned>(len));
    if (grease) {
      append_be16(share, grease_value(seeds[1]));
      append_be16(share, 1);
      put8(share, 0);
    }
    append_be16(share, 0x001d);
    append_be16(share, 32);
    put_bytes(share, pub, 32);
  }
  std::vector<uint8_t> versions;
  put8(versions, grease ? 6 : 4);
  if (grease) append_be16(versions, grease_value(seeds[2]));
  append_be16(versions, 0x0304);
  append_be16(versions, 0x0303);
  if (firefox) {
    ext.push_back({0x0033, share});
    ext.push_back({0x002b, versions});
    ext.push_back({0x000d, sig});
    ext.push_back({0x002d, {1, 1}});
    ext.push_back({0x001c, {0x40, 0x01}});
  } else {
    ext.push_back({0x000d, sig});
    ext.push_back({0x0012, {}});
    ext.push_back({0x0033, share});
    ext.push_back({0x002d, {1, 1}});
    ext.push_back({0x002b, versions});
  }
  if (permute) {
    for (size_t i = ext.size(); i > 1; --i) {
      uint32_t r;
      RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
      std::swap(ext[i - 1], ext[r % i]);
    }
  }
  if (grease) {
    ext.insert(ext.begin(), Extension{grease_value(seeds[3]), {}});
    uint16_t last = grease_value(seeds[4]);
    if (last == ext.front().type) last ^= 0x1010;
    ext.push_back({last, {0}});
  }

  std::vector<uint8_t>& m = hello_;
  m.clear();
  put8(m, 1);
  put24(m, 0);  // set below
  append_be16(m, 0x0303);
  put_bytes(m, random_, 32);
  put8(m, 32);
  put_bytes(m, session_id_, 32);
  std::vector<uint16_t> suites;
  if (grease) suites.push_back(grease_value(seeds[0]));
  if (fp == 1)
    suites.insert(suites.end(), {0x1301, 0x1303, 0x1302});
  else if (fp == 2 || fp == 3)
    suites.insert(suites.end(), {0x1302, 0x1301, 0x1303});
  else
    suites.insert(suites.end(), {0x1301, 0x1302, 0x1303});
  suites.insert(suites.end(), std::begin(kTls12Suites), std::end(kTls12Suites));
  append_be16(m, static_cast<unsigned>(suites.size() * 2));
  for (uint16_t s : suites) append_be16(m, s);
  put8(m, 1);
  put8(m, 0);
  size_t ext_len_at = m.size();
  append_be16(m, 0);
  for (const auto& e : ext) {
    append_be16(m, e.type);
    append_be16(m, static_cast<unsigned>(e.body.size()));
    put_bytes(m, e.body.data(), e.body.size());
  }
  store_be16(m.data() + ext_len_at, m.size() - ext_len_at - 2);
  size_t body = m.size() - 4;
  m[1] = static_cast<uint8_t>(body >> 16);
  m[2] = static_cast<uint8_t>(body >> 8);
  m[3] = static_cast<uint8_t>(body);
  if (hooks_ != nullptr) hooks_->seal_client_hello(m.data(), m.size(), x25519_private_);
  // The owner may have rewritten the session id: the server echoes what went out.
  memcpy(session_id_, m.data() + 39, 32);
  if (hooks_ != nullptr) hooks_->on_message(true, kHandshake, m.data(), m.size());
  std::vector<uint8_t> rec;
  put8(rec, kHandshake);
  append_be16(rec, 0x0301);
  append_be16(rec, static_cast<unsigned>(m.size()));
  put_bytes(rec, m.data(), m.size());
  return out_.append(rec.data(), rec.size());
}

int Client::push() {
  while (out_.queued() > 0) {
    int32_t n = io_->write(io_, out_.data(), out_.queued());
    if (n == 0) return 0;
    if (n < 0) return -1;
    out_.consume(static_cast<size_t>(n));
  }
  return 0;
}

int Client::read_record() {
  while (true) {
    size_t need = 5;
    if (in_have_ >= 5) {
      size_t len = load_be16(in_ + 3);
      if (len > kMaxRecord + 256) return fail("record too long"), -2;
      need = 5 + len;
      if (in_have_ == need) return 1;
    }
    int32_t n = io_->read(io_, in_ + in_have_, need - in_have_);
    if (n == 0) return 0;
    if (n < 0) return -1;
    in_have_ += static_cast<size_t>(n);
  }
}

bool Client::open_record(uint8_t* type, const uint8_t** data, size_t* len) {
  size_t body = load_be16(in_ + 3);
  if (in_[0] != kAppData || !read_ready_ || body < 17) return false;
  uint8_t nonce[12];
  memcpy(nonce, read_iv_, 12);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(read_seq_ >> (56 - 8 * i));
  size_t out_len = 0;
  if (!EVP_AEAD_CTX_open(&read_ctx_, in_ + 5, &out_len, body, nonce, 12, in_ + 5, body, in_, 5)) return false;
  ++read_seq_;
  while (out_len > 0 && in_[5 + out_len - 1] == 0) --out_len;  // padding
  if (out_len == 0) return false;
  *type = in_[5 + out_len - 1];
  *data = in_ + 5;
  *len = out_len - 1;
  return *len <= kMaxRecord;
}

bool Client::seal_record(uint8_t type, const uint8_t* data, size_t len) {
  std::vector<uint8_t>* v = out_.prepare(5 + len + 1 + 16);
  if (v == nullptr) return false;
  size_t at = v->size();
  v->resize(at + 5 + len + 1 + 16);
  uint8_t* rec = v->data() + at;
  rec[0] = kAppData;
  rec[1] = 3;
  rec[2] = 3;
  store_be16(rec + 3, len + 1 + 16);
  memcpy(rec + 5, data, len);
  rec[5 + len] = type;
  uint8_t nonce[12];
  memcpy(nonce, write_iv_, 12);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(write_seq_ >> (56 - 8 * i));
  size_t out_len = 0;
  bool ok = EVP_AEAD_CTX_seal(&write_ctx_, rec + 5, &out_len, len + 1 + 16, nonce, 12, rec + 5, len + 1, rec, 5) == 1;
  ++write_seq_;
  if (!ok) v->resize(at);
  return ok;
}

bool Client::set_keys(bool write, const uint8_t* secret) {
  TrafficKeys k;
  if (!traffic_keys(hash_, aead_, secret, k)) return false;
  EVP_AEAD_CTX* ctx = write ? &write_ctx_ : &read_ctx_;
  EVP_AEAD_CTX_cleanup(ctx);
  EVP_AEAD_CTX_zero(ctx);
  bool ok = EVP_AEAD_CTX_init(ctx, aead_, k.key, k.key_len, 16, nullptr) == 1;
  memcpy(write ? write_iv_ : read_iv_, k.iv, 12);
  (write ? write_seq_ : read_seq_) = 0;
  (write ? write_ready_ : read_ready_) = ok;
  OPENSSL_cleanse(&k, sizeof k);
  return ok;
}

void Client::transcript_add(const uint8_t* msg, size_t len) { EVP_DigestUpdate(transcript_, msg, len); }

void Client::transcript_hash(uint8_t* out) {
  bssl::ScopedEVP_MD_CTX copy;
  EVP_MD_CTX_copy_ex(copy.get(), transcript_);
  unsigned n = 0;
  EVP_DigestFinal_ex(copy.get(), out, &n);
}

bool Client::on_server_hello(const uint8_t* msg, size_t len) {
  CBS m, sid, exts;
  CBS_init(&m, msg + 4, len - 4);
  uint16_t version = 0, suite = 0;
  uint8_t compression = 0;
  const uint8_t* random = CBS_data(&m) + 2;
  if (!CBS_get_u16(&m, &version) || !CBS_skip(&m, 32) || !CBS_get_u8_length_prefixed(&m, &sid) ||
      !CBS_get_u16(&m, &suite) || !CBS_get_u8(&m, &compression) || !CBS_get_u16_length_prefixed(&m, &exts))
    return fail("malformed ServerHello"), false;
  if (memcmp(random, kHelloRetryRandom, 32) == 0)
    return fail("the server asked for another key share (HelloRetryRequest); only X25519 is offered"), false;
  if (CBS_len(&sid) != 32 || CRYPTO_memcmp(CBS_data(&sid), session_id_, 32) != 0 || compression != 0)
    return fail("ServerHello does not echo the session id"), false;
  uint16_t selected = 0;
  CBS share;
  bool have_share = false;
  while (CBS_len(&exts) > 0) {
    uint16_t type;
    CBS body;
    if (!CBS_get_u16(&exts, &type) || !CBS_get_u16_length_prefixed(&exts, &body))
      return fail("malformed ServerHello extensions"), false;
    if (type == 0x002b) {
      if (!CBS_get_u16(&body, &selected)) return fail("malformed supported_versions"), false;
    } else if (type == 0x0033) {
      uint16_t group;
      if (!CBS_get_u16(&body, &group) || group != 0x001d || !CBS_get_u16_length_prefixed(&body, &share) ||
          CBS_len(&share) != 32)
        return fail("the server's key share is not X25519"), false;
      have_share = true;
    }
  }
  if (selected != 0x0304) return fail("the server did not select TLS 1.3"), false;
  if (!have_share) return fail("ServerHello without key share"), false;
  switch (suite) {
    case 0x1301:
      hash_ = EVP_sha256();
      aead_ = EVP_aead_aes_128_gcm();
      break;
    case 0x1302:
      hash_ = EVP_sha384();
      aead_ = EVP_aead_aes_256_gcm();
      break;
    case 0x1303:
      hash_ = EVP_sha256();
      aead_ = EVP_aead_chacha20_poly1305();
      break;
    default: return fail("the server selected a cipher suite that was not offered"), false;
  }
  hash_len_ = EVP_MD_size(hash_);
  transcript_ = EVP_MD_CTX_new();
  if (transcript_ == nullptr || !EVP_DigestInit_ex(transcript_, hash_, nullptr)) return fail("out of memory"), false;
  transcript_add(hello_.data(), hello_.size());
  transcript_add(msg, len);
  uint8_t shared[32], hello_hash[48];
  if (!X25519(shared, x25519_private_, CBS_data(&share))) return fail("bad X25519 share from the server"), false;
  transcript_hash(hello_hash);
  bool ok = handshake_secrets(hash_, shared, 32, hello_hash, secrets_) && set_keys(false, secrets_.server) &&
            set_keys(true, secrets_.client);
  OPENSSL_cleanse(shared, sizeof shared);
  if (!ok) return fail("key schedule failed"), false;
  state_ = State::kEncrypted;
  return true;
}

int Client::on_encrypted_message(const uint8_t* msg, size_t len) {
  uint8_t type = msg[0];
  const uint8_t* body = msg + 4;
  size_t body_len = len - 4;
  switch (type) {
    case kEncryptedExtensions: {
      CBS b, exts;
      CBS_init(&b, body, body_len);
      if (!CBS_get_u16_length_prefixed(&b, &exts)) return fail("malformed EncryptedExtensions");
      while (CBS_len(&exts) > 0) {
        uint16_t et;
        CBS eb, list, proto;
        if (!CBS_get_u16(&exts, &et) || !CBS_get_u16_length_prefixed(&exts, &eb))
          return fail("malformed EncryptedExtensions");
        if (et == 0x0010) {
          if (!CBS_get_u16_length_prefixed(&eb, &list) || !CBS_get_u8_length_prefixed(&list, &proto) ||
              CBS_len(&proto) == 0 || CBS_len(&proto) >= sizeof alpn_)
            return fail("malformed ALPN");
          memcpy(alpn_, CBS_data(&proto), CBS_len(&proto));
          alpn_[CBS_len(&proto)] = '\0';
        }
      }
      break;
    }
    case kCertificateRequest: return fail("the server asks for a client certificate");
    case kCertificate: {
      CBS b, ctx, list, cert;
      CBS_init(&b, body, body_len);
      if (got_cert_ || !CBS_get_u8_length_prefixed(&b, &ctx) || !CBS_get_u24_length_prefixed(&b, &list) ||
          !CBS_get_u24_length_prefixed(&list, &cert) || CBS_len(&cert) == 0)
        return fail("malformed Certificate");
      leaf_.assign(CBS_data(&cert), CBS_data(&cert) + CBS_len(&cert));
      got_cert_ = true;
      if (hooks_ != nullptr && !hooks_->check_leaf(leaf_.data(), leaf_.size()))
        return fail("the server certificate was refused");
      break;
    }
    case kCertificateVerify: {
      CBS b, sig;
      uint16_t scheme;
      CBS_init(&b, body, body_len);
      if (!got_cert_ || got_verify_ || !CBS_get_u16(&b, &scheme) || !CBS_get_u16_length_prefixed(&b, &sig))
        return fail("malformed CertificateVerify");
      uint8_t content[64 + 34 + 48];
      memset(content, 0x20, 64);
      memcpy(content + 64, "TLS 1.3, server CertificateVerify", 34);  // with its zero byte
      transcript_hash(content + 98);
      if (!verify_signature(leaf_, scheme, content, 98 + hash_len_, CBS_data(&sig), CBS_len(&sig)))
        return fail("bad CertificateVerify signature");
      got_verify_ = true;
      break;
    }
    case kFinished: {
      if (!got_verify_) return fail("Finished before the certificate was proven");
      uint8_t key[48], expected[64], th[48];
      unsigned n = 0;
      transcript_hash(th);
      if (!expand_label(hash_, secrets_.server, "finished", nullptr, 0, key, hash_len_) ||
          !HMAC(hash_, key, hash_len_, th, hash_len_, expected, &n) || body_len != hash_len_ ||
          CRYPTO_memcmp(expected, body, hash_len_) != 0)
        return fail("bad server Finished");
      transcript_add(msg, len);
      // Application secrets from the transcript through the server's Finished.
      transcript_hash(th);
      if (!derive_secret(hash_, secrets_.master, "c ap traffic", th, client_secret_) ||
          !derive_secret(hash_, secrets_.master, "s ap traffic", th, server_secret_))
        return fail("key schedule failed");
      // Ours: change-cipher-spec for middleboxes, then Finished.
      static const uint8_t kCcs[] = {kChangeCipherSpec, 3, 3, 0, 1, 1};
      std::vector<uint8_t> fin;
      put8(fin, kFinished);
      put24(fin, hash_len_);
      fin.resize(4 + hash_len_);
      if (!expand_label(hash_, secrets_.client, "finished", nullptr, 0, key, hash_len_) ||
          !HMAC(hash_, key, hash_len_, th, hash_len_, fin.data() + 4, &n))
        return fail("key schedule failed");
      OPENSSL_cleanse(key, sizeof key);
      if (hooks_ != nullptr) hooks_->on_message(true, kHandshake, fin.data(), fin.size());
      if (!out_.append(kCcs, sizeof kCcs) || !seal_record(kHandshake, fin.data(), fin.size()) ||
          !set_keys(true, client_secret_) || !set_keys(false, server_secret_))
        return fail("cannot send Finished");
      state_ = State::kDone;
      return 1;
    }
    default: return fail("unexpected handshake message");
  }
  transcript_add(msg, len);
  return 0;
}

bool Client::on_post_handshake(const uint8_t* msg, size_t len) {
  if (msg[0] == kNewSessionTicket) return true;
  if (msg[0] != kKeyUpdate || len != 5 || msg[4] > 1) return fail("unexpected post-handshake message"), false;
  if (!expand_label(hash_, server_secret_, "traffic upd", nullptr, 0, server_secret_, hash_len_) ||
      !set_keys(false, server_secret_))
    return fail("key update failed"), false;
  if (msg[4] == 1) {
    static const uint8_t kUpdate[] = {kKeyUpdate, 0, 0, 1, 0};
    if (!seal_record(kHandshake, kUpdate, sizeof kUpdate) ||
        !expand_label(hash_, client_secret_, "traffic upd", nullptr, 0, client_secret_, hash_len_) ||
        !set_keys(true, client_secret_))
      return fail("key update failed"), false;
    vc_logf(1, "%s key update answered", tag_);
  }
  return true;
}

int Client::step() {
  if (state_ == State::kFailed) return -1;
  if (state_ == State::kDone) return 1;
  if (state_ == State::kStart) {
    if (!build_hello()) return fail("cannot build the ClientHello");
    state_ = State::kServerHello;
  }
  if (push() < 0) return fail("connection failed during the handshake");
  while (state_ != State::kDone) {
    int r = read_record();
    if (r == 0) return 0;
    if (r == -2 || state_ == State::kFailed) return -1;
    if (r < 0) return fail("connection closed during the handshake");
    in_have_ = 0;
    uint8_t type = in_[0];
    const uint8_t* data = in_ + 5;
    size_t len = load_be16(in_ + 3);
    if (type == kChangeCipherSpec) continue;
    if (type == kAlert && state_ == State::kServerHello) {
      if (hooks_ != nullptr) hooks_->on_message(false, kAlert, data, len);
      char text[64];
      snprintf(text, sizeof text, "alert %u from the server", len >= 2 ? data[1] : 0);
      return fail(text);
    }
    if (state_ == State::kServerHello) {
      if (type != kHandshake) return fail("unexpected record before ServerHello");
    } else {
      if (!open_record(&type, &data, &len)) return fail("bad record during the handshake");
      if (type == kAlert) {
        if (hooks_ != nullptr) hooks_->on_message(false, kAlert, data, len);
        char text[64];
        snprintf(text, sizeof text, "alert %u from the server", len >= 2 ? data[1] : 0);
        return fail(text);
      }
      if (type != kHandshake) return fail("unexpected record during the handshake");
    }
    if (hs_.size() + len > kMaxHandshake) return fail("handshake message too long");
    hs_.insert(hs_.end(), data, data + len);
    size_t pos = 0;
    while (hs_.size() - pos >= 4) {
      size_t mlen = 4 + get24(hs_.data() + pos + 1);
      if (mlen > kMaxHandshake) return fail("handshake message too long");
      if (hs_.size() - pos < mlen) break;
      const uint8_t* msg = hs_.data() + pos;
      if (hooks_ != nullptr) hooks_->on_message(false, kHandshake, msg, mlen);
      if (state_ == State::kServerHello) {
        if (msg[0] != kServerHello || mlen < 4 + 38) return fail("expected ServerHello");
        if (!on_server_hello(msg, mlen)) return -1;
        pos += mlen;
        // Later messages come encrypted: a plaintext remainder is an error.
        if (pos != hs_.size()) return fail("unencrypted handshake after ServerHello");
        break;
      }
      int e = on_encrypted_message(msg, mlen);
      if (e < 0) return -1;
      pos += mlen;
      if (e == 1) {
        if (pos != hs_.size()) return fail("handshake bytes after Finished");
        break;
      }
    }
    hs_.erase(hs_.begin(), hs_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  hs_.clear();
  while (early_.queued() > 0) {
    size_t n = std::min(early_.queued(), kMaxRecord);
    if (!seal_record(kAppData, early_.data(), n)) return fail("cannot seal a record");
    early_.consume(n);
  }
  if (push() < 0) return fail("connection failed during the handshake");
  return 1;
}

ssize_t Client::read(uint8_t* buffer, size_t capacity) {
  if (state_ != State::kDone) {
    int r = step();
    if (r <= 0) return r;
  }
  while (true) {
    if (pending() > 0) return static_cast<ssize_t>(hand_out(plain_, plain_pos_, buffer, capacity));
    if (peer_closed_ || state_ == State::kFailed) return -1;
    int r = read_record();
    if (r == 0) return push() < 0 ? fail("connection failed") : 0;
    if (r < 0) return -1;  // TCP close without close_notify ends the stream too
    in_have_ = 0;
    uint8_t type;
    const uint8_t* data;
    size_t len;
    if (in_[0] == kChangeCipherSpec) continue;
    if (!open_record(&type, &data, &len)) return fail("bad record");
    if (type == kAppData) {
      if (len <= capacity) {
        memcpy(buffer, data, len);
        if (len > 0) return static_cast<ssize_t>(len);
        continue;
      }
      memcpy(buffer, data, capacity);
      plain_.assign(data + capacity, data + len);
      plain_pos_ = 0;
      return static_cast<ssize_t>(capacity);
    }
    if (type == kAlert) {
      if (len >= 2 && data[1] == 0) {
        peer_closed_ = true;
        continue;
      }
      char text[64];
      snprintf(text, sizeof text, "alert %u from the server", len >= 2 ? data[1] : 0);
      return fail(text);
    }
    if (type != kHandshake) return fail("unexpected record");
    // Post-handshake messages do not span records here (tickets and key updates are small).
    size_t pos = 0;
    while (pos < len) {
      if (len - pos < 4 || len - pos < 4 + get24(data + pos + 1)) return fail("fragmented post-handshake message");
      size_t mlen = 4 + get24(data + pos + 1);
      if (!on_post_handshake(data + pos, mlen)) return -1;
      pos += mlen;
    }
    if (push() < 0) return fail("connection failed");
  }
}

ssize_t Client::write(const uint8_t* bytes, size_t length) {
  if (state_ != State::kDone) {
    int r = step();
    if (r < 0) return -1;
    if (r == 0) {
      // Held until the handshake is done.
      if (length == 0 || early_.over_mark()) return 0;
      return early_.append(bytes, length) ? static_cast<ssize_t>(length) : fail("out of memory");
    }
  }
  if (push() < 0) return fail("connection failed");
  if (length == 0) return 0;
  if (out_.over_mark()) return 0;
  size_t taken = 0;
  while (taken < length && !out_.over_mark()) {
    size_t n = std::min(length - taken, kMaxRecord);
    if (!seal_record(kAppData, bytes + taken, n)) return fail("cannot seal a record");
    taken += n;
  }
  if (push() < 0) return fail("connection failed");
  return static_cast<ssize_t>(taken);
}

int Client::flush() {
  if (state_ == State::kFailed) return -1;
  if (state_ != State::kDone && step() < 0) return -1;
  if (push() < 0) return fail("connection failed");
  return static_cast<int>(std::min<size_t>(out_.queued() + early_.queued(), 0x7fffffff));
}

void Client::close_notify() {
  if (state_ != State::kDone || !write_ready_) return;
  static const uint8_t kClose[] = {1, 0};
  if (seal_record(kAlert, kClose, sizeof kClose)) push();
}

}  // namespace vc::tls13
