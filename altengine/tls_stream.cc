#include "tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "transport/tls.h"

namespace vc::alt {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 16 * 1024 + 512;
constexpr const char* kSystemCAFile = "/etc/ssl/certs/ca-certificates.crt";

struct SslFree {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
};

// One context per trust setting and CA file, kept for the process.
SSL_CTX* context_for(bool insecure) {
  static std::mutex lock;
  static SSL_CTX* contexts[2] = {nullptr, nullptr};
  std::lock_guard<std::mutex> guard(lock);
  SSL_CTX*& ctx = contexts[insecure ? 1 : 0];
  if (ctx != nullptr) return ctx;
  ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (!insecure) {
    const char* env = std::getenv("SSL_CERT_FILE");
    const char* file = env != nullptr && env[0] != '\0' ? env : kSystemCAFile;
    if (SSL_CTX_load_verify_locations(ctx, file, nullptr) != 1) ERR_clear_error();
  }
  vc_tls_configure_verify(ctx, insecure ? 1 : 0);
  return ctx;
}

bool is_ip_literal(const std::string& s) {
  unsigned char a[16];
  return inet_pton(AF_INET, s.c_str(), a) == 1 || inet_pton(AF_INET6, s.c_str(), a) == 1;
}

std::string ssl_reason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS handshake failed";
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : "TLS handshake failed";
}

class TlsStream final : public ByteStream, public std::enable_shared_from_this<TlsStream> {
 public:
  TlsStream(ByteStreamPtr inner, SSL* ssl) : inner_(std::move(inner)), ssl_(ssl) {}
  ~TlsStream() override = default;

  void handshake(std::function<void(std::optional<Error>)> done) {
    handshake_done_ = std::move(done);
    step_handshake();
  }

  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    read_buf_ = buf;
    read_done_ = std::move(done);
    try_read();
  }

  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    if (failed_) {
      asio::post(executor(), [done = std::move(done)] { done(Error{"TLS", -1, "TLS session failed"}); });
      return;
    }
    std::size_t at = 0;
    while (at < data.size()) {
      int n = SSL_write(ssl_.get(), data.data() + at, static_cast<int>(std::min<std::size_t>(data.size() - at, 1 << 20)));
      if (n <= 0) {
        failed_ = true;
        ERR_clear_error();
        asio::post(executor(), [done = std::move(done)] { done(Error{"TLS", -1, "TLS write failed"}); });
        return;
      }
      at += static_cast<std::size_t>(n);
    }
    write_done_ = std::move(done);
    drain_out();
  }

  void shutdown_write() override {
    // A close_notify ends the peer's reading; the socket's FIN follows it.
    SSL_shutdown(ssl_.get());
    shutdown_pending_ = true;
    drain_out();
  }

  // Pending operations complete with an error, as the contract says; their
  // callbacks (which may hold this stream's owner) are released.
  void close() override {
    if (closed_) return;
    closed_ = true;
    inner_->close();
    Error e{"TLS", -1, "closed"};
    if (read_done_) asio::post(executor(), [done = std::move(read_done_), e] { done(e, 0); });
    if (write_done_) asio::post(executor(), [done = std::move(write_done_), e] { done(e); });
    if (handshake_done_) asio::post(executor(), [done = std::move(handshake_done_), e] { done(e); });
    read_done_ = nullptr;
    write_done_ = nullptr;
    handshake_done_ = nullptr;
  }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  void step_handshake() {
    int r = SSL_do_handshake(ssl_.get());
    if (r == 1) {
      drain_out();
      auto done = std::move(handshake_done_);
      handshake_done_ = nullptr;
      return done(std::nullopt);
    }
    int e = SSL_get_error(ssl_.get(), r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      failed_ = true;
      auto done = std::move(handshake_done_);
      handshake_done_ = nullptr;
      return done(Error{"TLS", -1, ssl_reason()});
    }
    drain_out();
    fill_in();
  }

  // Moves what the session wrote to the stream below, one write at a time.
  void drain_out() {
    if (writing_) return;
    BIO* wbio = SSL_get_wbio(ssl_.get());
    std::size_t pending = BIO_ctrl_pending(wbio);
    if (pending == 0) {
      if (shutdown_pending_) {
        shutdown_pending_ = false;
        inner_->shutdown_write();
      }
      if (write_done_) {
        auto done = std::move(write_done_);
        write_done_ = nullptr;
        done(std::nullopt);
      }
      return;
    }
    out_.resize(pending);
    int n = BIO_read(wbio, out_.data(), static_cast<int>(pending));
    out_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    writing_ = true;
    auto self = shared_from_this();
    inner_->write_all(out_, [self](std::optional<Error> error) {
      self->writing_ = false;
      if (self->closed_) return;
      if (error) {
        self->failed_ = true;
        if (self->write_done_) {
          auto done = std::move(self->write_done_);
          self->write_done_ = nullptr;
          done(error);
        }
        return;
      }
      self->drain_out();
    });
  }

  // Reads once from below into the session.
  void fill_in() {
    if (reading_) return;
    reading_ = true;
    in_.resize(kReadSize);
    auto self = shared_from_this();
    inner_->read_some(in_, [self](std::optional<Error> error, std::size_t n) {
      self->reading_ = false;
      if (self->closed_) return;
      if (error || n == 0) {
        self->inner_eof_ = true;
        self->inner_error_ = error;
      } else {
        BIO_write(SSL_get_rbio(self->ssl_.get()), self->in_.data(), static_cast<int>(n));
      }
      if (self->handshake_done_) {
        if (self->inner_eof_) {
          self->failed_ = true;
          auto done = std::move(self->handshake_done_);
          self->handshake_done_ = nullptr;
          return done(self->inner_error_ ? *self->inner_error_ : Error{"TLS", -1, "Connection closed during TLS handshake"});
        }
        return self->step_handshake();
      }
      self->try_read();
    });
  }

  void try_read() {
    if (!read_done_) return;
    if (failed_) return finish_read(Error{"TLS", -1, "TLS session failed"}, 0);
    int n = SSL_read(ssl_.get(), read_buf_.data(), static_cast<int>(std::min<std::size_t>(read_buf_.size(), 1 << 30)));
    if (n > 0) return finish_read(std::nullopt, static_cast<std::size_t>(n));
    int e = SSL_get_error(ssl_.get(), n);
    if (e == SSL_ERROR_ZERO_RETURN) return finish_read(std::nullopt, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      drain_out();
      if (inner_eof_) return finish_read(inner_error_, 0);
      return fill_in();
    }
    ERR_clear_error();
    failed_ = true;
    finish_read(Error{"TLS", -1, "TLS read failed"}, 0);
  }

  void finish_read(std::optional<Error> error, std::size_t n) {
    auto done = std::move(read_done_);
    read_done_ = nullptr;
    asio::post(executor(), [done = std::move(done), error = std::move(error), n] { done(error, n); });
  }

  ByteStreamPtr inner_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::function<void(std::optional<Error>)> handshake_done_;
  std::span<std::uint8_t> read_buf_;
  ReadDone read_done_;
  WriteDone write_done_;
  Bytes in_, out_;
  std::optional<Error> inner_error_;
  bool reading_ = false;
  bool writing_ = false;
  bool inner_eof_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool shutdown_pending_ = false;
};

// The ByteStream handed out: owns the shared session, closes it once.
class TlsHandle final : public ByteStream {
 public:
  explicit TlsHandle(std::shared_ptr<TlsStream> s) : s_(std::move(s)) {}
  ~TlsHandle() override { s_->close(); }
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override { s_->read_some(buf, std::move(done)); }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override { s_->write_all(data, std::move(done)); }
  void shutdown_write() override { s_->shutdown_write(); }
  void close() override { s_->close(); }
  asio::any_io_executor executor() override { return s_->executor(); }

 private:
  std::shared_ptr<TlsStream> s_;
};

}  // namespace

void tls_connect(ByteStreamPtr inner, const TlsSettings& settings,
                 std::function<void(std::optional<Error>, ByteStreamPtr)> done) {
  auto executor = inner->executor();
  SSL_CTX* ctx = context_for(settings.allow_insecure);
  SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (ssl == nullptr || rbio == nullptr || wbio == nullptr) {
    SSL_free(ssl);
    BIO_free(rbio);
    BIO_free(wbio);
    ERR_clear_error();
    asio::post(executor, [done = std::move(done)] { done(Error{"TLS", -1, "TLS setup failed"}, nullptr); });
    return;
  }
  BIO_set_mem_eof_return(rbio, -1);
  SSL_set_bio(ssl, rbio, wbio);
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!settings.server_name.empty() && !is_ip_literal(settings.server_name))
    SSL_set_tlsext_host_name(ssl, settings.server_name.c_str());
  vc_tls_bind_peer_name(ssl, nullptr, settings.server_name.c_str(), settings.allow_insecure ? 1 : 0);
  SSL_set_connect_state(ssl);
  auto stream = std::make_shared<TlsStream>(std::move(inner), ssl);
  stream->handshake([stream, done = std::move(done)](std::optional<Error> error) mutable {
    if (error) {
      stream->close();
      return done(std::move(error), nullptr);
    }
    done(std::nullopt, std::make_unique<TlsHandle>(std::move(stream)));
  });
}

}  // namespace vc::alt
