#include "transport/cloak.h"

#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/held_bytes.h"
#include "stream/out_queue.h"
#include "common/text.h"
#include "transport/record_buffer.h"
#include "stream/probe_steps.h"
#include "support/base64.h"

namespace vc::cloak {
namespace {

constexpr size_t kRecordBuffer = 16896;
constexpr size_t kMaxRecordBody = 16891;
constexpr size_t kMaxPiece = 16000;
constexpr size_t kQueueLimit = 131071;
constexpr uint64_t kRecordWaitMs = 5000;

enum Method { kPlain = 0, kAes256 = 1, kChacha = 2, kAes128 = 3 };

// The ClientHello record carrying the sealed authentication record.
std::string client_hello(const uint8_t pub[32], const uint8_t sealed[64], const char* server_name) {
  std::string b = {3, 3};
  b.append(reinterpret_cast<const char*>(pub), 32);
  b += static_cast<char>(32);
  b.append(reinterpret_cast<const char*>(sealed), 32);
  static const uint16_t kSuites[] = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9,
                                     0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  append_be16(b, sizeof kSuites);
  for (uint16_t s : kSuites) append_be16(b, s);
  b += std::string("\x01\x00", 2);
  std::string e;
  append_server_name_extension(e, server_name, strlen(server_name));
  append_tls_extension(e, 0x0017, "");
  append_tls_extension(e, 0xff01, std::string(1, '\0'));
  append_tls_extension(e, 0x000a, std::string("\x00\x06\x00\x1d\x00\x17\x00\x18", 8));
  append_tls_extension(e, 0x000b, std::string("\x01\x00", 2));
  append_tls_extension(e, 0x0010, std::string("\x00\x0c\x02h2\x08http/1.1", 14));
  append_tls_extension(e, 0x000d, std::string("\x00\x12\x04\x03\x08\x04\x04\x01\x05\x03\x08\x05\x05\x01\x08\x06\x06\x01\x02\x01", 20));
  append_tls_extension(e, 0x002b, std::string("\x04\x03\x04\x03\x03", 5));
  append_tls_extension(e, 0x002d, std::string("\x01\x01", 2));
  append_tls_extension(e, 0x0033,
      std::string("\x00\x24\x00\x1d\x00\x20", 6) + std::string(reinterpret_cast<const char*>(sealed) + 32, 32));
  append_be16(b, e.size());
  b += e;
  std::string hs = {1, static_cast<char>(b.size() >> 16), static_cast<char>((b.size() >> 8) & 0xff),
                    static_cast<char>(b.size() & 0xff)};
  std::string rec = {22, 3, 1};
  append_be16(rec, hs.size() + b.size());
  return rec + hs + b;
}

class CloakLayer final : public LayerBase<CloakLayer> {
 public:
  CloakLayer(StreamPtr inner, const uint8_t uid[16], const uint8_t key[32]) : inner_(std::move(inner)) {
    memcpy(uid_, uid, 16);
    memcpy(server_key_, key, 32);
    EVP_AEAD_CTX_zero(&aead_);
    bind_optional();
  }
  ~CloakLayer() {
    if (connected_ && inner_) {
      static const uint8_t kZero = 0;
      queue_frame(&kZero, 1, 1);
      out_.push(inner_.get());
      if (inner_->flush != nullptr) inner_->flush(inner_.get());
    }
    EVP_AEAD_CTX_cleanup(&aead_);
    OPENSSL_cleanse(uid_, sizeof uid_);
    OPENSSL_cleanse(session_key_, sizeof session_key_);
    OPENSSL_cleanse(plain_, sizeof plain_);
    out_.wipe();
    early_.wipe();
  }

  void configure(const char* server_name, const char* proxy_method, const char* encryption, const char* transport) {
    copy_text(server_name_, sizeof server_name_,
              server_name != nullptr && server_name[0] ? server_name : kDefaultCoverHost);
    copy_text(proxy_method_, sizeof proxy_method_,
              proxy_method != nullptr && proxy_method[0] ? proxy_method : "shadowsocks");
    method_ = encryption == nullptr                              ? kAes256
              : strcasecmp(encryption, "plain") == 0             ? kPlain
              : strcasecmp(encryption, "aes-128-gcm") == 0       ? kAes128
              : strcasecmp(encryption, "chacha20-poly1305") == 0 ? kChacha
                                                                 : kAes256;
    wrapping_ = transport == nullptr || strcasecmp(transport, "websocket") != 0;
  }

  int handshake() {
    // Probe threads only: the loop thread runs the same steps on readiness.
    int r = run_steps([this] { return step(); }, 3 * 5000);
    if (r == 1) return 0;
    if (r < 0) return result_;
    return fail("[Cloak] no answer from the server", VC_IO_INNER_FAILED);
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (!inner_ || inner_->write == nullptr) return -1;
    int r = step();
    if (r < 0) return -1;
    if (r == 0) {
      if (len == 0 || early_.queued() > kQueueLimit) return 0;
      return early_.append(bytes, len) ? static_cast<ssize_t>(len) : -1;
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p;
    if (out_.queued() > kQueueLimit || len == 0) return 0;
    return send_pieces(bytes, len) ? static_cast<ssize_t>(len) : -1;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (!inner_) return -1;
    int r = step();
    if (r <= 0) return r < 0 ? -1 : 0;
    if (plain_pos_ < plain_len_) return serve(buf, cap);
    if (closing_seen_ || failed_) return -1;
    if (!wrapping_) return -1;  // no reading for bare frames
    while (true) {
      if (!complete_record()) {
        if (records_.has_header() && record_body() > kMaxRecordBody) return fail("[Cloak] record too long", -1);
        pull();
        if (records_.at_end() && !complete_record()) return -1;
        if (!complete_record()) return 0;
      }
      size_t body = record_body();
      if (body > kMaxRecordBody) return fail("[Cloak] record too long", -1);
      if (records_.data()[0] != 23) {
        drop(5 + body);
        continue;
      }
      bool ok = open_frame(records_.data() + 5, body);
      drop(5 + body);
      if (!ok) return fail("[Cloak] bad frame", -1);
      if (plain_len_ > 0) return serve(buf, cap);
      if (closing_seen_) return -1;
    }
  }

  int flush() {
    if (!inner_) return -1;
    if (!connected_ && !failed_) step();
    if (out_.push(inner_.get()) < 0) return -1;
    int d = inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
    if (d < 0) return -1;
    return static_cast<int>(std::min<size_t>(out_.queued() + early_.queued() + static_cast<size_t>(d), 0x7fffffff));
  }
  void poll() {
    if (!inner_) return;
    out_.push(inner_.get());
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
  }

 private:
  int fail(const char* line, int code) {
    if (!failed_ && line != nullptr) vc_log(4, line);
    failed_ = true;
    result_ = code;
    return -1;
  }

  size_t record_body() const { return records_.body(); }
  bool complete_record() const { return records_.complete(); }
  void drop(size_t n) { records_.drop(n); }
  void pull() { records_.pull(inner_.get(), out_); }

  // 1 connected, 0 waiting, -1 failed (result_ holds the code).
  int step() {
    if (failed_) return -1;
    if (connected_) return 1;
    if (state_ == 0) {
      if (!send_hello()) return -1;
      state_ = 1;
      deadline_ = monotonic_ms() + kRecordWaitMs;
    }
    out_.push(inner_.get());
    while (true) {
      if (records_.has_header() && record_body() > kMaxRecordBody)
        return fail("[Cloak] record too long", VC_IO_INNER_FAILED);
      if (!complete_record()) pull();
      if (!complete_record()) {
        if (records_.at_end()) return fail(nullptr, VC_IO_INNER_FAILED);
        if (monotonic_ms() <= deadline_) return 0;
        if (state_ == 1) return fail("[Cloak] no ServerHello", VC_IO_INNER_FAILED);
        return finish();  // the cover's records are optional
      }
      size_t body = record_body();
      if (state_ == 1) {
        if (5 + body < 116) return fail("[Cloak] ServerHello too short", VC_IO_REFUSED);
        if (!open_server_hello()) return fail("[Cloak] ServerHello auth failed (rejected)", VC_IO_WRITE_CLOSED);
        drop(5 + body);
        state_ = 2;
        deadline_ = monotonic_ms() + kRecordWaitMs;
        continue;
      }
      // The cover handshake's change-cipher-spec and first encrypted record.
      drop(5 + body);
      if (++state_ == 4) return finish();
      deadline_ = monotonic_ms() + kRecordWaitMs;
    }
  }

  bool send_hello() {
    uint8_t priv[32], pub[32], shared[32];
    RAND_bytes(priv, sizeof priv);
    X25519_public_from_private(pub, priv);
    bool ok = X25519(shared, priv, server_key_) == 1;
    OPENSSL_cleanse(priv, sizeof priv);
    if (!ok) return fail("[Cloak] error: bad server public key", VC_IO_REFUSED), false;
    uint8_t auth[48] = {};
    memcpy(auth, uid_, 16);
    memcpy(auth + 16, proxy_method_, std::min(strlen(proxy_method_), kProxyMethodBytes));
    auth[28] = static_cast<uint8_t>(method_);
    uint64_t now = static_cast<uint64_t>(::time(nullptr));
    for (int i = 0; i < 8; ++i) auth[29 + i] = static_cast<uint8_t>(now >> (56 - 8 * i));
    RAND_bytes(auth + 37, 4);
    RAND_bytes(reinterpret_cast<uint8_t*>(&stream_id_), sizeof stream_id_);
    bssl::ScopedEVP_AEAD_CTX aead;
    uint8_t sealed[64];
    size_t sealed_len = 0;
    ok = EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_256_gcm(), shared, 32, 16, nullptr) &&
         EVP_AEAD_CTX_seal(aead.get(), sealed, &sealed_len, sizeof sealed, pub, 12, auth, sizeof auth, nullptr, 0) &&
         sealed_len == 64;
    memcpy(shared_, shared, 32);
    OPENSSL_cleanse(shared, sizeof shared);
    OPENSSL_cleanse(auth, sizeof auth);
    if (!ok) return fail("[Cloak] error: cannot seal the user record", VC_IO_REFUSED), false;
    std::string hello = client_hello(pub, sealed, server_name_);
    if (!out_.append(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()))
      return fail(nullptr, VC_IO_INNER_FAILED), false;
    return true;
  }

  bool open_server_hello() {
    uint8_t ct[48], key[48];
    const uint8_t* rec = records_.data();
    memcpy(ct, rec + 23, 20);
    memcpy(ct + 20, rec + 89, 28);
    bssl::ScopedEVP_AEAD_CTX aead;
    size_t n = 0;
    bool ok = EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_256_gcm(), shared_, 32, 16, nullptr) &&
              EVP_AEAD_CTX_open(aead.get(), key, &n, sizeof key, rec + 11, 12, ct, sizeof ct, nullptr, 0) && n == 32;
    OPENSSL_cleanse(shared_, sizeof shared_);
    if (ok) memcpy(session_key_, key, 32);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
  }

  int finish() {
    const EVP_AEAD* a = method_ == kAes128   ? EVP_aead_aes_128_gcm()
                        : method_ == kChacha ? EVP_aead_chacha20_poly1305()
                                             : EVP_aead_aes_256_gcm();
    if (method_ != kPlain && !EVP_AEAD_CTX_init(&aead_, a, session_key_, method_ == kAes128 ? 16 : 32, 16, nullptr))
      return fail("[Cloak] error: cipher set-up failed", VC_IO_REFUSED);
    connected_ = true;
    vc_log(1, "[Cloak] handshake OK (session established)");
    while (early_.queued() > 0) {
      size_t n = early_.queued();
      if (!send_pieces(early_.data(), n)) return fail(nullptr, VC_IO_INNER_FAILED);
      early_.consume(n);
    }
    out_.push(inner_.get());
    return 1;
  }

  bool send_pieces(const uint8_t* bytes, size_t len) {
    for (size_t at = 0; at < len; at += kMaxPiece)
      if (!queue_frame(bytes + at, std::min(kMaxPiece, len - at), 0)) return false;
    out_.push(inner_.get());
    return true;
  }

  bool queue_frame(const uint8_t* payload, size_t n, uint8_t closing) {
    size_t extra = method_ == kPlain ? 8 : 16;
    size_t frame_len = 14 + n + extra;
    std::vector<uint8_t>* v = out_.prepare(5 + frame_len);
    if (v == nullptr) return false;
    size_t at = v->size();
    v->resize(at + (wrapping_ ? 5 : 0) + frame_len);
    uint8_t* p = v->data() + at;
    if (wrapping_) {
      p[0] = 0x17;
      p[1] = 3;
      p[2] = 3;
      p[3] = static_cast<uint8_t>(frame_len >> 8);
      p[4] = static_cast<uint8_t>(frame_len);
      p += 5;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(stream_id_ >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) p[4 + i] = static_cast<uint8_t>(seq_ >> (56 - 8 * i));
    p[12] = closing;
    p[13] = static_cast<uint8_t>(extra);
    ++seq_;
    if (method_ == kPlain) {
      memcpy(p + 14, payload, n);
      RAND_bytes(p + 14 + n, 8);
    } else {
      size_t out_len = 0;
      if (!EVP_AEAD_CTX_seal(&aead_, p + 14, &out_len, n + 16, p, 12, payload, n, nullptr, 0)) {
        v->resize(at);
        return false;
      }
    }
    mask(p, p + frame_len - 8);
    return true;
  }

  void mask(uint8_t* header, const uint8_t* nonce) const {
    crypto_stream_salsa20_xor(header, header, 14, nonce, session_key_);
  }

  bool open_frame(uint8_t* f, size_t len) {
    if (len <= 21) return false;
    mask(f, f + len - 8);
    size_t extra = f[13];
    if (extra > len - 14) return false;
    if (method_ == kPlain) {
      plain_len_ = len - 14 - extra;
      memcpy(plain_, f + 14, plain_len_);
    } else {
      size_t n = 0;
      if (!EVP_AEAD_CTX_open(&aead_, plain_, &n, sizeof plain_, f, 12, f + 14, len - 14, nullptr, 0)) return false;
      plain_len_ = n;
    }
    plain_pos_ = 0;
    // A closing frame's payload is delivered, then the stream ends.
    if (f[12] != 0) closing_seen_ = true;
    return true;
  }

  ssize_t serve(uint8_t* buf, size_t cap) {
    return static_cast<ssize_t>(hand_out(plain_, plain_len_, plain_pos_, buf, cap));
  }

  StreamPtr inner_;
  uint8_t uid_[16];
  uint8_t server_key_[32];
  uint8_t shared_[32] = {};
  char server_name_[256] = "";
  char proxy_method_[16] = "";
  int method_ = kAes256;
  bool wrapping_ = true;
  uint32_t stream_id_ = 0;
  uint64_t seq_ = 0;
  uint8_t session_key_[32] = {};
  EVP_AEAD_CTX aead_;
  int state_ = 0;  // 0 hello not sent, 1 waiting for the ServerHello, 2-3 skipping the cover's records
  bool connected_ = false, failed_ = false, closing_seen_ = false;
  int result_ = VC_IO_REFUSED;
  uint64_t deadline_ = 0;
  RecordBuffer<kRecordBuffer> records_;
  uint8_t plain_[kRecordBuffer];
  size_t plain_len_ = 0, plain_pos_ = 0;
  OutQueue out_;
  OutQueue early_;
};

}  // namespace

long decode_base64(const char* text, uint8_t* out, size_t capacity) {
  if (text == nullptr) return -1;
  std::optional<std::string> bytes = vindle::base64DecodeLenient(text);
  if (!bytes) return -1;
  long n = -1;
  if (bytes->size() <= capacity) {
    memcpy(out, bytes->data(), bytes->size());
    n = static_cast<long>(bytes->size());
  }
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return n;
}

}  // namespace vc::cloak

extern "C" vc_stream_t* vc_cloak_new(vc_stream_t* inner, const char* user_id, const char* public_key,
                                     const char* server_name, const char* proxy_method, const char* encryption,
                                     const char*, const char* transport) {
  if (inner == nullptr || user_id == nullptr || public_key == nullptr) return nullptr;
  // The proxy method rides in a 12-byte field of the handshake; a longer
  // one would reach the server cut.
  if (proxy_method != nullptr && strlen(proxy_method) > vc::cloak::kProxyMethodBytes) {
    vc_logf(4, "[Cloak] error: the proxy method is %zu bytes, more than the %zu the handshake carries",
            strlen(proxy_method), vc::cloak::kProxyMethodBytes);
    return nullptr;
  }
  uint8_t uid[17], key[33];
  bool ok = vc::cloak::decode_base64(user_id, uid, sizeof uid) == 16 &&
            vc::cloak::decode_base64(public_key, key, sizeof key) == 32;
  if (!ok) {
    OPENSSL_cleanse(uid, sizeof uid);
    vc_log(4, "[Cloak] error: the user id or the public key does not decode");
    return nullptr;
  }
  vc_stream_t* s = vc::new_layer<vc::cloak::CloakLayer>(inner, uid, key);
  OPENSSL_cleanse(uid, sizeof uid);
  if (s != nullptr) vc::cloak::CloakLayer::from(s)->configure(server_name, proxy_method, encryption, transport);
  return s;
}
