#include "mitm/mitm_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>

#include <atomic>
#include <string>

#include "common/log.h"
#include "mitm/http_relay.h"
#include "mitm/intercept_services.h"
#include "mitm/mitm_ca.h"
#include "mitm/tls_ends.h"
#include "transport/memory_bios.h"

namespace vc::mitm {
namespace {

// Alerts with which a client refuses the certificate we showed it.
bool is_certificate_refusal(uint32_t packed) {
  if (ERR_GET_LIB(packed) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(packed)) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
      return true;
    default:
      return false;
  }
}

// The same refusals as plaintext alert descriptions.
bool is_refusal_alert(int description) {
  switch (description) {
    case 42: case 43: case 44: case 45: case 46: case 48: case 49: case 51:
      return true;
    default:
      return false;
  }
}

class Session;

// The origin leg's BIO: origin_tls reads and writes the outbound stream.
BIO_METHOD* inner_method();

class Session final : public LayerBase<Session> {
 public:
  // Counted in, and reporting to, the engine's interception state (the
  // detached one without an engine).
  Session(StreamPtr inner, std::string host, bssl::UniquePtr<SSL_CTX> leaf, InterceptState& state,
          const SessionOptions& options)
      : inner_(std::move(inner)),
        state_(state),
        relay_(std::move(host), state_),
        leaf_(std::move(leaf)),
        trust_file_(options.trust_file != nullptr ? options.trust_file : ""),
        client_io_(client_, client_eof_, &client_out_),
        origin_io_(origin_, origin_eof_, nullptr) {
    bind_optional();
    relay_.set_message_script(options.script);
    ++state_.sessions;
  }
  ~Session() {
    relay_.report_exchange();
    --state_.sessions;
  }

  bool init() {
    client_ = client_end(leaf_.get());
    if (!client_ || !set_memory_bios(client_.get(), &client_in_, &client_out_)) return false;
    relay_.set_resume(&Session::resume, this);
    relay_.set_http_log(state_.http_log.load(), state_.http_log_ud.load());
    return true;
  }
  bool resume_message(bool response, const ScriptResult& result) {
    if (!relay_.take_message_result(response, result)) return false;
    pump();
    return true;
  }
  StreamPtr detach() { return std::move(inner_); }
  const SetupFailure& failure() const { return failure_; }

  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (failed_) return VC_IO_FAILED;
    pump();
    if (BIO_pending(client_out_) > 0) {
      int n = BIO_read(client_out_, buffer, static_cast<int>(capacity > INT32_MAX ? INT32_MAX : capacity));
      if (n > 0) {
        flight_sent_ = true;
        return n;
      }
    }
    if (failed_ || (client_done_ && (relay_.closing() || relay_.failed()))) return VC_IO_FAILED;
    return 0;
  }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (failed_) return VC_IO_FAILED;
    if (length == 0) {
      pump();
      return failed_ ? VC_IO_FAILED : 0;
    }
    if (BIO_pending(client_in_) > kClientOutHigh) {
      pump();
      if (failed_) return VC_IO_FAILED;
      if (BIO_pending(client_in_) > kClientOutHigh) return 0;
    }
    size_t n = length > kClientOutHigh ? kClientOutHigh : length;
    if (!client_done_) watch_client_records(bytes, n);
    if (BIO_write(client_in_, bytes, static_cast<int>(n)) != static_cast<int>(n)) return VC_IO_FAILED;
    pump();
    return failed_ ? static_cast<ssize_t>(VC_IO_FAILED) : static_cast<ssize_t>(n);
  }

  int flush() {
    if (failed_) return VC_IO_FAILED;
    pump();
    return inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
  }
  void poll() {
    if (failed_) return;
    pump();
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
    else if (inner_->flush != nullptr) inner_->flush(inner_.get());
  }
  void tick() { pump(); }
  int handshake() {
    pump();
    if (failed_) return VC_IO_FAILED;
    return client_done_ && origin_done_ ? 0 : static_cast<int>(VC_IO_PENDING);
  }
  void shutdown_write() {
    client_eof_ = true;
    BIO_set_mem_eof_return(client_in_, 0);
    pump();
  }

  // Origin leg through the outbound stream.
  int inner_read(uint8_t* buffer, int capacity) {
    ssize_t n = inner_->read(inner_.get(), buffer, static_cast<size_t>(capacity));
    if (n < 0) origin_eof_ = true;
    return static_cast<int>(n);
  }
  int inner_write(const uint8_t* bytes, int length) {
    ssize_t n = inner_->write(inner_.get(), bytes, static_cast<size_t>(length));
    return static_cast<int>(n);
  }

 private:
  // One side's plaintext through its TLS object (client_tls or origin_tls).
  // The client's side also holds writes while more than kClientOutHigh of
  // its records wait to go out.
  struct TlsIo final : Endpoint {
    TlsIo(const bssl::UniquePtr<SSL>& tls, const bool& eof, BIO* const* records_out)
        : ssl(tls), transport_ended(eof), out(records_out) {}
    ssize_t read(uint8_t* buffer, size_t capacity) override {
      ERR_clear_error();
      int n = SSL_read(ssl.get(), buffer, static_cast<int>(capacity));
      if (n > 0) return n;
      int e = SSL_get_error(ssl.get(), n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
      if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && transport_ended)) return kEndClean;
      return kEndFailed;
    }
    ssize_t write(const uint8_t* bytes, size_t length) override {
      if (out != nullptr && BIO_pending(*out) > kClientOutHigh) return 0;
      ERR_clear_error();
      int n = SSL_write(ssl.get(), bytes, static_cast<int>(length > INT32_MAX ? INT32_MAX : length));
      if (n > 0) return n;
      int e = SSL_get_error(ssl.get(), n);
      return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : kEndFailed;
    }
    const bssl::UniquePtr<SSL>& ssl;
    const bool& transport_ended;  // the layer below has ended
    BIO* const* out;              // the client's outgoing records; null for the origin
  };

  // Before the handshake completes: follows the client's record layer for a
  // plaintext alert (a client that refuses our certificate before it has
  // handshake keys sends one, which the TLS library only sees as a bad record).
  void watch_client_records(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (record_skip_ > 0) {
        if (record_alert_ && record_skip_ == 1) alert_seen_ = bytes[i];
        --record_skip_;
        continue;
      }
      header_[header_len_++] = bytes[i];
      if (header_len_ < 5) continue;
      header_len_ = 0;
      record_skip_ = static_cast<size_t>(header_[3]) << 8 | header_[4];
      record_alert_ = header_[0] == 21 && record_skip_ == 2;
    }
  }

  static void resume(void* arg) {
    auto* s = static_cast<Session*>(arg);
    s->pump();
    wake_owner(s->record_);
  }

  void client_handshake_failed(int ssl_err) {
    uint32_t packed = ERR_peek_error();
    char text[160] = "";
    if (packed != 0) ERR_error_string_n(packed, text, sizeof text);
    vc_logf(3, "[MITM] client handshake error %s (ssl_err=%d%s%s)", relay_.host().c_str(), ssl_err,
            text[0] != '\0' ? " " : "", text);
    failure_ = {SetupFailure::kClient, text[0] != '\0' ? text : "TLS error " + std::to_string(ssl_err)};
    // Only a refusal of the certificate marks the host: an alert about it,
    // or the client hanging up right after our flight carried it.
    bool alert = is_refusal_alert(alert_seen_);
    for (uint32_t e = ERR_get_error(); e != 0; e = ERR_get_error()) alert = alert || is_certificate_refusal(e);
    bool refused = alert || (packed == 0 && client_eof_ && flight_sent_ &&
                             (ssl_err == SSL_ERROR_SYSCALL || ssl_err == SSL_ERROR_ZERO_RETURN));
    Certificates& certificates = state_.services().certificates;
    if (refused && !certificates.host_rejected(relay_.host().c_str())) {
      certificates.remember_rejected(relay_.host().c_str());
      vc_logf(3,
              "[MITM] %s rejected our certificate \u2014 relaying it untouched from now on. Rewrites are disabled for this "
              "host. If this is unexpected, check that the client trusts the Vindle Proxy root CA (`vindleproxy ca "
              "trust` for the system's store; browsers with their own store need it added there too).",
              relay_.host().c_str());
    }
    ERR_clear_error();
    failed_ = true;
  }

  void origin_handshake_failed(int ssl_err) {
    long verify = SSL_get_verify_result(origin_.get());
    uint32_t packed = ERR_peek_error();
    char text[160] = "";
    if (packed != 0) ERR_error_string_n(packed, text, sizeof text);
    std::string reason = verify != X509_V_OK ? std::string("certificate verification failed: ") +
                                                   X509_verify_cert_error_string(verify)
                         : text[0] != '\0'  ? std::string(text)
                         : origin_eof_       ? std::string("the server closed during the TLS handshake")
                                             : "TLS error " + std::to_string(ssl_err);
    failure_ = {SetupFailure::kOrigin, std::move(reason)};
  }

  bool make_origin_leg() {
    origin_ = origin_end(state_.services().origins, relay_.host(), trust_file_.c_str());
    if (!origin_) return false;
    BIO* bio = BIO_new(inner_method());
    if (bio == nullptr) return false;
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(origin_.get(), bio, bio);
    return true;
  }

  void pump() {
    if (failed_ || pumping_) return;
    pumping_ = true;
    run();
    pumping_ = false;
  }

  // One step of a handshake: true once it is through; false while it waits
  // for bytes (*error 0) or when it failed (*error the SSL error).
  static bool handshake_through(SSL* ssl, int* error) {
    *error = 0;
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) *error = e;
    return false;
  }

  void run() {
    int e = 0;
    if (!client_done_) {
      if (!handshake_through(client_.get(), &e)) {
        if (e != 0) client_handshake_failed(e);
        return;
      }
      client_done_ = true;
      const uint8_t* alpn = nullptr;
      unsigned alpn_len = 0;
      SSL_get0_alpn_selected(client_.get(), &alpn, &alpn_len);
      vc_logf(2, "[MITM] client TLS established %s (alpn=%.*s)", relay_.host().c_str(), static_cast<int>(alpn_len),
              alpn != nullptr ? reinterpret_cast<const char*>(alpn) : "");
      if (!make_origin_leg()) {
        vc_logf(3, "[MITM] origin TLS setup failed %s", relay_.host().c_str());
        failure_ = {SetupFailure::kOrigin, "cannot prepare TLS toward the server"};
        failed_ = true;
        return;
      }
    }
    if (!origin_done_) {
      if (!handshake_through(origin_.get(), &e)) {
        if (e == 0) return;
        vc_logf(3, "[MITM] origin handshake error %s (ssl_err=%d)", relay_.host().c_str(), e);
        origin_handshake_failed(e);
        ERR_clear_error();
        failed_ = true;
        return;
      }
      origin_done_ = true;
      vc_logf(2, "[MITM] origin TLS established %s", relay_.host().c_str());
    }
    if (relay_.answered()) return;
    relay_.pump(client_io_, origin_io_);
    if (relay_.failed()) {
      ERR_clear_error();
      return;
    }
    if (relay_.client_ended() && !origin_shut_) {
      origin_shut_ = true;
      SSL_shutdown(origin_.get());
      if (inner_->shutdown_write != nullptr) inner_->shutdown_write(inner_.get());
    }
  }

  StreamPtr inner_;
  InterceptState& state_;
  HttpRelay relay_;
  bssl::UniquePtr<SSL_CTX> leaf_;
  std::string trust_file_;  // empty: SSL_CERT_FILE or the system bundle
  bssl::UniquePtr<SSL> client_;
  BIO* client_in_ = nullptr;   // owned by client_
  BIO* client_out_ = nullptr;  // owned by client_
  bssl::UniquePtr<SSL> origin_;
  TlsIo client_io_;
  TlsIo origin_io_;
  bool client_done_ = false;
  bool origin_done_ = false;
  bool failed_ = false;
  bool client_eof_ = false;
  bool origin_eof_ = false;
  bool origin_shut_ = false;
  bool flight_sent_ = false;  // the client has read our handshake flight (our certificate)
  bool pumping_ = false;
  uint8_t header_[5] = {};
  size_t header_len_ = 0;
  size_t record_skip_ = 0;
  bool record_alert_ = false;
  int alert_seen_ = -1;  // the description of a plaintext alert from the client
  SetupFailure failure_;
};

int inner_bio_write(BIO* bio, const char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  auto* s = static_cast<Session*>(BIO_get_data(bio));
  int n = s->inner_write(reinterpret_cast<const uint8_t*>(bytes), length);
  if (n > 0) return n;
  if (n == 0) BIO_set_retry_write(bio);
  return -1;
}

int inner_bio_read(BIO* bio, char* buffer, int capacity) {
  BIO_clear_retry_flags(bio);
  auto* s = static_cast<Session*>(BIO_get_data(bio));
  int n = s->inner_read(reinterpret_cast<uint8_t*>(buffer), capacity);
  if (n > 0) return n;
  if (n == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return 0;  // end of stream
}

long inner_bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* inner_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vc_inner");
    BIO_meth_set_write(m, inner_bio_write);
    BIO_meth_set_read(m, inner_bio_read);
    BIO_meth_set_ctrl(m, inner_bio_ctrl);
    return m;
  }();
  return method;
}

}  // namespace

vc_stream_t* new_session(InterceptState& state, vc_stream_t* outbound, const char* host, uint16_t port,
                         const SessionOptions& options) {
  if (outbound == nullptr || host == nullptr || host[0] == '\0') return nullptr;
  Certificates& certificates = state.services().certificates;
  if (!certificates.installed()) {
    vc_log(3, "[MITM] no CA installed; cannot intercept");
    return nullptr;
  }
  bssl::UniquePtr<SSL_CTX> leaf = certificates.leaf_context(host);
  if (!leaf) return nullptr;
  vc_stream_t* s =
      vc::new_layer<Session>(outbound, std::string(host, strnlen(host, kMaxHostLength)), std::move(leaf), state, options);
  if (s != nullptr) vc_logf(2, "[MITM] intercepting %s:%d", host, port);
  return s;
}

SetupFailure setup_failure(vc_stream_t* session) {
  return Session::is(session) ? Session::from(session)->failure() : SetupFailure{};
}

bool resume_message(vc_stream_t* session, bool response, const ScriptResult& result) {
  return Session::is(session) && Session::from(session)->resume_message(response, result);
}

bool wants_interception(vc_engine_t* engine, const char* host, uint16_t port) {
  if (engine == nullptr || host == nullptr || host[0] == '\0') return false;
  const InterceptState* found = intercept_state_of(engine);
  if (found == nullptr) return false;
  const InterceptState& state = *found;
  const Certificates& certificates = state.services().certificates;
  vc_intercept_cb cb = state.intercept.load();
  if (cb == nullptr || certificates.host_rejected(host)) return false;
  if (cb(state.intercept_ud.load(), host, port) == 0) return false;
  if (!certificates.installed()) {
    vc_log(3, "[MITM] no CA installed; cannot intercept");
    return false;
  }
  return true;
}

vc_stream_t* intercept_if_wanted(vc_engine_t* engine, vc_stream_t* stream, const char* host, uint16_t port,
                                 bool& intercepted) {
  intercepted = false;
  if (stream == nullptr || !wants_interception(engine, host, port)) return stream;
  vc_stream_t* session = new_session(*intercept_state_of(engine), stream, host, port);
  if (session == nullptr) return stream;
  intercepted = true;
  return session;
}

}  // namespace vc::mitm

extern "C" {

vc_stream_t* vc_mitm_new(vc_engine_t* engine, vc_stream_t* outbound, const char* host, uint16_t port) {
  vc::mitm::InterceptState* state = vc::mitm::intercept_state_of(engine);
  return state != nullptr ? vc::mitm::new_session(*state, outbound, host, port) : nullptr;
}

void vc_mitm_stats(vc_engine_t* engine, size_t* sessions, size_t* held, uint64_t* declined) {
  const vc::mitm::InterceptState* state = vc::mitm::intercept_state_of(engine);
  if (sessions != nullptr) *sessions = state != nullptr ? state->sessions.load() : 0;
  if (held != nullptr) *held = state != nullptr ? static_cast<size_t>(state->held()) : 0;
  if (declined != nullptr) *declined = state != nullptr ? state->declined() : 0;
}

void vc_mitm_set_budget(vc_engine_t* engine, int64_t message_cap, int64_t capture_budget) {
  if (vc::mitm::InterceptState* state = vc::mitm::intercept_state_of(engine))
    state->set_capture_limits(message_cap, capture_budget);
}

}  // extern "C"
