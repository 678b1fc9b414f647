#include "protocol/openweb.h"

#include <arpa/inet.h>
#include <openssl/aes.h>
#include <openssl/base64.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "stream/out_queue.h"
#include "common/text.h"
#include "protocol/openweb_codec.h"
#include "protocol/protocol_registry.h"

namespace vc::openweb {
namespace {

constexpr size_t kAnswerRead = 2048;
constexpr size_t kBlockCap = 512;  // a modulus this long or longer is refused

int64_t now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// Whether this request asks for the server's extra addresses. `after` holds
// when the next request may ask, in seconds of the monotonic clock: at most
// one request in ten seconds asks, and an answer that carries the list holds
// further asks off for ten minutes (this layer does not use the list).
bool ask_extra_ips(std::atomic<int64_t>* after) {
  if (after == nullptr) return false;
  int64_t now = now_seconds();
  int64_t mark = after->load();
  if (mark > now) return false;
  return after->compare_exchange_strong(mark, now + 10);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

class OpenWeb final : public LayerBase<OpenWeb> {
 public:
  OpenWeb(StreamPtr& inner, std::string destination, const char* user, const char* key, const uint8_t server[4],
          std::atomic<int64_t>* ask_after)
      : inner_(std::move(inner)),
        destination_(std::move(destination)),
        ask_after_(ask_after),
        user_(user != nullptr ? user : ""),
        key_(key != nullptr ? key : "") {
    bind_optional();
    memcpy(server_, server, 4);
  }
  ~OpenWeb() {
    OPENSSL_cleanse(user_.data(), user_.size());
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(&up_, sizeof up_);
    OPENSSL_cleanse(&down_, sizeof down_);
    OPENSSL_cleanse(up_iv_, sizeof up_iv_);
    OPENSSL_cleanse(down_iv_, sizeof down_iv_);
    OPENSSL_cleanse(answer_, sizeof answer_);
    out_.wipe();
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (failed_) return VC_IO_FAILED;
    if (!connected_) {
      int r = handshake_step();
      if (r != 1) return r;
    }
    if (read_pos_ < fill_) {
      size_t n = std::min(cap, fill_ - read_pos_);
      memcpy(buf, answer_ + read_pos_, n);
      read_pos_ += n;
      return static_cast<ssize_t>(n);
    }
    ssize_t n = inner_->read(inner_.get(), buf, cap);
    if (n > 0) AES_cfb128_encrypt(buf, buf, static_cast<size_t>(n), &down_, down_iv_, &down_num_, AES_DECRYPT);
    return n;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return VC_IO_FAILED;
    if (!connected_) {
      int r = handshake_step();
      if (r != 1) return r;
    }
    if (len == 0) return 0;
    int a = out_.admit(inner_.get());
    if (a <= 0) return a < 0 ? fail_with(a, "write failed") : 0;
    size_t n = std::min(len, OutQueue::kHighMark + 1 - out_.queued());
    std::vector<uint8_t>* v = out_.prepare(n);
    if (v == nullptr) return VC_IO_NO_MEMORY;
    size_t at = v->size();
    v->insert(v->end(), bytes, bytes + n);
    AES_cfb128_encrypt(v->data() + at, v->data() + at, n, &up_, up_iv_, &up_num_, AES_ENCRYPT);
    int p = out_.push(inner_.get());
    if (p < 0) return fail_with(p, "write failed");
    return static_cast<ssize_t>(n);
  }

  int flush() { return failed_ ? -1 : out_.flush_into(inner_.get()); }
  void poll() {
    if (!failed_) out_.poll_into(inner_.get());
  }
  void shutdown_write() {
    if (inner_->shutdown_write != nullptr) inner_->shutdown_write(inner_.get());
  }

 private:
  ssize_t fail_with(ssize_t code, const char* what) {
    failed_ = true;
    return layer_error("OPENWEB", what, code);
  }

  // 1 once connected, 0 while waiting, else a failure code.
  int handshake_step() {
    if (!built_ && !build_request()) {
      failed_ = true;
      return VC_IO_FAILED;
    }
    if (out_.push(inner_.get()) < 0) return static_cast<int>(fail_with(VC_IO_FAILED, "request write failed"));
    uint8_t piece[kAnswerRead];
    while (true) {
      ssize_t n = inner_->read(inner_.get(), piece, sizeof piece);
      if (n == 0) return 0;
      if (n < 0) return static_cast<int>(fail_with(VC_IO_FAILED, "server closed during handshake"));
      AES_cfb128_encrypt(piece, piece, static_cast<size_t>(n), &down_, down_iv_, &down_num_, AES_DECRYPT);
      size_t at = 0;
      while (skipped_ < skip_ && at < static_cast<size_t>(n)) {
        ++skipped_;
        ++at;
      }
      size_t rest = static_cast<size_t>(n) - at;
      if (fill_ + rest > kMaxAnswer) return static_cast<int>(fail_with(VC_IO_FAILED, "reply header too large"));
      memcpy(answer_ + fill_, piece + at, rest);
      fill_ += rest;
      Answer a = parse_answer(answer_, fill_);
      switch (a.kind) {
        case Answer::need_more:
          if (fill_ == kMaxAnswer) return static_cast<int>(fail_with(VC_IO_FAILED, "reply header too large"));
          continue;
        case Answer::bad_reply:
          vc_log(4, "[OPENWEB] error: bad reply (-1)");
          failed_ = true;
          return VC_IO_FAILED;
        case Answer::denied:
          if (!a.access_denied) vc_log(4, "[OPENWEB] error: bad reply (-2)");
          else if (!a.message.empty()) vc_logf(4, "[OPENWEB] access denied: %s", a.message.c_str());
          else vc_log(4, "[OPENWEB] access denied");
          failed_ = true;
          return VC_IO_WRITE_CLOSED;  // the server refused this connection
        case Answer::connected:
          if (a.extra_ips && ask_after_ != nullptr) ask_after_->store(now_seconds() + 600);
          connected_ = true;
          read_pos_ = a.header_length;
          vc_logf(1, "[OPENWEB] connected %s", destination_.c_str());
          return 1;
      }
    }
  }

  bool build_request() {
    built_ = true;
    vc_logf(2, "[OPENWEB] CONNECT %s", destination_.c_str());
    // Base64 of the key, ignoring line breaks and spaces.
    std::string text;
    for (char c : key_)
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
    size_t der_max = 0;
    std::vector<uint8_t> der;
    if (!EVP_DecodedLength(&der_max, text.size()) || (der.resize(der_max), false) ||
        !EVP_DecodeBase64(der.data(), &der_max, der.size(), reinterpret_cast<const uint8_t*>(text.data()),
                          text.size())) {
      vc_log(4, "[OPENWEB] error: rsa key is not base64");
      return false;
    }
    CBS cbs;
    CBS_init(&cbs, der.data(), der_max);
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_parse_public_key(&cbs));
    RSA* rsa = pkey != nullptr ? EVP_PKEY_get0_RSA(pkey.get()) : nullptr;
    if (rsa == nullptr) {
      vc_log(4, "[OPENWEB] error: rsa key parse failed");
      return false;
    }
    if (RSA_size(rsa) >= kBlockCap) return false;  // a key this long is not one the servers hand out

    uint8_t k[72];
    RAND_bytes(k, sizeof k);
    for (int i = 0; i < 4; ++i) k[66 + i] = static_cast<uint8_t>(server_[i] ^ k[3 - i]);
    uint8_t block[kBlockCap];
    size_t block_len = 0;
    if (!RSA_encrypt(rsa, &block_len, block, sizeof block, k, kKeyBlock, RSA_PKCS1_PADDING)) {
      OPENSSL_cleanse(k, sizeof k);
      vc_log(4, "[OPENWEB] error: rsa encrypt failed");
      return false;
    }
    AES_set_encrypt_key(k, 128, &up_);
    AES_set_encrypt_key(k + 16, 128, &down_);
    memcpy(up_iv_, k + 32, 16);
    memcpy(down_iv_, k + 48, 16);
    size_t filler = k[64];
    skip_ = k[65];
    OPENSSL_cleanse(k, sizeof k);

    std::vector<uint8_t> user64(4 * ((user_.size() + 2) / 3) + 1);
    EVP_EncodeBlock(user64.data(), reinterpret_cast<const uint8_t*>(user_.data()), user_.size());
    std::string header =
        header_text(destination_, reinterpret_cast<const char*>(user64.data()), ask_extra_ips(ask_after_));
    OPENSSL_cleanse(user64.data(), user64.size());
    if (filler + header.size() > kMaxFillerAndHeader) {
      OPENSSL_cleanse(header.data(), header.size());
      vc_log(4, "[OPENWEB] error: request too long");
      return false;
    }
    std::vector<uint8_t> body(filler + header.size());
    RAND_bytes(body.data(), filler);
    memcpy(body.data() + filler, header.data(), header.size());
    OPENSSL_cleanse(header.data(), header.size());
    AES_cfb128_encrypt(body.data(), body.data(), body.size(), &up_, up_iv_, &up_num_, AES_ENCRYPT);
    bool ok = out_.append(block, block_len) && out_.append(body.data(), body.size());
    if (!ok) vc_log(4, "[OPENWEB] error: out of memory");
    return ok;
  }

  StreamPtr inner_;
  std::string destination_;
  std::atomic<int64_t>* ask_after_;  // shared by the engine's OpenWeb layers; may be null
  // Whole, as configured (the user goes base64 in a header; the key is
  // decoded when the request is built).
  std::string user_;
  std::string key_;
  uint8_t server_[4] = {};
  AES_KEY up_{}, down_{};
  uint8_t up_iv_[16] = {}, down_iv_[16] = {};
  int up_num_ = 0, down_num_ = 0;
  uint32_t skip_ = 0, skipped_ = 0;
  bool built_ = false, connected_ = false, failed_ = false;
  OutQueue out_;
  uint8_t answer_[kMaxAnswer] = {};
  size_t fill_ = 0, read_pos_ = 0;
};

}  // namespace

vc_stream_t* open(vc_stream_t* inner, const vc_target_t* destination, const char* server, const char* user,
                  const char* rsa_key, std::atomic<int64_t>* ask_after) {
  if (inner == nullptr || destination == nullptr || server == nullptr || user == nullptr || rsa_key == nullptr)
    return nullptr;
  uint8_t address[4];
  if (inet_pton(AF_INET, server, address) != 1) {
    vc_logf(4, "[OPENWEB] error: server must be an IPv4 address (%s)", server);
    return nullptr;
  }
  char text[300];
  const uint8_t* a = destination->addr;
  if (destination->addr_type == VC_ADDR_IPV6) {
    vc_logf(4, "[OPENWEB] error: IPv6 destination %s not supported", target_text(*destination));
    return nullptr;
  }
  if (destination->addr_type == VC_ADDR_IPV4) {
    snprintf(text, sizeof text, "%i.%i.%i.%i:%i", a[0], a[1], a[2], a[3], destination->port);
  } else {
    const char* name = target_text(*destination);
    if (name[0] == '\0' || !header_token_safe(name)) {
      vc_log(4, "[OPENWEB] error: destination name cannot stand in a request");
      return nullptr;
    }
    snprintf(text, sizeof text, "%s:%i", name, destination->port);
  }
  if (strlen(user) > 191 || strlen(rsa_key) > 1023) {
    vc_log(4, "[OPENWEB] error: user or key text too long");
    return nullptr;
  }
  StreamPtr given(inner);
  auto* s = new (std::nothrow) OpenWeb(given, text, user, rsa_key, address, ask_after);
  if (s == nullptr) {
    (void)given.release();  // left to the caller
    return nullptr;
  }
  return s->record();
}

}  // namespace vc::openweb

extern "C" vc_stream_t* vc_openweb_new(vc_stream_t* inner, const vc_target_t* destination, const char* server,
                                       const char* user, const char* rsa_key) {
  return vc::openweb::open(inner, destination, server, user, rsa_key, nullptr);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

// The request names its destination up front: without one the stack stays
// as it is.
vc_stream_t* wrap_openweb(const vc_outbound_t* o, const vc_target_t* target, vc_stream_t* inner, const ProtocolParts& parts) {
  if (target == nullptr) return inner;
  return openweb::open(inner, target, o->server.c_str(), outbound_user(o), o->rsa_key.c_str(), parts.openweb_ask_after);
}

}  // namespace

extern const ProtocolEntry kOpenWebEntry = {.kind = VC_OUT_OPENWEB, .names = {"openweb"}, .tag = "OPENWEB", .wrap = &wrap_openweb,
                                          .datagrams = Datagrams::kRefused};

}  // namespace vc
