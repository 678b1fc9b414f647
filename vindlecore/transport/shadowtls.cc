#include "transport/shadowtls.h"

#include <string.h>
#include <unistd.h>

#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <new>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "stream/probe_steps.h"
#include "common/text.h"
#include "transport/record_buffer.h"

namespace vc::shadowtls {
namespace {

constexpr size_t kRecordBuffer = 16448;
constexpr size_t kMaxRecordBody = 16443;  // the buffer less a record header
constexpr size_t kMaxData = 16384;
constexpr size_t kQueueLimit = 131072;
constexpr uint64_t kServerHelloWaitMs = 5000;

class Hmac {
 public:
  Hmac() { HMAC_CTX_init(&ctx_); }
  ~Hmac() { HMAC_CTX_cleanup(&ctx_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  bool init(const std::string& key, const uint8_t* random, const char* label) {
    if (!HMAC_Init_ex(&ctx_, key.data(), key.size(), EVP_sha1(), nullptr)) return false;
    update(random, 32);
    if (label != nullptr) update(reinterpret_cast<const uint8_t*>(label), strlen(label));
    return true;
  }
  void update(const uint8_t* b, size_t n) { HMAC_Update(&ctx_, b, n); }
  bool copy_from(const Hmac& other) { return HMAC_CTX_copy_ex(&ctx_, &other.ctx_) == 1; }
  // The first 4 bytes of the digest so far (the state goes on unchanged).
  void tag(uint8_t out[4]) const {
    HMAC_CTX copy;
    HMAC_CTX_init(&copy);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC_CTX_copy_ex(&copy, &ctx_);
    HMAC_Final(&copy, digest, &n);
    HMAC_CTX_cleanup(&copy);
    memcpy(out, digest, 4);
  }

 private:
  HMAC_CTX ctx_;
};

class ShadowTlsLayer final : public LayerBase<ShadowTlsLayer> {
 public:
  ShadowTlsLayer(StreamPtr inner, const char* server_name, const char* password, int version)
      : inner_(std::move(inner)), version_(version < 1 || version > 3 ? 3 : version) {
    copy_text(server_name_, sizeof server_name_, server_name != nullptr ? server_name : "");
    password_ = password != nullptr ? password : "";
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~ShadowTlsLayer() {
    OPENSSL_cleanse(password_.data(), password_.size());
    OPENSSL_cleanse(plain_, sizeof plain_);
    out_.wipe();
    early_.wipe();
  }

  int handshake() {
    if (failed_ || !inner_) return VC_IO_INNER_FAILED;
    if (connected_) return 0;
    if (inner_->handshake != nullptr && inner_->handshake(inner_.get()) < 0) {
      failed_ = true;
      vc_log(4, "[STLS] inner handshake failed");
      return VC_IO_INNER_FAILED;
    }
    // Probe threads only: the loop thread runs the same steps on readiness.
    int r = run_steps([this] { return step(); }, 5000);
    if (r == 1) return 0;
    if (r < 0) return last_error_;
    return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (!inner_ || failed_) return -1;
    int r = step();
    if (r < 0) return -1;
    if (len == 0) {
      push();
      return 0;
    }
    if (r == 0) {
      // Framed once the ServerHello is in.
      if (early_.queued() >= kQueueLimit) return 0;
      size_t take = std::min(len, kMaxData);
      return early_.append(bytes, take) ? static_cast<ssize_t>(take) : -1;
    }
    int p = push();
    if (p < 0) return p;
    if (out_.queued() >= kQueueLimit) return 0;
    size_t take = std::min(len, kMaxData);
    if (version_ == 1) {
      if (out_.queued() > 0) return 0;
      return inner_->write(inner_.get(), bytes, take);
    }
    if (!queue_record(bytes, take)) return -1;
    push();
    return static_cast<ssize_t>(take);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (!inner_ || failed_) return -1;
    int r = step();
    if (r <= 0) return r < 0 ? -1 : 0;
    if (plain_pos_ < plain_len_) return serve(buf, cap);
    if (version_ == 1) {
      // What followed the ServerHello in the same read comes first.
      if (records_.size() > 0) {
        size_t n = std::min(cap, records_.size());
        memcpy(buf, records_.data(), n);
        records_.drop(n);
        return static_cast<ssize_t>(n);
      }
      return inner_->read(inner_.get(), buf, cap);
    }
    size_t produced = 0;
    while (produced < cap) {
      if (!complete_record() && !ended_) records_.pull(inner_.get(), out_);
      if (!complete_record()) break;
      size_t body = records_.body();
      if (body > kMaxRecordBody) return fail_data("[STLS] record too long", produced);
      uint8_t type = records_.data()[0];
      const uint8_t* data = records_.data() + 5;
      if (type == 21) {
        // An alert after the handshake ends the stream.
        ended_ = true;
        drop(5 + body);
        break;
      }
      if (type != 23 || body < 4) {
        drop(5 + body);
        continue;
      }
      uint8_t tag[4];
      if (!switched_) {
        Hmac probe;
        probe.copy_from(hs_);
        probe.update(data + 4, body - 4);
        probe.tag(tag);
        if (CRYPTO_memcmp(tag, data, 4) == 0) {
          hs_.copy_from(probe);
          drop(5 + body);
          continue;
        }
        switched_ = true;
      }
      Hmac probe;
      probe.copy_from(server_);
      probe.update(data + 4, body - 4);
      probe.tag(tag);
      if (CRYPTO_memcmp(tag, data, 4) != 0) return fail_data("[STLS] data HMAC mismatch", produced);
      server_.copy_from(probe);
      server_.update(tag, 4);
      size_t n = std::min(body - 4, cap - produced);
      memcpy(buf + produced, data + 4, n);
      produced += n;
      if (n < body - 4) {
        plain_len_ = body - 4 - n;
        memcpy(plain_, data + 4 + n, plain_len_);
        plain_pos_ = 0;
      }
      drop(5 + body);
      if (plain_len_ > plain_pos_) break;
    }
    if (produced > 0) return static_cast<ssize_t>(produced);
    if ((ended_ || records_.at_end()) && !complete_record()) return -1;
    return 0;
  }

  int flush() {
    if (!inner_) return -1;
    if (!connected_ && !failed_) step();
    if (push() < 0) return -1;
    carry_end();
    int d = inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
    if (d < 0) return -1;
    size_t q = out_.queued() + early_.queued() + static_cast<size_t>(d) + (out_.end_owed() ? 1 : 0);
    return static_cast<int>(std::min<size_t>(q, 0x7fffffff));
  }

  void poll() { out_.poll_into(inner_.get(), end_may_go()); }

  // The records mark no end of their own: once the handshake is through and
  // every record went, the end goes to the layer below (the socket's FIN).
  void shutdown_write() {
    out_.hold_end();
    carry_end();
  }

 private:
  int fail_handshake(const char* line, int code) {
    if (!failed_) vc_log(4, line);
    failed_ = true;
    last_error_ = code;
    return -1;
  }
  ssize_t fail_data(const char* line, size_t produced) {
    vc_log(4, line);
    failed_ = true;  // later reads fail: bytes of the inner stream are missing
    return produced > 0 ? static_cast<ssize_t>(produced) : -1;
  }

  int push() { return out_.push(inner_.get()); }
  void carry_end() { out_.carry_end_when(inner_.get(), end_may_go()); }
  bool end_may_go() const { return connected_ && early_.queued() == 0; }

  // A whole record, or a header announcing more than the buffer holds.
  bool complete_record() const {
    return records_.has_header() && (records_.body() > kMaxRecordBody || records_.complete());
  }
  void drop(size_t n) { records_.drop(n); }

  bool queue_record(const uint8_t* bytes, size_t n) {
    client_.update(bytes, n);
    uint8_t tag[4];
    client_.tag(tag);
    client_.update(tag, 4);
    uint8_t head[9] = {
        0x17,   3,      3,     static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>((n + 4) & 0xff), tag[0],
        tag[1], tag[2], tag[3]};
    return out_.append(head, sizeof head) && out_.append(bytes, n);
  }

  // 1 connected, 0 waiting for the ServerHello, -1 failed.
  int step() {
    if (failed_) return -1;
    if (connected_) return 1;
    if (!started_) {
      started_ = true;
      vc_logf(2, "[STLS] v%d handshake → %s", version_, server_name_[0] ? server_name_ : "(none)");
      deadline_ = monotonic_ms() + kServerHelloWaitMs;
      std::string hello;
      build_client_hello(server_name_, password_.c_str(), version_, hello);
      std::string rec = {22, 3, 1};
      append_be16(rec, hello.size());
      rec += hello;
      if (!out_.append(reinterpret_cast<const uint8_t*>(rec.data()), rec.size()))
        return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
    }
    if (push() < 0) return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
    records_.pull(inner_.get(), out_);
    while (complete_record()) {
      size_t body = records_.body();
      const uint8_t* rec = records_.data();
      if (body > kMaxRecordBody) return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
      if (rec[0] == 21) return fail_handshake("[STLS] server alert", VC_IO_REFUSED);
      if (rec[0] == 22 && body > 37 && rec[5] == 2) {
        uint8_t random[32];
        memcpy(random, rec + 11, 32);
        drop(5 + body);
        if (!hs_.init(password_, random, nullptr) || !client_.init(password_, random, "C") ||
            !server_.init(password_, random, "S"))
          return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
        connected_ = true;
        vc_log(1, "[STLS] connected");
        // Bytes written while waiting.
        while (early_.queued() > 0) {
          size_t n = std::min(early_.queued(), kMaxData);
          if (version_ == 1) {
            if (!out_.append(early_.data(), n)) return fail_handshake("[STLS] no ServerHello", -1);
          } else if (!queue_record(early_.data(), n)) {
            return fail_handshake("[STLS] no ServerHello", -1);
          }
          early_.consume(n);
        }
        push();
        return 1;
      }
      drop(5 + body);
    }
    if (records_.at_end() || monotonic_ms() > deadline_)
      return fail_handshake("[STLS] no ServerHello", VC_IO_INNER_FAILED);
    return 0;
  }

  ssize_t serve(uint8_t* buf, size_t cap) {
    return static_cast<ssize_t>(hand_out(plain_, plain_len_, plain_pos_, buf, cap));
  }

  StreamPtr inner_;
  char server_name_[256];
  std::string password_;
  int version_;
  bool connected_ = false, failed_ = false, started_ = false, switched_ = false;
  bool ended_ = false;
  int last_error_ = VC_IO_INNER_FAILED;
  uint64_t deadline_ = 0;
  Hmac hs_, client_, server_;
  RecordBuffer<kRecordBuffer> records_;
  uint8_t plain_[kMaxRecordBody];
  size_t plain_len_ = 0, plain_pos_ = 0;
  OutQueue out_;
  OutQueue early_;
};

}  // namespace

void build_client_hello(const char* server_name, const char* password, int version, std::string& out) {
  uint8_t random[32], sid[32] = {}, share[32];
  RAND_bytes(random, sizeof random);
  RAND_bytes(sid, 28);
  RAND_bytes(share, sizeof share);
  std::string body = {3, 3};
  body.append(reinterpret_cast<char*>(random), 32);
  body += static_cast<char>(32);
  size_t sid_at = 4 + body.size();
  body.append(reinterpret_cast<char*>(sid), 32);
  body += std::string("\x00\x06\x13\x01\x13\x02\x13\x03\x01\x00", 10);
  std::string exts;
  size_t name_len = server_name != nullptr ? strlen(server_name) : 0;
  if (name_len >= 1 && name_len <= 249) append_server_name_extension(exts, server_name, name_len);
  append_tls_extension(exts, 0x000a, std::string("\x00\x02\x00\x1d", 4));
  append_tls_extension(exts, 0x000d, std::string("\x00\x06\x04\x03\x08\x04\x06\x01", 8));
  append_tls_extension(exts, 0x002b, std::string("\x02\x03\x04", 3));
  append_tls_extension(exts, 0x002d, std::string("\x01\x01", 2));
  append_tls_extension(exts, 0x0033, std::string("\x00\x24\x00\x1d\x00\x20", 6) + std::string(reinterpret_cast<char*>(share), 32));
  append_be16(body, exts.size());
  body += exts;
  out = {1, static_cast<char>(body.size() >> 16), static_cast<char>((body.size() >> 8) & 0xff),
         static_cast<char>(body.size() & 0xff)};
  out += body;
  if (version >= 2) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    const char* key = password != nullptr ? password : "";
    HMAC(EVP_sha1(), key, strlen(key), reinterpret_cast<const uint8_t*>(out.data()), out.size(), digest, &n);
    memcpy(out.data() + sid_at + 28, digest, 4);
  }
}

}  // namespace vc::shadowtls

extern "C" vc_stream_t* vc_shadowtls_new(vc_stream_t* inner, const char* server_name, const char* password,
                                         int version) {
  return vc::new_layer<vc::shadowtls::ShadowTlsLayer>(inner, server_name, password, version);
}
