#include "transport/tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/base64.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs8.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "stream/out_queue.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "transport/memory_bios.h"
#include "transport/tls_contexts.h"
#include "trust_bundle/trust_bundle.h"
#include "support/hex.h"
#include "vindlecore/vindlecore.h"

namespace vc::tls {
namespace {

constexpr const char* kSystemCAFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr int64_t kHandshakeLimitMs = 10000;

const uint16_t kSigF[] = {SSL_SIGN_ECDSA_SECP256R1_SHA256, SSL_SIGN_ECDSA_SECP384R1_SHA384,
                          SSL_SIGN_ECDSA_SECP521R1_SHA512, SSL_SIGN_RSA_PSS_RSAE_SHA256,
                          SSL_SIGN_RSA_PSS_RSAE_SHA384,    SSL_SIGN_RSA_PSS_RSAE_SHA512,
                          SSL_SIGN_RSA_PKCS1_SHA256,       SSL_SIGN_RSA_PKCS1_SHA384,
                          SSL_SIGN_RSA_PKCS1_SHA512,       SSL_SIGN_ECDSA_SHA1,
                          SSL_SIGN_RSA_PKCS1_SHA1};
const uint16_t kSigS[] = {SSL_SIGN_ECDSA_SECP256R1_SHA256, SSL_SIGN_RSA_PSS_RSAE_SHA256, SSL_SIGN_RSA_PKCS1_SHA256,
                          SSL_SIGN_ECDSA_SECP384R1_SHA384, SSL_SIGN_ECDSA_SHA1,          SSL_SIGN_RSA_PSS_RSAE_SHA384,
                          SSL_SIGN_RSA_PKCS1_SHA384,       SSL_SIGN_RSA_PSS_RSAE_SHA512, SSL_SIGN_RSA_PKCS1_SHA512,
                          SSL_SIGN_RSA_PKCS1_SHA1};
const uint16_t kSigC[] = {SSL_SIGN_ECDSA_SECP256R1_SHA256, SSL_SIGN_RSA_PSS_RSAE_SHA256, SSL_SIGN_RSA_PKCS1_SHA256,
                          SSL_SIGN_ECDSA_SECP384R1_SHA384, SSL_SIGN_RSA_PSS_RSAE_SHA384, SSL_SIGN_RSA_PKCS1_SHA384,
                          SSL_SIGN_RSA_PSS_RSAE_SHA512,    SSL_SIGN_RSA_PKCS1_SHA512};
constexpr const char* kCiphersF =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-"
    "POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-"
    "SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";
constexpr const char* kCiphersC =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-"
    "SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:"
    "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool is_ip_literal(const char* s) {
  uint8_t a[16];
  return inet_pton(AF_INET, s, a) == 1 || inet_pton(AF_INET6, s, a) == 1;
}

void copy(char* dst, size_t size, const char* src) { vc::copy_text(dst, size, src != nullptr ? src : ""); }

void free_name(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { free(ptr); }

int name_index() {
  static int index = [] { return SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_name); }();
  return index;
}

const char* name_for_log(const char* name, const char* none) { return name != nullptr && name[0] ? name : none; }

int verify_callback(int ok, X509_STORE_CTX* store_ctx) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* name = ssl != nullptr ? static_cast<const char*>(SSL_get_ex_data(ssl, name_index())) : nullptr;
  int depth = X509_STORE_CTX_get_error_depth(store_ctx);
  if (!ok) {
    vc_logf(4, "[TLS] certificate REJECTED for '%s': %s", name_for_log(name, "(no name checked)"),
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(store_ctx)));
    return 0;
  }
  if (depth == 0) {
    if (name != nullptr && name[0] == '\0') {
      // Verification was asked for but there is no name to hold the
      // certificate to: any publicly trusted certificate would pass.
      vc_log(4, "[TLS] certificate REJECTED for '(no name)': no server name or peer name to check it against");
      X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
    vc_logf(2, "[TLS] certificate accepted by the system trust store for '%s'", name_for_log(name, "(chain only)"));
  }
  return 1;
}

// ---- socket input ----------------------------------------------------------

// The session's input from its socket. BoringSSL asks for one record header,
// then one record body, at a time; read straight from the socket that is two
// system calls per record. Here one read may take more than was asked, up to
// the room the caller of the layer's read still has, less the part of the
// record in progress BoringSSL already holds (its plaintext comes on top),
// so that every record read ahead is decrypted and handed out in the same
// call: nothing is left behind that the socket would not wake the owner for.
// With no room given (handshake, one-record reads) it reads exactly what was
// asked, as a socket BIO does. The buffer follows the room the owner gives,
// in steps of 64 KiB up to 256 KiB: a bulk download then takes many records
// in one system call, and a flow that reads little holds little.
class SocketInput {
 public:
  static constexpr size_t kStep = 65536;
  static constexpr size_t kCapacity = 4 * kStep;

  explicit SocketInput(int fd) : fd_(fd) {}
  // Bytes the owner still takes in the current read call; 0 outside one.
  void set_room(size_t room) { room_ = room; }

  static BIO* new_bio(int fd) {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), "vindle socket input");
      if (m == nullptr) return m;
      BIO_meth_set_read(m, &SocketInput::bio_read);
      BIO_meth_set_write(m, &SocketInput::bio_write);
      BIO_meth_set_ctrl(m, &SocketInput::bio_ctrl);
      BIO_meth_set_destroy(m, &SocketInput::bio_destroy);
      return m;
    }();
    if (method == nullptr) return nullptr;
    auto* input = new (std::nothrow) SocketInput(fd);
    BIO* bio = input != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
      delete input;
      return nullptr;
    }
    BIO_set_data(bio, input);
    BIO_set_init(bio, 1);
    return bio;
  }
  static SocketInput* of(BIO* bio) { return static_cast<SocketInput*>(BIO_get_data(bio)); }

 private:
  int read(BIO* bio, uint8_t* out, size_t want) {
    BIO_clear_retry_flags(bio);
    if (pos_ < len_) {
      size_t n = std::min(want, len_ - pos_);
      memcpy(out, buf_.get() + pos_, n);
      pos_ += n;
      return handed(out, n);
    }
    pos_ = len_ = 0;
    size_t ahead = room_ > held_ ? std::min(room_ - held_, kCapacity) : 0;
    if (ahead > want && ahead > cap_) grow(ahead);
    ahead = std::min(ahead, cap_);
    if (ahead <= want) ahead = 0;
    ssize_t n = ::read(fd_, ahead > 0 ? buf_.get() : out, ahead > 0 ? ahead : want);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
      return -1;
    }
    if (ahead == 0 || n == 0) return handed(out, static_cast<size_t>(n));
    len_ = static_cast<size_t>(n);
    pos_ = std::min(want, len_);
    memcpy(out, buf_.get(), pos_);
    return handed(out, pos_);
  }

  // Keeps the old buffer when a larger one cannot be had (it is empty here).
  void grow(size_t need) {
    size_t cap = (need + kStep - 1) / kStep * kStep;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[cap]);
    if (bigger == nullptr) return;
    buf_ = std::move(bigger);
    cap_ = cap;
  }

  // Follows the record framing of the bytes handed to BoringSSL: held_ is
  // how much of the record in progress it has (0 at a record boundary).
  int handed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
      if (body_left_ > 0) {
        size_t k = std::min(n - i, body_left_);
        body_left_ -= k;
        held_ = body_left_ > 0 ? held_ + k : 0;
        i += k;
        continue;
      }
      header_[header_got_++] = p[i++];
      held_ = header_got_;
      if (header_got_ == sizeof header_) {
        header_got_ = 0;
        body_left_ = (static_cast<size_t>(header_[3]) << 8) | header_[4];
        if (body_left_ == 0) held_ = 0;
      }
    }
    return static_cast<int>(n);
  }

  static int bio_read(BIO* bio, char* out, int len) {
    SocketInput* input = of(bio);
    if (input == nullptr || len <= 0) return 0;
    return input->read(bio, reinterpret_cast<uint8_t*>(out), static_cast<size_t>(len));
  }
  static int bio_write(BIO*, const char*, int) { return -1; }  // output goes through the socket BIO
  static long bio_ctrl(BIO* bio, int cmd, long, void*) {
    SocketInput* input = of(bio);
    if (cmd == BIO_CTRL_FLUSH) return 1;
    if (cmd == BIO_CTRL_PENDING && input != nullptr) return static_cast<long>(input->len_ - input->pos_);
    return 0;
  }
  static int bio_destroy(BIO* bio) {
    delete of(bio);
    BIO_set_data(bio, nullptr);
    return 1;
  }

  int fd_;
  size_t room_ = 0;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint8_t header_[5] = {};
  size_t header_got_ = 0;
  size_t body_left_ = 0;
  size_t held_ = 0;
};

// ---- the layer --------------------------------------------------------------

// A certificate digest as the pin is written: "AB:CD:...".
std::string hex_pairs(const uint8_t* d) { return vindle::hexEncode(d, 32, vindle::HexCase::upper, ':'); }

class TlsLayer final : public LayerBase<TlsLayer> {
 public:
  TlsLayer() { bind_optional(); }
  ~TlsLayer() {
    vc_logf(1, "[TLS] closed %s", name_for_log(server_name_, "(none)"));
    if (ssl_ != nullptr) {
      if (done_ && !notify_sent_) SSL_shutdown(ssl_);
      if (inner_) pump_out();  // best effort: the close_notify
      SSL_free(ssl_);
    }
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (failed_) return -1;
    if (!done_) {
      int r = step();
      if (r <= 0) return r;
    }
    if (inner_ && !pump_in()) return -1;
    size_t got = 0;
    while (got < cap) {
      if (input_ != nullptr && !record_reads_) input_->set_room(cap - got);
      int n = SSL_read(ssl_, buf + got, static_cast<int>(std::min<size_t>(cap - got, 1 << 30)));
      if (input_ != nullptr) input_->set_room(0);
      if (n > 0) {
        got += static_cast<size_t>(n);
        if (record_reads_) break;
        continue;
      }
      int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
      if (got > 0) {
        eof_pending_ = true;
        break;
      }
      ERR_clear_error();
      return -1;
    }
    if (got == 0 && eof_pending_) return -1;
    if (!out_empty()) flush_pending();
    finish_shutdown();
    if (inner_ && !pump_out()) return got > 0 ? static_cast<ssize_t>(got) : -1;
    return static_cast<ssize_t>(got);
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return -1;
    if (!done_ && step() < 0) return -1;
    if (len == 0) return 0;
    if (!out_.append(bytes, len)) return -1;
    if (record_writes_) write_sizes_.push_back(len);
    if (done_) flush_pending();
    return failed_ ? -1 : static_cast<ssize_t>(len);
  }

  int flush() {
    if (failed_) return -1;
    if (!done_) {
      // The handshake advances on socket readiness; queued bytes wait for it.
      if (step() < 0) return -1;
      if (!done_) return 0;
    }
    flush_pending();
    finish_shutdown();
    if (failed_) return -1;
    // A close_notify the socket has not taken yet keeps the owner watching.
    size_t queued = out_.queued() + (shut_pending_ && !shut_done_ ? 1 : 0);
    if (inner_) {
      if (!pump_out()) return -1;
      queued += net_out_.queued();
      if (inner_->flush != nullptr) {
        int d = inner_->flush(inner_.get());
        if (d < 0) return -1;
        queued += static_cast<size_t>(d);
      }
    }
    return static_cast<int>(std::min<size_t>(queued, 0x7fffffff));
  }

  // The client finished sending: after every queued byte, a close_notify
  // and then the end of the stream below (the socket's sending side, or the
  // inner layer's own end). Reading goes on until the server ends.
  void shutdown_write() {
    shut_pending_ = true;
    finish_shutdown();
  }

  // Forwarded to the layer below (set only when the TLS session runs over one).
  void tick() {
    if (inner_ && inner_->tick != nullptr) inner_->tick(inner_.get());
  }
  void poll() {
    if (inner_ && inner_->poll != nullptr) inner_->poll(inner_.get());
  }

  // Bytes queued before count as one write.
  void record_writes() {
    if (!record_writes_ && out_.queued() > 0) write_sizes_.push_back(out_.queued());
    record_writes_ = true;
  }

  int handshake() {
    if (failed_) return -1;
    for (int round = 0; round < 100; ++round) {
      int r = step();
      if (r == 1) return 0;
      if (r < 0) return -1;
      if (inner_) {
        poll();
        usleep(100000);
        continue;
      }
      struct pollfd p{fd_, static_cast<short>(last_error_ == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      ::poll(&p, 1, 100);
    }
    vc_log(4, "[TLS] handshake timeout (10s)");
    failed_ = true;
    return -1;
  }

  bool init(Contexts* contexts, int fd, const char* server_name, const char* alpn, int insecure, int reality,
            const char* fingerprint, const char* spki_pin, const uint8_t* ech, size_t ech_len) {
    fd_ = fd;
    insecure_ = insecure;
    reality_ = reality;
    if (spki_pin != nullptr && spki_pin[0] != '\0') copy(spki_pin_, sizeof spki_pin_, spki_pin);
    bool use_ech = ech != nullptr && ech_len >= 1 && ech_len <= 1024;
    if (server_name != nullptr && !vc_tls_name_is_off(server_name)) copy(server_name_, sizeof server_name_, server_name);
    copy(alpn_text_, sizeof alpn_text_, alpn != nullptr && alpn[0] != '\0' ? alpn : "none");
    Profile profile = profile_for(fingerprint);
    bssl::UniquePtr<SSL_CTX> ctx =
        contexts != nullptr ? contexts->context(profile, alpn, insecure) : own_context(profile, alpn, insecure);
    if (!ctx) return false;
    ssl_ = SSL_new(ctx.get());
    if (ssl_ == nullptr) return false;
    if (fingerprint != nullptr && fingerprint[0] != '\0') {
      SSL_set1_curves_list(ssl_, profile.groups);
      SSL_set_verify_algorithm_prefs(ssl_, profile.sigalgs, profile.sigalg_count);
      SSL_set_cipher_list(ssl_, profile.ciphers);
      ERR_clear_error();
      vc_logf(2, "[TLS] uTLS fingerprint applied: %s", fingerprint);
    }
    if (fd >= 0) {
      // Records go out through a plain socket BIO; they come in through the
      // reading-ahead input.
      BIO* rbio = SocketInput::new_bio(fd);
      BIO* wbio = rbio != nullptr ? BIO_new_socket(fd, BIO_NOCLOSE) : nullptr;
      if (wbio == nullptr) {
        BIO_free(rbio);
        return false;
      }
      SSL_set_bio(ssl_, rbio, wbio);
      input_ = SocketInput::of(rbio);
    }
    if (use_ech) {
      if (SSL_set1_ech_config_list(ssl_, ech, ech_len) == 1) {
        vc_logf(2, "[TLS] ECH enabled for %s (%zu bytes)", name_for_log(server_name_, "(none)"), ech_len);
      } else {
        vc_logf(3, "[TLS] ECH config unusable for %s; continuing without", name_for_log(server_name_, "(none)"));
        ERR_clear_error();
      }
    }
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (server_name_[0] != '\0' && !is_ip_literal(server_name_)) SSL_set_tlsext_host_name(ssl_, server_name_);
    SSL_set_connect_state(ssl_);
    return true;
  }

  // The session over another layer: TLS records go through memory buffers
  // to and from the inner stream instead of a socket.
  bool init_over(Contexts* contexts, vc_stream_t* inner, const char* server_name, const char* alpn, int insecure) {
    if (!init(contexts, -1, server_name, alpn, insecure, 0, nullptr, nullptr, nullptr, 0)) return false;
    if (!set_memory_bios(ssl_)) return false;
    inner_.reset(inner);
    // The close_notify goes without an end below when the layer below has none.
    return true;
  }

  int set_client_cert(const char* credential, const char* passphrase);
  int set_peer_name(const char* name) {
    if (started_) {
      vc_log(3, "[TLS] peer name set after handshake started; ignored");
      return -1;
    }
    copy(peer_name_, sizeof peer_name_, name);
    return 0;
  }
  int set_cert_sha256(const char* text) {
    if (parse_cert_sha256(text, cert_sha256_)) {
      cert_set_ = true;
      vc_log(2, "[TLS] certificate SHA-256 fingerprint pin configured");
      return 0;
    }
    cert_set_ = false;
    vc_logf(4, "[TLS] ignoring malformed certificate fingerprint '%s' (expected 64 hex characters / 32 bytes)", text);
    return -1;
  }

  SSL* ssl() const { return ssl_; }
  int fd() const { return fd_; }
  void own_fd() { owned_fd_.reset(fd_); }
  const char* alpn() const { return alpn_selected_[0] != '\0' ? alpn_selected_ : nullptr; }

 private:
  bool out_empty() const { return out_.queued() == 0; }

  // 1 done, 0 in progress, -1 failed.
  int step() {
    if (done_) return 1;
    if (!started_) {
      started_ = true;
      started_ms_ = now_ms();
      vc_tls_bind_peer_name(ssl_, peer_name_, server_name_, insecure_);
      vc_logf(2, "[TLS] handshake → %s (ALPN=%s insecure=%d reality=%d)", name_for_log(server_name_, "(none)"),
              alpn_text_, insecure_, reality_);
    }
    if (inner_ && !pump_in()) {
      vc_log(4, "[TLS] handshake FAILED: the layer below closed");
      failed_ = true;
      return -1;
    }
    int r = SSL_do_handshake(ssl_);
    if (inner_ && !pump_out()) {
      failed_ = true;
      return -1;
    }
    if (r != 1) {
      last_error_ = SSL_get_error(ssl_, r);
      if (last_error_ == SSL_ERROR_WANT_READ || last_error_ == SSL_ERROR_WANT_WRITE) {
        if (now_ms() - started_ms_ > kHandshakeLimitMs) {
          vc_log(4, "[TLS] handshake timeout (10s)");
          failed_ = true;
          return -1;
        }
        return 0;
      }
      char text[256] = "unknown TLS error";
      if (uint32_t e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
      ERR_clear_error();
      vc_logf(4, "[TLS] handshake FAILED: %s", text);
      failed_ = true;
      return -1;
    }
    done_ = true;
    if (!check_pins()) {
      failed_ = true;
      return -1;
    }
    const uint8_t* proto = nullptr;
    unsigned proto_len = 0;
    SSL_get0_alpn_selected(ssl_, &proto, &proto_len);
    if (proto_len >= 1 && proto_len <= 31) {
      memcpy(alpn_selected_, proto, proto_len);
      alpn_selected_[proto_len] = '\0';
    }
    if (!announced_) {
      announced_ = true;
      vc_logf(2, "[TLS] connected %s (proto=%s)", name_for_log(server_name_, "(none)"), name_for_log(alpn_selected_, "none"));
    }
    if (!out_empty()) flush_pending();
    return failed_ ? -1 : 1;
  }

  // Inner layer -> TLS input buffer. False when the layer below failed; its
  // end of stream is passed on as the end of the TLS input.
  bool pump_in() {
    if (inner_eof_) return true;
    uint8_t buf[16384];
    for (int round = 0; round < 8; ++round) {
      ssize_t n = inner_->read(inner_.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        inner_eof_ = true;
        BIO_set_mem_eof_return(SSL_get_rbio(ssl_), 0);
        return done_;  // an end during the handshake is a failure
      }
      if (BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n)) != n) return false;
    }
    return true;
  }

  // TLS output buffer -> inner layer; what it does not take now waits here.
  bool pump_out() {
    BIO* wbio = SSL_get_wbio(ssl_);
    const uint8_t* data = nullptr;
    size_t avail = 0;
    if (BIO_mem_contents(wbio, &data, &avail) == 1 && avail > 0) {
      if (!net_out_.append(data, avail)) return false;
      BIO_reset(wbio);
    }
    return net_out_.push(inner_.get()) == 0;
  }

  // SHA-256 of the peer certificate's DER, or of its public key's (spki):
  // null once digest holds it, else why not.
  const char* peer_digest(bool spki, uint8_t digest[SHA256_DIGEST_LENGTH]) const {
    bssl::UniquePtr<X509> cert(SSL_get_peer_certificate(ssl_));
    if (!cert) return "no peer certificate";
    uint8_t* der = nullptr;
    int len = spki ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der) : i2d_X509(cert.get(), &der);
    if (len > 0) SHA256(der, static_cast<size_t>(len), digest);
    OPENSSL_free(der);
    return len > 0 ? nullptr : "cannot digest certificate";
  }

  bool check_pins() {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (spki_pin_[0] != '\0') {
      bool ok = false;
      if (const char* why = peer_digest(true, digest)) {
        vc_logf(4, "[TLS] pin check FAILED: %s", why);
      } else {
        char b64[64];
        EVP_EncodeBlock(reinterpret_cast<uint8_t*>(b64), digest, sizeof digest);
        if (strcmp(b64, spki_pin_) == 0) {
          ok = true;
          vc_logf(2, "[TLS] cert pin OK for %s", server_name_);
        } else {
          vc_logf(4, "[TLS] pin MISMATCH: got %s expected %s", b64, spki_pin_);
        }
      }
      if (!ok) {
        vc_log(4, "[TLS] aborting: certificate pin mismatch");
        return false;
      }
    }
    if (cert_set_) {
      bool ok = false;
      if (const char* why = peer_digest(false, digest)) {
        vc_logf(4, "[TLS] fingerprint check FAILED: %s", why);
      } else if (memcmp(digest, cert_sha256_, 32) == 0) {
        ok = true;
        vc_logf(2, "[TLS] certificate fingerprint OK for %s", name_for_log(server_name_, "(no name)"));
      } else {
        vc_logf(4, "[TLS] certificate fingerprint MISMATCH for %s", name_for_log(server_name_, "(no name)"));
        vc_logf(4, "[TLS]   server presented: %s", hex_pairs(digest).c_str());
        vc_logf(4, "[TLS]   configured pin  : %s", hex_pairs(cert_sha256_).c_str());
      }
      if (!ok) {
        vc_log(4, "[TLS] aborting: certificate fingerprint mismatch");
        return false;
      }
    }
    return true;
  }

  // Carries a pending end of sending as far as the layer below takes it
  // now; called again on each flush and read until it is through.
  void finish_shutdown() {
    if (!shut_pending_ || shut_done_ || failed_ || !done_ || !out_empty()) return;
    if (!notify_sent_) {
      // A repeat after a full socket only sends the rest of the alert: it
      // never waits for the server's own close_notify.
      int r = SSL_shutdown(ssl_);
      if (r < 0) {
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return;
        ERR_clear_error();
        failed_ = true;
        return;
      }
      notify_sent_ = true;
    }
    if (inner_) {
      if (!pump_out()) {
        failed_ = true;
        return;
      }
      if (net_out_.queued() > 0) return;
      if (inner_->shutdown_write != nullptr) inner_->shutdown_write(inner_.get());
    } else if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_WR);
    }
    shut_done_ = true;
    vc_logf(1, "[TLS] end of sending passed on (close_notify) %s", name_for_log(server_name_, "(none)"));
  }

  void flush_pending() {
    while (!out_empty()) {
      if (inner_ && net_out_.over_mark()) break;
      // A retried write offers the same bytes again (they may have moved).
      // With record writes, one SSL_write never reaches past the end of
      // the caller's write, so records never join two writes.
      size_t next = record_writes_ ? write_sizes_.front() : out_.queued();
      size_t len = retry_len_ != 0 ? retry_len_ : std::min<size_t>(next, 16384);
      int n = SSL_write(ssl_, out_.data(), static_cast<int>(len));
      if (n > 0) {
        out_.consume(static_cast<size_t>(n));
        if (record_writes_) {
          write_sizes_.front() -= static_cast<size_t>(n);
          if (write_sizes_.front() == 0) write_sizes_.pop_front();
        }
        retry_len_ = 0;
        continue;
      }
      int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        retry_len_ = len;
        break;
      }
      ERR_clear_error();
      failed_ = true;
      return;
    }
    if (inner_ && !pump_out()) failed_ = true;
  }

  SSL* ssl_ = nullptr;
  int fd_ = -1;
  SocketInput* input_ = nullptr;  // owned by the session's read BIO
  UniqueFd owned_fd_;  // set when the layer closes its socket
  bool done_ = false;
  bool started_ = false;
  bool announced_ = false;
  int insecure_ = 0;
  int reality_ = 0;
  char alpn_selected_[32] = "";
  char alpn_text_[64] = "";
  char server_name_[256] = "";
  char spki_pin_[88] = "";
  char peer_name_[256] = "";
  uint8_t cert_sha256_[32] = {};
  bool cert_set_ = false;
  OutQueue out_;  // the caller's bytes SSL_write has not taken
  size_t retry_len_ = 0;
  bool failed_ = false;
  bool eof_pending_ = false;
  int64_t started_ms_ = 0;
  int last_error_ = 0;
  // Over another layer: that layer, and TLS records it has not taken yet.
  StreamPtr inner_;
  OutQueue net_out_;
  bool inner_eof_ = false;
  // The owner's end of sending: asked for, close_notify sent, passed below.
  bool shut_pending_ = false;
  bool notify_sent_ = false;
  bool shut_done_ = false;

 public:
  // One record per read: the socket is never read past the record that
  // ends the session (the owner may read the socket itself after it).
  bool record_reads_ = false;
  // Record writes: the sizes of the writes queued in out_, oldest first.
  bool record_writes_ = false;
  std::deque<size_t> write_sizes_;
};

int TlsLayer::set_client_cert(const char* credential, const char* passphrase) {
  if (vc::tls::apply_client_cert(ssl_, credential, passphrase) != 0) {
    vc_log(4, "[TLS] client certificate load FAILED (bad format/password?)");
    return -1;
  }
  vc_log(2, "[TLS] client certificate loaded for mTLS");
  return 0;
}

TlsLayer* layer_of(const vc_stream_t* s) {
  if (!TlsLayer::is(s)) return nullptr;
  TlsLayer* l = TlsLayer::from(const_cast<vc_stream_t*>(s));
  return l != nullptr && l->ssl() != nullptr ? l : nullptr;
}

// A setting of the C API that cannot fail on a TLS layer: 0 once `set` ran
// on it, -1 when s is none.
template <class Set>
int set_on_layer(vc_stream_t* s, Set set) {
  TlsLayer* l = layer_of(s);
  if (l == nullptr) return -1;
  set(*l);
  return 0;
}

}  // namespace

int apply_client_cert(SSL* ssl, const char* credential, const char* passphrase) {
  const char* pass = passphrase != nullptr ? passphrase : "";
  bool ok = false;
  if (strstr(credential, "-----BEGIN") != nullptr) {
    BIO* bio = BIO_new_mem_buf(credential, -1);
    X509* leaf = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>(pass)) : nullptr;
    if (leaf != nullptr && SSL_use_certificate(ssl, leaf) == 1) {
      while (X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>(pass))) {
        int added = SSL_add1_chain_cert(ssl, extra);
        X509_free(extra);
        if (added != 1) break;
      }
      ERR_clear_error();
      BIO* keys = BIO_new_mem_buf(credential, -1);
      EVP_PKEY* key = keys != nullptr ? PEM_read_bio_PrivateKey(keys, nullptr, nullptr, const_cast<char*>(pass)) : nullptr;
      ok = key != nullptr && SSL_use_PrivateKey(ssl, key) == 1 && SSL_check_private_key(ssl) == 1;
      EVP_PKEY_free(key);
      BIO_free(keys);
    }
    X509_free(leaf);
    BIO_free(bio);
  } else {
    size_t max = 0;
    size_t text_len = strlen(credential);
    std::vector<uint8_t> der;
    if (EVP_DecodedLength(&max, text_len) == 1) {
      der.resize(max);
      size_t n = 0;
      if (EVP_DecodeBase64(der.data(), &n, max, reinterpret_cast<const uint8_t*>(credential), text_len) == 1) {
        der.resize(n);
        const uint8_t* p = der.data();
        PKCS12* p12 = d2i_PKCS12(nullptr, &p, der.size());
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (p12 != nullptr && PKCS12_parse(p12, pass, &key, &cert, &chain) == 1 && key != nullptr &&
            cert != nullptr) {
          ok = SSL_use_certificate(ssl, cert) == 1 && SSL_use_PrivateKey(ssl, key) == 1 &&
               SSL_check_private_key(ssl) == 1;
          for (size_t i = 0; ok && chain != nullptr && i < sk_X509_num(chain); ++i)
            SSL_add1_chain_cert(ssl, sk_X509_value(chain, i));
        }
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
        PKCS12_free(p12);
      }
    }
  }
  ERR_clear_error();
  return ok ? 0 : -1;
}

size_t encode_alpn(const char* text, uint8_t out[256]) {
  if (text == nullptr) return 0;
  size_t len = 0;
  const char* p = text;
  while (*p != '\0' && len <= 249) {
    const char* comma = strchr(p, ',');
    size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    if (n >= 1 && n <= 255) {
      if (len + 1 + n > 256) break;
      out[len++] = static_cast<uint8_t>(n);
      memcpy(out + len, p, n);
      len += n;
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return len;
}

bool parse_cert_sha256(const char* text, uint8_t out[32]) {
  if (text == nullptr) return false;
  if (strncasecmp(text, "sha256:", 7) == 0) text += 7;
  else if (strncasecmp(text, "sha-256:", 8) == 0) text += 8;
  size_t digits = 0;
  uint8_t bytes[32] = {};
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ' || c == '-' || c == ':') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    if (digits >= 64) return false;
    bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  if (digits != 64) return false;
  memcpy(out, bytes, 32);
  return true;
}

Profile profile_for(const char* fingerprint) {
  Profile p;
  if (fingerprint == nullptr || fingerprint[0] == '\0') return p;
  p.grease = true;
  if (strcasecmp(fingerprint, "firefox") == 0) {
    p.row = "firefox";
    p.groups = "X25519:P-256:P-384:P-521";
    p.sigalgs = kSigF;
    p.sigalg_count = sizeof kSigF / sizeof kSigF[0];
    p.ciphers = kCiphersF;
  } else if (strcasecmp(fingerprint, "safari") == 0 || strcasecmp(fingerprint, "ios") == 0 ||
             strcasecmp(fingerprint, "safari_ios") == 0) {
    p.row = "safari";
    p.groups = "X25519:P-256:P-384:P-521";
    p.sigalgs = kSigS;
    p.sigalg_count = sizeof kSigS / sizeof kSigS[0];
    p.ciphers = kCiphersC;
  } else {
    p.row = "chrome";
    p.groups = "X25519:P-256:P-384";
    p.sigalgs = kSigC;
    p.sigalg_count = sizeof kSigC / sizeof kSigC[0];
    p.ciphers = kCiphersC;
  }
  return p;
}

std::string ca_file() {
  const char* env = getenv("SSL_CERT_FILE");
  return env != nullptr && env[0] != '\0' ? env : kSystemCAFile;
}

bssl::UniquePtr<X509_STORE> load_trust_store(const std::string& file) {
  std::string why;
  bssl::UniquePtr<X509_STORE> store = trust::bundle_store(file, &why);
  if (store) return store;
  // An empty store: every verified handshake fails, as the log line says.
  vc_logf(3, "[TLS] cannot load trusted certificates: %s", why.c_str());
  return bssl::UniquePtr<X509_STORE>(X509_STORE_new());
}

bssl::UniquePtr<SSL_CTX> make_client_context(const Profile& p, const char* alpn, int insecure, X509_STORE* store) {
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (!insecure && store != nullptr && X509_STORE_up_ref(store) == 1) SSL_CTX_set_cert_store(ctx.get(), store);
  vc_tls_configure_verify(ctx.get(), insecure);
  uint8_t wire[256];
  size_t n = encode_alpn(alpn, wire);
  if (n > 0) SSL_CTX_set_alpn_protos(ctx.get(), wire, n);
  if (p.grease) SSL_CTX_set_grease_enabled(ctx.get(), 1);
  return ctx;
}

}  // namespace vc::tls

extern "C" {

int vc_tls_name_is_off(const char* name) {
  return name == nullptr || name[0] == '\0' || strcasecmp(name, "off") == 0 || strcasecmp(name, "none") == 0 ||
         strcasecmp(name, "nosni") == 0;
}

void vc_tls_configure_verify(SSL_CTX* ctx, int allow_insecure) {
  if (ctx == nullptr) return;
  if (allow_insecure) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return;
  }
  vc::tls::name_index();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &vc::tls::verify_callback);
}

void vc_tls_bind_peer_name(SSL* ssl, const char* peer_name, const char* server_name, int allow_insecure) {
  if (ssl == nullptr || allow_insecure) return;
  // "off", "none" and "nosni" say that no SNI is sent; they never switch
  // verification off (only allow_insecure does): the certificate is then held
  // to the other name, and with neither it is refused.
  bool from_peer = !vc_tls_name_is_off(peer_name);
  const char* name = from_peer ? peer_name : (!vc_tls_name_is_off(server_name) ? server_name : "");
  int index = vc::tls::name_index();
  free(SSL_get_ex_data(ssl, index));
  SSL_set_ex_data(ssl, index, nullptr);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, 0);
  if (name[0] == '\0') {
    // An empty name is stored too: the verification callback refuses the
    // certificate instead of accepting any trusted one.
    SSL_set_ex_data(ssl, index, strdup(""));
    vc_log(4, "[TLS] rejecting connection: no server name or peer name to verify the certificate against");
    return;
  }
  SSL_set_ex_data(ssl, index, strdup(name));
  uint8_t a[16];
  bool ip = inet_pton(AF_INET, name, a) == 1 || inet_pton(AF_INET6, name, a) == 1;
  int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name) : X509_VERIFY_PARAM_set1_host(param, name, strlen(name));
  if (ok != 1) {
    ERR_clear_error();
    vc_logf(4, "[TLS] rejecting connection: cannot verify against name '%s' (invalid name; verification parameters are now poisoned)", name);
    return;
  }
  if (from_peer)
    vc_logf(2, "[TLS] verifying certificate against peer name '%s' (SNI '%s')", name,
            server_name != nullptr && server_name[0] ? server_name : "(none)");
}

vc_stream_t* vc_tls_new_in(vc_tls_contexts_t* contexts, int fd, const char* server_name, const char* alpn,
                           int allow_insecure, int reality, const char* fingerprint, const char* spki_pin,
                           const uint8_t* ech_config, size_t ech_len) {
  auto* layer = new (std::nothrow) vc::tls::TlsLayer;
  if (layer == nullptr) return nullptr;
  if (!layer->init(contexts, fd, server_name, alpn, allow_insecure, reality, fingerprint, spki_pin, ech_config, ech_len)) {
    ERR_clear_error();
    delete layer;
    return nullptr;
  }
  // On a socket there is no layer below to tick or poll.
  layer->record()->tick = nullptr;
  layer->record()->poll = nullptr;
  return layer->record();
}

vc_stream_t* vc_tls_new(int fd, const char* server_name, const char* alpn, int allow_insecure, int reality,
                        const char* fingerprint, const char* spki_pin, const uint8_t* ech_config, size_t ech_len) {
  return vc_tls_new_in(nullptr, fd, server_name, alpn, allow_insecure, reality, fingerprint, spki_pin, ech_config,
                       ech_len);
}

SSL_CTX* vc_tls_client_context(const char* alpn, int allow_insecure) {
  return vc::tls::own_context(vc::tls::profile_for(nullptr), alpn, allow_insecure).release();
}

vc_stream_t* vc_tls_new_over_in(vc_tls_contexts_t* contexts, vc_stream_t* inner, const char* server_name,
                                const char* alpn, int allow_insecure) {
  if (inner == nullptr) return nullptr;
  auto* layer = new (std::nothrow) vc::tls::TlsLayer;
  if (layer == nullptr) return nullptr;
  if (!layer->init_over(contexts, inner, server_name, alpn, allow_insecure)) {
    ERR_clear_error();
    delete layer;
    return nullptr;
  }
  return layer->record();
}

vc_stream_t* vc_tls_new_over(vc_stream_t* inner, const char* server_name, const char* alpn, int allow_insecure) {
  return vc_tls_new_over_in(nullptr, inner, server_name, alpn, allow_insecure);
}

vc_stream_t* vc_tls_new_basic(int fd, const char* server_name, const char* alpn, int allow_insecure, int reality) {
  return vc_tls_new(fd, server_name, alpn, allow_insecure, reality, nullptr, nullptr, nullptr, 0);
}

vc_stream_t* vc_tls_new_sni(int fd, const char* server_name) { return vc_tls_new_basic(fd, server_name, nullptr, 0, 0); }

int vc_tls_set_client_cert(vc_stream_t* s, const char* credential, const char* passphrase) {
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  if (l == nullptr || credential == nullptr || credential[0] == '\0') return -1;
  return l->set_client_cert(credential, passphrase);
}

int vc_tls_set_peer_name(vc_stream_t* s, const char* name) {
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  if (l == nullptr || name == nullptr || name[0] == '\0') return -1;
  return l->set_peer_name(name);
}

int vc_tls_set_cert_sha256(vc_stream_t* s, const char* fingerprint) {
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  if (l == nullptr || fingerprint == nullptr || fingerprint[0] == '\0') return -1;
  return l->set_cert_sha256(fingerprint);
}

int vc_tls_own_fd(vc_stream_t* s) {
  return vc::tls::set_on_layer(s, [](vc::tls::TlsLayer& l) { l.own_fd(); });
}

int vc_tls_get_fd(const vc_stream_t* s) {
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  return l != nullptr ? l->fd() : -1;
}

int vc_tls_set_record_reads(vc_stream_t* s) {
  return vc::tls::set_on_layer(s, [](vc::tls::TlsLayer& l) { l.record_reads_ = true; });
}

int vc_tls_set_record_writes(vc_stream_t* s) {
  return vc::tls::set_on_layer(s, [](vc::tls::TlsLayer& l) { l.record_writes(); });
}

int vc_tls_pending(const vc_stream_t* s) {
  if (!vc::tls::TlsLayer::is(s)) return -1;
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  return l != nullptr ? SSL_pending(l->ssl()) : 0;
}

const char* vc_tls_get_alpn(const vc_stream_t* s) {
  vc::tls::TlsLayer* l = vc::tls::layer_of(s);
  return l != nullptr ? l->alpn() : nullptr;
}

}  // extern "C"

extern "C" size_t vc_tls_decode_ech(const char* text, uint8_t out[1024]) {
  if (text == nullptr) return 0;
  size_t len = strlen(text);
  size_t max = 0;
  if (len == 0 || EVP_DecodedLength(&max, len) != 1) return 0;
  std::vector<uint8_t> buf(max);
  size_t n = 0;
  if (EVP_DecodeBase64(buf.data(), &n, max, reinterpret_cast<const uint8_t*>(text), len) != 1 || n == 0 || n > 1024)
    return 0;
  memcpy(out, buf.data(), n);
  return n;
}
