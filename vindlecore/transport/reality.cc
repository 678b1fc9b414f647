#include "transport/reality.h"

#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <new>

#include "common/log.h"
#include "common/text.h"
#include "support/hex.h"
#include "transport/tls13_client.h"

namespace vc {
namespace {

constexpr uint64_t kHandshakeLimitMs = 10000;
const char* const kFingerprintNames[] = {"chrome", "firefox", "safari", "ios", "edge", "random"};

const char* fingerprint_name(uint32_t fp) { return fp < 6 ? kFingerprintNames[fp] : "unknown"; }

void to_hex(const uint8_t* b, size_t n, char* out) {
  vindle::writeHex(b, n, out);
  out[2 * n] = '\0';
}

struct SockIoCloser {
  void operator()(vc_sock_io_t* io) const noexcept {
    if (io != nullptr) io->close(io);
  }
};

// The REALITY side of the handshake: seals the session id and judges the
// server's certificate.
class RealityAuth final : public tls13::Client::Hooks {
 public:
  RealityAuth(const vc_reality_options_t& r, bool diagnostics) : diagnostics_(diagnostics) {
    memcpy(public_key_, r.public_key, 32);
    short_id_len_ = r.short_id_len < 8 ? r.short_id_len : 8;
    if (r.short_id != nullptr) memcpy(short_id_, r.short_id, short_id_len_);
    fingerprint_ = r.fingerprint;
  }
  ~RealityAuth() {
    OPENSSL_cleanse(auth_key_, sizeof auth_key_);
    OPENSSL_cleanse(short_id_, sizeof short_id_);
  }
  bool proven() const { return sealed_ && server_proven_; }

  void seal_client_hello(uint8_t* m, size_t len, const uint8_t x25519_private[32]) override {
    if (len < 71) return;
    if (m[38] != 32) {
      vc_logf(4, "[REALITY] error: session_id len=%u (need 32)", m[38]);
      return;
    }
    uint8_t shared[32];
    if (!X25519(shared, x25519_private, public_key_)) {
      vc_log(4, "[REALITY] error: no X25519 key share to bind auth");
      return;
    }
    bool ok =
        HKDF(auth_key_, 32, EVP_sha256(), shared, 32, m + 6, 20, reinterpret_cast<const uint8_t*>("REALITY"), 7) == 1;
    OPENSSL_cleanse(shared, sizeof shared);
    if (!ok) {
      vc_log(4, "[REALITY] error: HKDF failed");
      return;
    }
    uint8_t plain[16] = {1, 8, 24, 0};
    uint32_t now = static_cast<uint32_t>(::time(nullptr));
    plain[4] = static_cast<uint8_t>(now >> 24);
    plain[5] = static_cast<uint8_t>(now >> 16);
    plain[6] = static_cast<uint8_t>(now >> 8);
    plain[7] = static_cast<uint8_t>(now);
    memcpy(plain + 8, short_id_, short_id_len_);
    memset(m + 39, 0, 32);
    bssl::ScopedEVP_AEAD_CTX aead;
    if (!EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_256_gcm(), auth_key_, 32, 16, nullptr)) {
      vc_log(4, "[REALITY] error: AEAD init failed");
      return;
    }
    uint8_t sealed[32];
    size_t sealed_len = 0;
    if (!EVP_AEAD_CTX_seal(aead.get(), sealed, &sealed_len, sizeof sealed, m + 26, 12, plain, sizeof plain, m, len)) {
      vc_log(4, "[REALITY] error: session seal failed");
      return;
    }
    OPENSSL_cleanse(plain, sizeof plain);
    if (sealed_len != 32) {
      vc_log(4, "[REALITY] error: bad sealed length");
      return;
    }
    memcpy(m + 39, sealed, 32);
    sealed_ = true;
    vc_log(1, "[REALITY] auth OK (sealed into ClientHello)");
    if (diagnostics_) {
      char pbk[17], head[9];
      to_hex(public_key_, 8, pbk);
      to_hex(sealed, 4, head);
      vc_logf(1, "[REALITY-DIAG] seal: pbk8=%s sid(%zu)=%s fp=%s time=%u ver=%u.%u.%u hello_len=%zu", pbk,
              short_id_len_, "(hidden)", fingerprint_name(fingerprint_), now, 1u, 8u, 24u, len);
      vc_logf(1, "[REALITY-DIAG] seal: sealed_sid=%s...", head);
    }
  }

  // Diagnostics: one line per handshake message and alert.
  void on_message(bool outgoing, uint8_t content_type, const uint8_t* m, size_t len) override {
    if (!diagnostics_ || len == 0) return;
    const char* dir = outgoing ? "OUT" : "IN ";
    if (content_type == 21) {
      if (len >= 2) vc_logf(1, "[REALITY-DIAG] %s ALERT level=%u desc=%u", dir, m[0], m[1]);
      return;
    }
    // Session ids: an 8-hex prefix only.
    char sid[12] = "?";
    if (len >= 39 && m[38] <= 32 && len >= 39u + m[38]) {
      to_hex(m + 39, m[38] < 4 ? m[38] : 4, sid);
      if (m[38] > 4) strcat(sid, "...");
    }
    if (m[0] == 1 && len >= 39) {
      vc_logf(1, "[REALITY-DIAG] OUT ClientHello len=%zu sid_len=%u sid=%s", len, m[38], sid);
    } else if (m[0] == 2 && len >= 39) {
      static const uint8_t kRetry[4] = {0xCF, 0x21, 0xAD, 0x74};
      bool retry = memcmp(m + 6, kRetry, 4) == 0;
      size_t at = 39u + m[38];
      unsigned cipher = 0, comp = 0, ext_len = 0;
      if (m[38] <= 32 && len >= at + 5) {
        cipher = (m[at] << 8) | m[at + 1];
        comp = m[at + 2];
        ext_len = (m[at + 3] << 8) | m[at + 4];
      }
      vc_logf(1,
              "[REALITY-DIAG] IN  ServerHello%s len=%zu legacy_ver=0x%04x comp=%u cipher=0x%04x ext_len=%u "
              "sid_len=%u sid=%s",
              retry ? "(HRR)" : "", len, (m[4] << 8) | m[5], comp, cipher, ext_len, m[38], sid);
    } else {
      const char* name = m[0] == 1    ? "ClientHello"
                         : m[0] == 2  ? "ServerHello"
                         : m[0] == 4  ? "NewSessionTicket"
                         : m[0] == 8  ? "EncryptedExtensions"
                         : m[0] == 11 ? "Certificate"
                         : m[0] == 13 ? "CertificateRequest"
                         : m[0] == 15 ? "CertificateVerify"
                         : m[0] == 20 ? "Finished"
                                      : "hs";
      vc_logf(1, "[REALITY-DIAG] %s %s(type=%d) len=%zu", dir, name, m[0], len);
    }
  }

  // The REALITY server's temporary certificate: an Ed25519 key whose
  // certificate signature is HMAC-SHA512(auth key, that key).
  bool check_leaf(const uint8_t* der, size_t length) override {
    if (!sealed_) return false;
    const uint8_t* p = der;
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(length)), &X509_free);
    if (!cert) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
    uint8_t pub[32];
    size_t pub_len = sizeof pub;
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 || !EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len) ||
        pub_len != 32) {
      vc_log(4, "[REALITY] error: server verification failed (no Ed25519 key: not the REALITY server)");
      return false;
    }
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&sig, &alg, cert.get());
    uint8_t mac[64];
    unsigned mac_len = 0;
    if (sig == nullptr || !HMAC(EVP_sha512(), auth_key_, 32, pub, 32, mac, &mac_len) || ASN1_STRING_length(sig) != 64 ||
        CRYPTO_memcmp(ASN1_STRING_get0_data(sig), mac, 64) != 0) {
      vc_log(4, "[REALITY] error: server verification failed (not the REALITY server, or a wrong public key)");
      return false;
    }
    server_proven_ = true;
    return true;
  }

 private:
  uint8_t public_key_[32];
  uint8_t short_id_[8] = {};
  size_t short_id_len_ = 0;
  uint32_t fingerprint_ = 0;
  uint8_t auth_key_[32] = {};
  bool sealed_ = false;
  bool server_proven_ = false;
  bool diagnostics_ = false;
};

class RealityLayer final : public LayerBase<RealityLayer> {
 public:
  RealityLayer(vc_sock_io_t* io, const tls13::HelloOptions& hello, const vc_reality_options_t& r, const char* label)
      : io_(io), auth_(r, take_diagnostics(r.diagnostics_left)), client_(io, hello, &auth_, "[REALITY]") {
    copy_text(label_, sizeof label_, label);
    if (diagnostics_) {
      char pbk[17];
      to_hex(r.public_key, 8, pbk);
      // The short id authenticates the user: its length only.
      vc_logf(1, "[REALITY-DIAG] cfg: sni='%s' pbk8=%s sid(%zu)=%s fp=%s", label_[0] ? label_ : "(none)", pbk,
              r.short_id_len < 8 ? r.short_id_len : 8, "(hidden)", fingerprint_name(r.fingerprint));
    }
    bind_optional();
  }
  ~RealityLayer() {
    if (!notify_sent_) client_.close_notify();
  }

  int fd() const { return io_->fd; }
  int pending() const { return static_cast<int>(client_.pending()); }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (!done_) {
      int r = step();
      if (r <= 0) return r;
    }
    finish_shutdown();
    ssize_t n = client_.read(buf, cap);
    if (n != 0 && read_logs_ < 16) {
      ++read_logs_;
      if (n > 0)
        vc_logf(1, "[REALITY] post-hs SSL_read -> %zd bytes (%s)", n, label_);
      else
        vc_logf(1, "[REALITY] post-hs SSL_read err=%zd (%s)", n, label_);
    }
    return n;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return -1;
    if (!done_ && step() < 0) return -1;
    ssize_t n = client_.write(bytes, len);
    if (n > 0 && done_ && write_logs_ < 16) {
      ++write_logs_;
      vc_logf(1, "[REALITY] post-hs SSL_write -> %zd/%zu bytes (%s)", n, len, label_);
    }
    return n;
  }

  // Encrypted records wait in a queue when the socket is full.
  int flush() {
    if (failed_) return -1;
    if (!done_ && step() < 0) return -1;
    finish_shutdown();
    int q = client_.flush();
    if (q < 0) return -1;
    return q + (shut_pending_ && !shut_done_ ? 1 : 0);
  }

  // The client finished sending: a close_notify after every queued record,
  // then the socket's sending side once the queue is through. Reading goes
  // on until the server ends.
  void shutdown_write() {
    shut_pending_ = true;
    finish_shutdown();
  }

  int handshake() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      int r = step();
      if (r == 1) return 0;
      if (r < 0) return -1;
      if (io_->fd < 0) return VC_IO_INNER_FAILED;
      pollfd p{io_->fd, static_cast<short>(client_.wants_write() ? POLLOUT : POLLIN), 0};
      ::poll(&p, 1, 100);
    }
    vc_log(4, "[REALITY] error: handshake timeout (10s)");
    return -1;
  }

 private:
  int step() {
    if (failed_) return -1;
    if (done_) return 1;
    if (!started_) {
      started_ = true;
      deadline_ = monotonic_ms() + kHandshakeLimitMs;
      vc_log(2, "[REALITY] Starting handshake...");
    }
    int r = client_.step();
    if (r == 0) {
      if (monotonic_ms() <= deadline_) return 0;
      vc_log(4, "[REALITY] error: handshake timeout (10s)");
      failed_ = true;
      return -1;
    }
    if (r < 0 || !auth_.proven()) {
      // The in-house client has logged its reason.
      vc_logf(4, "[REALITY] error: TLS handshake failed (%s)", label_[0] ? label_ : "(none)");
      failed_ = true;
      return -1;
    }
    done_ = true;
    vc_logf(2, "[REALITY] handshake complete (proto=%s)", client_.alpn()[0] ? client_.alpn() : "none");
    return 1;
  }

  void finish_shutdown() {
    if (!shut_pending_ || shut_done_ || !done_ || failed_) return;
    if (!notify_sent_) {
      client_.close_notify();
      notify_sent_ = true;
    }
    if (client_.flush() != 0) return;
    if (io_->fd >= 0) ::shutdown(io_->fd, SHUT_WR);
    shut_done_ = true;
    vc_logf(1, "[REALITY] end of sending passed on (%s)", label_);
  }

  // Whether this layer logs diagnostic lines: while the owner's count lasts
  // (layers may be built on several threads).
  bool take_diagnostics(int32_t* left) {
    diagnostics_ = false;
    if (left == nullptr) return false;
    std::atomic_ref<int32_t> count(*left);
    int32_t n = count.load();
    while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
    }
    diagnostics_ = n > 0;
    return diagnostics_;
  }

  std::unique_ptr<vc_sock_io_t, SockIoCloser> io_;
  bool diagnostics_ = false;
  RealityAuth auth_;
  tls13::Client client_;
  bool done_ = false;
  bool failed_ = false;
  bool started_ = false;
  // The owner's end of sending: asked for, close_notify queued, socket shut.
  bool shut_pending_ = false;
  bool notify_sent_ = false;
  bool shut_done_ = false;
  uint64_t deadline_ = 0;
  char label_[256] = "";
  int read_logs_ = 0, write_logs_ = 0;
};

}  // namespace

}  // namespace vc

extern "C" {

vc_stream_t* vc_reality_new(vc_sock_io_t* io, const vc_reality_tls_options_t* tls, const vc_reality_options_t* r) {
  if (io == nullptr || tls == nullptr || r == nullptr) return nullptr;
  vc::tls13::HelloOptions hello;
  hello.server_name = tls->server_name;
  hello.fingerprint = r->fingerprint;
  for (size_t i = 0; tls->alpn != nullptr && i < tls->alpn_count; ++i) {
    size_t n = tls->alpn[i] != nullptr ? strlen(tls->alpn[i]) : 0;
    if (n == 0 || n > 255 || hello.alpn.size() + 1 + n > 256) continue;
    hello.alpn.push_back(static_cast<uint8_t>(n));
    hello.alpn.insert(hello.alpn.end(), tls->alpn[i], tls->alpn[i] + n);
  }
  if (hello.alpn.empty()) {
    static const uint8_t kDefault[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    hello.alpn.assign(kDefault, kDefault + sizeof kDefault);
  }
  const char* label = r->server_name != nullptr && r->server_name[0] ? r->server_name
                      : tls->server_name != nullptr                  ? tls->server_name
                                                                     : "";
  auto* layer = new (std::nothrow) vc::RealityLayer(io, hello, *r, label);
  return layer != nullptr ? layer->record() : nullptr;
}

int vc_reality_get_fd(const vc_stream_t* s) {
  if (!vc::RealityLayer::is(s)) return -1;
  return vc::RealityLayer::from(const_cast<vc_stream_t*>(s))->fd();
}

int vc_reality_pending(const vc_stream_t* s) {
  if (!vc::RealityLayer::is(s)) return -1;
  return vc::RealityLayer::from(const_cast<vc_stream_t*>(s))->pending();
}

uint32_t vc_reality_fingerprint_index(const char* name) {
  if (name == nullptr) return 0;
  if (strcasecmp(name, "firefox") == 0) return 1;
  if (strcasecmp(name, "safari") == 0) return 2;
  if (strcasecmp(name, "ios") == 0 || strcasecmp(name, "safari_ios") == 0) return 3;
  if (strcasecmp(name, "edge") == 0) return 4;
  if (strcasecmp(name, "random") == 0 || strcasecmp(name, "randomized") == 0) return 5;
  return 0;
}

}  // extern "C"
