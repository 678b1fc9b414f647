#include "protocol/vmess.h"

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/mem.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/log.h"
#include "common/out_queue.h"
#include "common/target_codec.h"
#include "protocol/user_id.h"
#include "protocol/vmess_codec.h"
#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

size_t g_live = 0;

constexpr size_t kMaxPiece = vmess::kMaxChunk - 16;
constexpr size_t kAheadCap = 65536;

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// One AEAD seal or open; false on failure.
bool aead(const EVP_AEAD* alg, const uint8_t* key, size_t key_len, const uint8_t* nonce, const uint8_t* in,
          size_t in_len, const uint8_t* ad, size_t ad_len, uint8_t* out, size_t* out_len, size_t out_cap,
          bool seal) {
  bssl::ScopedEVP_AEAD_CTX ctx;
  if (!EVP_AEAD_CTX_init(ctx.get(), alg, key, key_len, EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) return false;
  return seal ? EVP_AEAD_CTX_seal(ctx.get(), out, out_len, out_cap, nonce, 12, in, in_len, ad, ad_len) == 1
              : EVP_AEAD_CTX_open(ctx.get(), out, out_len, out_cap, nonce, 12, in, in_len, ad, ad_len) == 1;
}

class VmessLayer final : public LayerBase<VmessLayer> {
 public:
  VmessLayer(StreamPtr inner, const uint8_t id[16], const char* security) : inner_(std::move(inner)) {
    memcpy(id_, id, 16);
    chacha_ = security != nullptr && strstr(security, "chacha") != nullptr;
    snprintf(security_, sizeof security_, "%s", security != nullptr && security[0] != '\0' ? security : "aes-128-gcm");
    uint8_t seed[16 + 36];
    memcpy(seed, id_, 16);
    memcpy(seed + 16, "c48619fe-8f02-49e0-b9e9-edf763e17e21", 36);
    MD5(seed, sizeof seed, cmd_key_);
    target_.addr_type = VC_ADDR_DOMAIN;
    memcpy(target_.addr, "0.0.0.0", 8);
    memcpy(target_.host, "0.0.0.0", 8);
    // Bytes that come before the request went out cannot open: the reader
    // holds no keys until then.
    reader_.emplace(vmess::ResponseKeys{});
    ++g_live;
    bind_optional();
  }
  ~VmessLayer() {
    --g_live;
    OPENSSL_cleanse(req_chunk_key_, sizeof req_chunk_key_);
    OPENSSL_cleanse(req_key_, sizeof req_key_);
    OPENSSL_cleanse(req_iv_, sizeof req_iv_);
    out_.wipe();
  }

  void set_target(const vc_target_t& t) { target_ = t; }
  void set_mux() { mux_ = true; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr || inner_->write == nullptr) return -1;
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    if (!header_sent_) {
      if (!send_header()) return -1;
      header_sent_ = true;
    }
    if (udp_request()) {
      // One datagram is one chunk, as servers read it.
      if (len > kMaxPiece) {
        vc_logf(4, "[VMess] error: %s", "UDP datagram too large");
        return VC_IO_REFUSED;
      }
      if (len > 0 && !seal_chunk(bytes, len)) return -1;
    } else {
      for (size_t done = 0; done < len;) {
        size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
        if (!seal_chunk(bytes + done, piece)) return -1;
        done += piece;
      }
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p;
    return static_cast<ssize_t>(len);
  }

  // A datagram per call for UDP; for TCP as many chunks as are already here,
  // so that small chunks do not cost a call each.
  ssize_t read(uint8_t* buf, size_t cap) {
    if (read_failed_) return -1;
    if (udp_request()) return read_unit(buf, cap, true);
    size_t total = 0;
    while (total < cap) {
      ssize_t n = read_unit(buf + total, cap - total, total == 0);
      if (n < 0) read_failed_ = true;
      if (n <= 0) return total > 0 ? static_cast<ssize_t>(total) : n;
      total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
  }

  ssize_t read_unit(uint8_t* buf, size_t cap, bool may_read_inner) {
    if (inner_ == nullptr) return -1;
    if (plain_len_ > plain_pos_) return serve(buf, cap);
    while (true) {
      // One inner read serves several chunks: the bytes past this unit wait
      // in the read-ahead buffer.
      if (ahead_pos_ == ahead_len_) {
        if (!may_read_inner) return 0;
        if (!ahead_) {
          ahead_.reset(new (std::nothrow) uint8_t[kAheadCap]);
          if (!ahead_) return -1;
        }
        ahead_pos_ = ahead_len_ = 0;
        ssize_t n = inner_->read(inner_.get(), ahead_.get(), kAheadCap);
        if (n == 0) return 0;
        if (n < 0) return -1;
        ahead_len_ = static_cast<size_t>(n);
      }
      size_t used = 0;
      vmess::ResponseReader::Result r = reader_->feed(ahead_.get() + ahead_pos_, ahead_len_ - ahead_pos_, &used);
      ahead_pos_ += used;
      switch (r) {
        case vmess::ResponseReader::Result::more:
          break;
        case vmess::ResponseReader::Result::header:
          if (!connected_logged_) {
            connected_logged_ = true;
            vc_logf(1, "[VMess] connected (aead=%d)", 1);
          }
          break;
        case vmess::ResponseReader::Result::failed:
          return report(*reader_);
        case vmess::ResponseReader::Result::chunk: {
          size_t plain_len = reader_->plain_size();
          if (plain_len == 0) break;
          if (udp_request()) {
            // One chunk is one datagram; a longer one than the caller's buffer is cut.
            size_t n = plain_len < cap ? plain_len : cap;
            memcpy(buf, reader_->plain(), n);
            return static_cast<ssize_t>(n);
          }
          plain_len_ = plain_len;
          plain_pos_ = 0;
          return serve(buf, cap);
        }
      }
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

 private:
  bool udp_request() const { return target_.datagram != 0 && !mux_; }
  const EVP_AEAD* alg() const { return chacha_ ? EVP_aead_chacha20_poly1305() : EVP_aead_aes_128_gcm(); }
  size_t key_len() const { return chacha_ ? 32 : 16; }

  ssize_t fail(const char* what) {
    vc_logf(4, "[VMess] error: %s", what);
    return -1;
  }

  // The failure's log line; the stream is then failed.
  static ssize_t report(const vmess::ResponseReader& r) {
    using E = vmess::ResponseReader::Error;
    switch (r.error()) {
      case E::length_open: vc_log(4, "[VMess] AEAD response length decrypt failed"); break;
      case E::length_invalid: vc_logf(4, "[VMess] AEAD response header length invalid: %u", r.header_length()); break;
      case E::header_open: vc_log(4, "[VMess] AEAD response header decrypt failed"); break;
      case E::header_mismatch:
        vc_logf(4, "[VMess] AEAD response v mismatch: got=%d expect=%d", r.got_v(), r.expected_v());
        break;
      case E::chunk_length: vc_logf(4, "[VMess] error: %s", "invalid payload length"); break;
      case E::chunk_open: vc_logf(4, "[VMess] error: %s", "payload decrypt failed"); break;
      case E::none: break;
    }
    return -1;
  }

  ssize_t serve(uint8_t* buf, size_t cap) {
    size_t n = plain_len_ - plain_pos_;
    if (n > cap) n = cap;
    memcpy(buf, reader_->plain() + plain_pos_, n);
    plain_pos_ += n;
    if (plain_pos_ == plain_len_) plain_pos_ = plain_len_ = 0;
    return static_cast<ssize_t>(n);
  }

  // The request chunk key's context, set up once.
  bool chunk_ctx(bssl::ScopedEVP_AEAD_CTX& ctx, const uint8_t* key) {
    if (EVP_AEAD_CTX_aead(ctx.get()) != nullptr) return true;
    return EVP_AEAD_CTX_init(ctx.get(), alg(), key, key_len(), EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr) == 1;
  }

  bool seal_chunk(const uint8_t* bytes, size_t len) {
    uint8_t nonce[12];
    nonce[0] = static_cast<uint8_t>(req_count_ >> 8);
    nonce[1] = static_cast<uint8_t>(req_count_ & 0xff);
    memcpy(nonce + 2, req_iv_ + 2, 10);
    std::vector<uint8_t>* v = out_.prepare(2 + len + 16);
    if (v == nullptr) {
      fail("output queue alloc failed");
      return false;
    }
    size_t at = v->size();
    v->resize(at + 2 + len + 16);
    size_t sealed = 0;
    if (!chunk_ctx(req_ctx_, req_chunk_key_) ||
        EVP_AEAD_CTX_seal(req_ctx_.get(), v->data() + at + 2, &sealed, len + 16, nonce, 12, bytes, len, nullptr, 0) !=
            1) {
      v->resize(at);
      fail("payload encrypt failed");
      return false;
    }
    (*v)[at] = static_cast<uint8_t>(sealed >> 8);
    (*v)[at + 1] = static_cast<uint8_t>(sealed & 0xff);
    ++req_count_;
    return true;
  }

  bool send_header() {
    if (!logged_) {
      logged_ = true;
      vc_logf(2, "[VMess] handshake dest=%s:%d method=%s", target_text(target_), target_.port, security_);
    }
    uint64_t now = static_cast<uint64_t>(::time(nullptr));
    uint8_t resp_v = 0;
    if (RAND_bytes(req_key_, 16) != 1 || RAND_bytes(req_iv_, 16) != 1 || RAND_bytes(&resp_v, 1) != 1) return false;
    vmess::chunk_key(chacha_, req_key_, req_chunk_key_);
    vmess::ResponseKeys keys = vmess::response_keys(req_key_, req_iv_, resp_v, chacha_);
    reader_.emplace(keys);
    OPENSSL_cleanse(&keys, sizeof keys);

    uint8_t h[400];
    size_t i = 0;
    h[i++] = 1;
    memcpy(h + i, req_iv_, 16);
    i += 16;
    memcpy(h + i, req_key_, 16);
    i += 16;
    h[i++] = resp_v;
    h[i++] = 0x01;
    h[i++] = chacha_ ? 4 : 3;
    h[i++] = 0;
    if (mux_) {
      h[i++] = 3;
    } else {
      h[i++] = target_.datagram ? 2 : 1;
      size_t a = encode_target(kVmessAddress, target_, h + i);
      if (a == 0) {
        fail("invalid destination");
        return false;
      }
      i += a;
    }
    uint32_t f = vmess::fnv1a(h, i);
    h[i++] = static_cast<uint8_t>(f >> 24);
    h[i++] = static_cast<uint8_t>(f >> 16);
    h[i++] = static_cast<uint8_t>(f >> 8);
    h[i++] = static_cast<uint8_t>(f);

    std::string cmd = bytes_of(cmd_key_, 16);
    uint8_t auth[16];
    for (int k = 0; k < 8; ++k) auth[k] = static_cast<uint8_t>(now >> (56 - 8 * k));
    if (RAND_bytes(auth + 8, 4) != 1) return false;
    uint32_t c = vmess::crc32(auth, 12);
    auth[12] = static_cast<uint8_t>(c >> 24);
    auth[13] = static_cast<uint8_t>(c >> 16);
    auth[14] = static_cast<uint8_t>(c >> 8);
    auth[15] = static_cast<uint8_t>(c);
    std::string auth_key = vmess::kdf(cmd, {"AES Auth ID Encryption"});
    AES_KEY aes;
    if (AES_set_encrypt_key(reinterpret_cast<const uint8_t*>(auth_key.data()), 128, &aes) != 0) return false;
    uint8_t id[16];
    AES_encrypt(auth, id, &aes);
    uint8_t conn_nonce[8];
    if (RAND_bytes(conn_nonce, 8) != 1) return false;
    std::string ids = bytes_of(id, 16), ns = bytes_of(conn_nonce, 8);

    uint8_t len_plain[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xff)};
    uint8_t sealed_len[18];
    uint8_t sealed_header[420];
    size_t sl = 0, sh = 0;
    std::string k1 = vmess::kdf(cmd, {"VMess Header AEAD Key_Length", ids, ns});
    std::string n1 = vmess::kdf(cmd, {"VMess Header AEAD Nonce_Length", ids, ns});
    std::string k2 = vmess::kdf(cmd, {"VMess Header AEAD Key", ids, ns});
    std::string n2 = vmess::kdf(cmd, {"VMess Header AEAD Nonce", ids, ns});
    if (!aead(EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(k1.data()), 16,
              reinterpret_cast<const uint8_t*>(n1.data()), len_plain, 2, id, 16, sealed_len, &sl, sizeof sealed_len,
              true) ||
        !aead(EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(k2.data()), 16,
              reinterpret_cast<const uint8_t*>(n2.data()), h, i, id, 16, sealed_header, &sh, sizeof sealed_header,
              true))
      return false;
    if (!out_.append(id, 16) || !out_.append(sealed_len, sl) || !out_.append(conn_nonce, 8) ||
        !out_.append(sealed_header, sh)) {
      vc_log(4, "[VMess] error: AEAD handshake queue failed");
      return false;
    }
    return true;
  }

  StreamPtr inner_;
  vc_target_t target_{};
  bool chacha_ = false;
  uint8_t id_[16];
  uint8_t cmd_key_[16];
  uint8_t req_key_[16]{}, req_iv_[16]{};
  uint8_t req_chunk_key_[32]{};
  uint64_t req_count_ = 0;
  bool header_sent_ = false;
  bool mux_ = false;
  std::optional<vmess::ResponseReader> reader_;
  size_t plain_len_ = 0, plain_pos_ = 0;
  char security_[32];
  bool logged_ = false;
  bool connected_logged_ = false;
  std::unique_ptr<uint8_t[]> ahead_;
  bool read_failed_ = false;
  bssl::ScopedEVP_AEAD_CTX req_ctx_;
  size_t ahead_pos_ = 0, ahead_len_ = 0;
  OutQueue out_;
};

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_vmess_new(vc_stream_t* inner, const char* uuid, const char* security) {
  if (inner == nullptr || uuid == nullptr) return nullptr;
  uint8_t id[16];
  if (!vc::parse_user_id(uuid, id)) {
    vc_log(4, "[VMess] error: invalid UUID");
    return nullptr;
  }
  return vc::new_layer<vc::VmessLayer>(inner, id, security);
}

extern "C" void vc_vmess_set_target(vc_stream_t* layer, const vc_target_t* target) {
  if (layer == nullptr || target == nullptr || !vc::VmessLayer::is(layer)) return;
  vc::VmessLayer::from(layer)->set_target(*target);
}

extern "C" void vc_vmess_set_mux(vc_stream_t* layer) {
  if (layer == nullptr || !vc::VmessLayer::is(layer)) return;
  vc::VmessLayer::from(layer)->set_mux();
}

extern "C" size_t vc_vmess_live_count(void) { return vc::g_live; }
